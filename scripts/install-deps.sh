#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those that are missing.
# With --tests also what only the tests use: Chromium, which renders the scan reports
# headless in a test.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libsqlite3-dev sqlite3 unixodbc-dev libsqliteodbc
  libtomlplusplus-dev libcli11-dev libasound2-dev
  libclang-rt-14-dev
)
[ "${1:-}" = "--tests" ] && packages+=(chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
