#!/usr/bin/env bash
# Runs every fuzz target for a bounded time: scripts/run-fuzz.sh [SECONDS] (default 60).
#
# Configures build-fuzz with clang and libFuzzer (-DZUM_FUZZ=ON), builds the targets and
# runs each for SECONDS, two at a time, on a fresh copy of its seed corpus (fuzz/corpus/).
# Fails when any target finds a crash, a hang or a failed check; what it found is kept in
# build-fuzz/artifacts/ (the input as <target>-crash-..., and the target's log).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
jobs=${ZUM_FUZZ_JOBS:-2}
build=$root/build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUM_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZUM_FUZZ=ON -DZUM_BUILD_TESTS=OFF
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

artifacts=$build/artifacts
runs=$build/fuzz-runs
rm -rf "$runs"
mkdir -p "$artifacts" "$runs"

# One target: its corpus copy, its dictionary when there is one, its log in the artefacts.
run_one() {
  local name=$1
  local work=$runs/$name
  mkdir -p "$work/corpus"
  cp "$root/fuzz/corpus/$name/"* "$work/corpus/"
  local dict=()
  [[ -f $root/fuzz/$name.dict ]] && dict=(-dict="$root/fuzz/$name.dict")
  local status=0
  # -timeout: one input taking longer than that is a hang; the outer timeout catches a
  # target that stops answering altogether.
  timeout $((seconds + 300)) "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" \
    -timeout=120 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "${dict[@]}" \
    "$work/corpus" >"$artifacts/$name.log" 2>&1 || status=$?
  local executed
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$artifacts/$name.log")
  if [[ $status -eq 0 ]]; then
    echo "fuzz $name: ok, ${executed:-?} executions in ${seconds} s"
  else
    echo "fuzz $name: FAILED (exit $status), see $artifacts/$name.log"
    grep -E 'check failed|ERROR: |SUMMARY: |Test unit written' "$artifacts/$name.log" | head -5
    return 1
  fi
}
export -f run_one
export root build artifacts runs seconds

targets=()
for binary in "$build"/fuzz/*_fuzz; do
  name=$(basename "$binary")
  targets+=("${name%_fuzz}")
done

failed=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} || failed=1
if [[ $failed -ne 0 ]]; then
  echo "fuzzing found faults; inputs and logs in $artifacts"
  exit 1
fi
echo "every fuzz target ran ${seconds} s without a fault"
