#!/usr/bin/env bash
# The Windows stage: installs mingw-w64 and Wine when missing, builds the Windows libraries
# (cached in build/windows-deps) and the windows preset, runs every Windows test program under
# Wine, then the Windows server end to end against the Linux zumctl (scripts/windows-e2e.sh,
# which needs the release preset's zumctl). Called by scripts/run-tests.sh; runs on its own
# as well.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh windows
jobs=$(nproc)
start=$(date +%s)
scripts/build-windows-deps.sh
echo "Windows libraries ready after $(($(date +%s) - start)) s"
cmake --preset windows
cmake --build --preset windows -j "$jobs"
echo "Windows build done after $(($(date +%s) - start)) s"

export WINEPREFIX=$root/build/windows/wine-prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="winealsa.drv=d;winepulse.drv=d;mscoree,mshtml="
# The prefix is made once, before any test starts, and its services are left to settle:
# programs that start together on a prefix still being made can wait on each other forever.
wineboot -i >/dev/null 2>&1
wineserver -w

# Cases whose expectations are the POSIX implementation's own (error numbers, signals, the
# bind rules of Linux, the ODBC driver of the Linux tests) or the exact last bit of the C
# library's pow; the Windows behaviour is covered by platform_tests' Windows cases.
declare -A filter=(
    [platform_tests]="-TcpSocketTest.SendingToAGonePeerReportsAnErrorInsteadOfASignal:TcpSocketTest.ListenerRebindsWhileItsLastConnectionIsInTimeWait"
    [link_tests]="-ClientLinkListener.SetUpFailuresPrintTheFailedStep"
    [engine_state_tests]="-EngineState.InitialisationLeavesTheEngineStoppedWithNoConfiguration"
    [store_tests]="-*/Odbc"
)
logs=$root/build/windows/test-logs
rm -rf "$logs" && mkdir -p "$logs"
run_one() {
    local program=$1 name
    name=$(basename "$program" .exe)
    local begin=$(date +%s) status=0
    (cd "$(dirname "$program")" &&
        timeout 900 wine "./$name.exe" --gtest_brief=1 "--gtest_filter=${filter[$name]:-*}") \
        >"$logs/$name.log" 2>&1 || status=$?
    echo "$name $status $(($(date +%s) - begin))"
}
export -f run_one
export logs
filters=$(declare -p filter)
export filters
programs=$(find build/windows/tests -maxdepth 1 -name '*_tests.exe' | sort)
results=$(echo "$programs" | xargs -P "$((jobs > 8 ? 8 : jobs))" -I{} bash -c 'eval "$filters"; run_one "$@"' _ {})
failed=()
passed=0
while read -r name status seconds; do
    if [ "$status" = 0 ]; then
        passed=$((passed + 1))
    else
        failed+=("$name")
        echo "--- $name (exit $status, $seconds s):"
        tail -30 "$logs/$name.log"
    fi
done <<<"$results"
echo "Windows test programs under Wine: $passed passed, ${#failed[@]} failed ($(($(date +%s) - start)) s so far)"
((${#failed[@]} == 0)) || { echo "Windows stage failed: ${failed[*]}"; exit 1; }

WINEPREFIX=$root/build/windows/wine-e2e scripts/windows-e2e.sh
echo "Windows stage done in $(($(date +%s) - start)) s"
