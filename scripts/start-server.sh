#!/usr/bin/env bash
# Installs what is missing, builds the server and zumctl in the release preset (not the tests,
# benchmarks or fuzzers: scripts/run-tests.sh builds those) and starts zum7700-server on the
# simulated receiver with the embedded database (working directory: run/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target zum7700-server zumctl
mkdir -p run
cd run
exec ../build/bin/zum7700-server
