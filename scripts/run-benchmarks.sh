#!/usr/bin/env bash
# Builds the release preset and runs every benchmark (figures and machine in bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
for bench in build/bin/bench_*; do
  echo "=== $(basename "$bench") ==="
  "$bench" "$@"
done
