#!/usr/bin/python3
# CPU time of one crawl_bench run, in slices of hosts: runs crawl_bench with the given arguments, reads its
# CPU time (user + system, /proc/PID/stat) and the lines of its result file ("Output.Dat", one a result, one
# result a host on a --one-page-hosts site) every 0.2 s, and prints the CPU per result of each slice of
# STEP results and of the whole run (split into user and system time), then crawl_bench's own line.
#
#   crawl_cpu_per_host.py STEP CRAWL_BENCH --folder DIR --seeds FILE [crawl_bench options]
import os
import resource
import subprocess
import sys
import time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def lines(path):
    try:
        with open(path, "rb") as result:
            return sum(chunk.count(b"\n") for chunk in iter(lambda: result.read(1 << 20), b""))
    except FileNotFoundError:
        return 0


def main():
    step = int(sys.argv[1])
    command = sys.argv[2:]
    folder = command[command.index("--folder") + 1]
    output = os.path.join(folder, "Output.Dat")
    crawl = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    marks = []  # (results, cpu seconds) at each slice boundary
    next_mark = step
    cpu = 0.0
    while crawl.poll() is None:
        try:
            cpu = cpu_seconds(crawl.pid)
        except (FileNotFoundError, ProcessLookupError, IndexError):
            break
        done = lines(output)
        while done >= next_mark:
            marks.append((done, cpu))
            next_mark += step
        time.sleep(0.2)
    line = crawl.stdout.read().strip()
    crawl.wait()
    total = resource.getrusage(resource.RUSAGE_CHILDREN)
    total_cpu = total.ru_utime + total.ru_stime
    results = lines(output)
    previous = (0, 0.0)
    for done, at in marks:
        if done > previous[0]:
            print(f"results {previous[0]:>8}-{done:<8} CPU {at - previous[1]:7.2f} s  {1e6 * (at - previous[1]) / (done - previous[0]):6.0f} us a result")
        previous = (done, at)
    if results:
        print(f"whole run: {results} results, CPU {total_cpu:.2f} s, {1e6 * total_cpu / results:.0f} us a result "
              f"(user {1e6 * total.ru_utime / results:.0f} us, system {1e6 * total.ru_stime / results:.0f} us)")
    print(line)


main()
