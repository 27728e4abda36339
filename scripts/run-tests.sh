#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the release build (warnings as
# errors) and the AddressSanitizer + UndefinedBehaviorSanitizer build; then the programs
# whose tests run threads under ThreadSanitizer; then every fuzz target for 60 s; then the
# Windows stage (scripts/run-windows-tests.sh: the mingw-w64 build, its tests under Wine, the
# Windows server against the Linux zumctl). ZUM_WINDOWS_STAGE=0 leaves the Windows stage out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
jobs=$(nproc)
for preset in release asan; do
  echo "=== $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# ThreadSanitizer: the engine (block thread, worker pools), the client link, the whole
# server in-process (main loop, acquisition thread, pools, simulated devices on their own
# threads, faults injected from the test's thread), the platform and simulated-device tests,
# whose far ends run threads of their own, and the simulated digitiser's (its block thread
# against the test's, on a manual clock), and the web console's (its scan thread, the HTTP
# server's threads and the event stream's pages, against the server in-process). Only these
# are built, to keep CI time down; the end-to-end tests and the client's (a fake server on a thread, zumctl's heavy
# command-line parsing to compile) are left to the other two stages.
tsan_tests=(
  engine_tests
  engine_state_tests
  link_tests
  core_tests
  integration_tests
  fault_injection_tests
  platform_tests
  sim_device_tests
  sim_tests
  hardware_serial_tests
  web_console_tests
  web_console_scan_tests
)
echo "=== tsan ==="
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target "${tsan_tests[@]}"
# The first report fails the program (exit status 66) and names both stacks.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# gcc 12's TSan runtime expects the memory layout of at most 28 random mmap bits; a kernel
# that randomises more (vm.mmap_rnd_bits = 32 on newer systems) makes the programs crash at
# start-up before any test runs. Without address-space randomisation for the test process
# (setarch -R) the layout is always the expected one, whatever the kernel's setting.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
# The calibration sweep under a vanishing database measures 1669 bins one by one, which
# takes minutes under ThreadSanitizer; the release and asan stages run it.
# Likewise the web console's two whole scans (a conducted scan with its final measurement, 20
# passes of band A): minutes under ThreadSanitizer; its stop, busy and stopped-by-another
# cases run the same threads briefly.
declare -A tsan_filter=(
  [fault_injection_tests]="-*DuringCalibration*"
  [web_console_scan_tests]="-*TheConductedTemplateStreamsItsScanAndFindsTheTone:*TraceBinsAreCoalescedAndEachPassSentOnce"
)
failed=()
for program in "${tsan_tests[@]}"; do
  echo "--- $program"
  if ! "${no_aslr[@]}" "build/tsan/tests/$program" --gtest_brief=1 \
      "--gtest_filter=${tsan_filter[$program]:-*}"; then
    failed+=("$program")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "ThreadSanitizer stage failed: ${failed[*]}"
  exit 1
fi

# Every fuzz target for 60 s with clang and libFuzzer (the seed corpus is replayed by every
# ctest run above as well).
echo "=== fuzz ==="
scripts/run-fuzz.sh 60

if [ "${ZUM_WINDOWS_STAGE:-1}" != 0 ]; then
  echo "=== windows ==="
  scripts/run-windows-tests.sh
fi
