#!/usr/bin/env bash
# Measures three sweeps on the paced simulated receiver, the digitiser on the wall clock:
#   band B    150 kHz-30 MHz, all five detectors, 1 s per entry
#   VHF       30-300 MHz on the frequency-plan rows (every 5 MHz), peak and quasi-peak, 100 ms
#   band A    one entry (100 kHz), all five detectors, 1 s
# The release zum7700-server runs in a temporary working directory (its own settings file and
# database, the simulator paced) and zumctl drives it over 127.0.0.1. For each sweep it prints
# the measurements made, the sum of their dwell, the wall time and dwell / wall twice: on the
# server's console (from "Sweep Start" to the last measurement's "Fine Processing" line) and
# as zumctl sees it (the whole command: table, start, reads, stop); and the FIFO-full events
# the server reported. Needs bash 5 (EPOCHREALTIME) and the server's port 1893 free.
#
# Usage: scripts/measure-paced-sweeps.sh [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/bin

if [[ ${1:-} != --no-build ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target zum7700-server zumctl >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zum-paced-XXXXXX")
server_pid=""
stamp_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [[ -n $stamp_pid ]]; then wait "$stamp_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

printf '[sim]\npaced = true\n' >"$work/zum7700.toml"

# Starts the server with its console, each line stamped with the time it arrived (seconds,
# microseconds). 0 once it serves, 2 when the port was taken, 1 when it failed otherwise.
start_server() {
  rm -f "$work/console.fifo"
  mkfifo "$work/console.fifo"
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done \
    <"$work/console.fifo" >"$work/console.log" &
  stamp_pid=$!
  (cd "$work" && exec "$bin/zum7700-server") </dev/null >"$work/console.fifo" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do
    if grep -q 'HW Configuration Completed!' "$work/console.log"; then return 0; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      wait "$server_pid" 2>/dev/null || true
      wait "$stamp_pid" 2>/dev/null || true
      server_pid=""
      stamp_pid=""
      if grep -q 'Error Init TCP Server' "$work/console.log"; then return 2; fi
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# Port 1893 is fixed; another server (a test run) may hold it for a while.
for attempt in $(seq 60); do
  status=0
  start_server || status=$?
  if ((status == 0)); then break; fi
  if ((status == 1)) || ((attempt == 60)); then
    echo "the server did not start:" >&2
    cat "$work/console.log" >&2
    exit 1
  fi
  echo "port 1893 is taken; trying again in 5 s" >&2
  sleep 5
done

# measure LABEL MEAS_TIME_MS ZUMCTL-SWEEP-ARGUMENTS...
measure() {
  local label=$1 meas_ms=$2
  shift 2
  local from
  from=$(($(wc -l <"$work/console.log") + 1))
  local began=$EPOCHREALTIME
  "$bin/zumctl" --host 127.0.0.1 --timeout-ms 60000 sweep --meas-time-ms "$meas_ms" \
    --max-wait-ms 600000 "$@" >"$work/$label.csv" 2>"$work/$label.err" || {
    echo "$label: zumctl failed:" >&2
    cat "$work/$label.err" >&2
    exit 1
  }
  local ended=$EPOCHREALTIME
  sleep 0.5  # the stop's console lines
  tail -n "+$from" "$work/console.log" | awk -v label="$label" -v meas_ms="$meas_ms" \
    -v began="$began" -v ended="$ended" '
    / Sweep Start$/ && !start { start = $1 }
    / Fine Processing: / { records++; last = $1 }
    / FIFO FULL DETECTED/ { fifo++ }
    / ------ Fifo Full Detected: / { reported = $NF }
    END {
      dwell = records * meas_ms / 1000.0
      server_wall = last - start
      client_wall = ended - began
      format = "%-7s measurements %3d  dwell %7.3f s  server %7.3f s  dwell/wall %.3f"
      format = format "  zumctl %7.3f s  dwell/wall %.3f  FIFO-full %d (stop reports %s)\n"
      server_ratio = server_wall > 0 ? dwell / server_wall : 0
      client_ratio = client_wall > 0 ? dwell / client_wall : 0
      printf(format, label, records, dwell, server_wall, server_ratio, client_wall,
             client_ratio, fifo, reported)
    }'
}

measure band-B 1000 --start 150000 --stop 30000000 --detectors pk,qp,av,rms,rmsav
measure VHF 100 --start 30000000 --stop 300000000 --step 5000000 --detectors pk,qp
measure band-A 1000 --freq 100000 --detectors pk,qp,av,rms,rmsav
