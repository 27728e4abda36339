#!/usr/bin/env bash
# The Windows server end to end: build/windows/bin/zum7700-server.exe runs under Wine on the
# simulated receiver, and the Linux zumctl (build/bin/zumctl) talks to it over loopback:
# identity, a sweep that must show the scene's 10.003 MHz tone, a calibration with its
# verification, and a recording. Runs in a network namespace of its own when it can make one,
# so the fixed port 1893 is free whatever else runs on the machine.
# Usage: scripts/windows-e2e.sh   (after the windows and release builds)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ "${ZUM_E2E_IN_NAMESPACE:-0}" != 1 ] && command -v ip >/dev/null &&
    unshare -n ip link set lo up 2>/dev/null; then
    exec env ZUM_E2E_IN_NAMESPACE=1 unshare -n bash -c 'ip link set lo up && exec "$0"' "$0"
fi
zumctl=$root/build/bin/zumctl
server=$root/build/windows/bin/zum7700-server.exe
work=$(mktemp -d "${TMPDIR:-/tmp}/zum7700-windows-e2e-XXXXXX")
# A prefix of its own: Wine's sockets live in its wineserver, which must be started inside
# this namespace, not shared with programs running outside it.
export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wine-e2e} WINEDEBUG=-all
export WINEDLLOVERRIDES="winealsa.drv=d;winepulse.drv=d;mscoree,mshtml="
server_pid=
finish() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "windows-e2e: $*" >&2
    echo "--- server console:" >&2
    tail -40 "$work/server.log" >&2 || true
    exit 1
}

wineboot -i >/dev/null 2>&1
wineserver -w
cd "$work"
wine "$server" >"$work/server.log" 2>&1 </dev/null &
server_pid=$!
for _ in $(seq 240); do
    grep -q "HW Configuration Completed!" "$work/server.log" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || fail "the server ended during start-up"
    sleep 0.5
done
grep -q "HW Configuration Completed!" "$work/server.log" || fail "no start-up within 120 s"

"$zumctl" identity >identity.txt || fail "identity"
grep -q "^name: ZUM7700 SIM" identity.txt || fail "identity: $(cat identity.txt)"

"$zumctl" sweep --start 9000000 --stop 11000000 --detectors pk --meas-time-ms 20 >sweep.csv 2>/dev/null ||
    fail "sweep"
# The strongest bin lies at the scene's tone, 10.003 MHz and 60 dBuV, within a bin or two.
peak=$(awk -F, 'NR > 1 && (best == "" || $2 > level) { best = $0; level = $2 } END { print best }' sweep.csv)
awk -F, -v p="$peak" 'BEGIN { split(p, f, ","); exit !(f[1] > 10000000 && f[1] < 10006000 && f[2] > 55 && f[2] < 65) }' ||
    fail "sweep: strongest bin ${peak:-none}, not the 10.003 MHz tone"

"$zumctl" calibrate --freq 12500000 --verify-only >calibrate.txt 2>&1 || fail "calibrate: $(cat calibrate.txt)"

"$zumctl" sweep --freq 10000000 --continuous --passes 100000 >/dev/null 2>&1 &
sweeper=$!
sleep 2
"$zumctl" record start >/dev/null || fail "record start"
sleep 2
"$zumctl" record stop >/dev/null || fail "record stop"
"$zumctl" stop >/dev/null || true
kill "$sweeper" 2>/dev/null || true
wait "$sweeper" 2>/dev/null || true
[ -s "$work/M5130.wav" ] || fail "no recording file"
echo "windows-e2e: identity, sweep (peak $peak), calibrate, record: passed"
