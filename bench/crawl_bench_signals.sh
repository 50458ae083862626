#!/bin/bash
# crawl_bench stopped from outside: SIGTERM and SIGINT save the task's caches and print the JSON line with
# "stopped": true (exit code 0); a damaged cache file shows as an error line on stderr; the resumed crawl
# ends by itself with "stopped": false.
#   crawl_bench_signals.sh CRAWL_BENCH SITE_SERVER
set -u
bench=$1
server=$2
work=$(mktemp -d)
trap 'kill $feeder 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkfifo "$work/in"
"$server" --seeds "$work/seeds.txt" --hosts 20 --pages 250 < "$work/in" > "$work/server.out" 2>&1 &
sleep 600 > "$work/in" &
feeder=$!
for _ in $(seq 300); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/server.out" || fail "the site server did not start"

run_and_stop() { # signal, delay in seconds
  "$bench" --folder "$work/crawl" --seeds "$work/seeds.txt" --depth 3 --workers 1 > "$work/out" 2> "$work/err" &
  local pid=$!
  sleep "$2"
  kill -"$1" $pid 2>/dev/null
  wait $pid
  echo $?
}

for signal in TERM INT; do
  rc=$(run_and_stop $signal 0.5)
  [ "$rc" = 0 ] || fail "SIG$signal: exit code $rc"
  grep -q '"stopped":true' "$work/out" || fail "SIG$signal: $(cat "$work/out")"
  [ -s "$work/crawl/URLUnique.cache" ] || fail "SIG$signal: no saved caches"
done

printf 'not a record\r\n' >> "$work/crawl/URLData.cache"
rc=$(run_and_stop INT 0.5)
[ "$rc" = 0 ] || fail "damaged file: exit code $rc"
grep -q 'URLData.cache is damaged: it is not the file the last save wrote' "$work/err" || fail "no error line on stderr: $(head -c 2000 "$work/err")"
grep -q 'the saved queue is damaged .*; the task crawls again from its beginning' "$work/err" || fail "no start over on stderr: $(head -c 2000 "$work/err")"
[ -f "$work/crawl/URLData.cache.damaged" ] || fail "the damaged file was not kept"

"$bench" --folder "$work/crawl" --seeds "$work/seeds.txt" --depth 3 --workers 1 > "$work/out" 2> "$work/err" || fail "the resumed crawl failed"
grep -q '"stopped":false' "$work/out" || fail "the resumed crawl: $(cat "$work/out")"
lines=$(tail -n +1 "$work/crawl/Output.Dat" | wc -l)
unique=$(sort -u "$work/crawl/Output.Dat" | wc -l)
[ "$lines" = "$unique" ] || fail "Output.Dat holds $((lines - unique)) repeated lines"
echo "ok"
