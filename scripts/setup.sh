#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test QoroVentrisk.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libxml2-dev libpcre2-dev nlohmann-json3-dev libidn2-dev libssl-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev libiberty-dev
  publicsuffix ca-certificates tzdata
  chromium fonts-noto-cjk qt6-translations-l10n xvfb xauth openbox xdotool xdg-utils pkexec
  python3-doc
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: done"
