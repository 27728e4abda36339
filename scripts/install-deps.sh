#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those that are missing.
# With --tests also what only the tests use: Chromium, which renders the scan reports
# headless in a test.
# With the argument "windows" (or ZUM_WINDOWS_STAGE=1) also what the Windows cross build and
# its tests under Wine need: mingw-w64 (posix threads), Wine (wine64, and the package wine for
# the wine, wineboot and wineserver commands, which wine64 alone does not put on the path), and
# the tools that unpack and prepare Debian's source packages of the Windows libraries
# (scripts/build-windows-deps.sh).
set -euo pipefail
packages=(
  cmake ninja-build g++ clang pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libsqlite3-dev sqlite3 unixodbc-dev libsqliteodbc
  libtomlplusplus-dev libcli11-dev libasound2-dev
  libclang-rt-14-dev
  libcpp-httplib-dev nlohmann-json3-dev
)
# The web console's page is bundled from the npm packages in web/ (package-lock.json): Node.js
# and npm from Debian unless the machine has them already.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
case " $* " in *" --tests "*) packages+=(chromium) ;; esac
if [[ " $* " == *" windows "* ]] || [ "${ZUM_WINDOWS_STAGE:-0}" = 1 ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    wine wine64 dpkg-dev tcl
  )
fi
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

# The web console's npm packages, exactly as web/package-lock.json records them, once per
# change of the lock file.
web="$(cd "$(dirname "$0")/.." && pwd)/web"
if [ -f "$web/package-lock.json" ] &&
    ! cmp -s "$web/package-lock.json" "$web/node_modules/.package-lock.json.installed" 2>/dev/null; then
  echo "Installing the web console's npm packages (web/package-lock.json)"
  npm ci --prefix "$web" --no-audit --no-fund
  cp "$web/package-lock.json" "$web/node_modules/.package-lock.json.installed"
fi
