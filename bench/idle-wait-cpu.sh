#!/usr/bin/env bash
# CPU that tovali-ftp burns while it waits for a server that never speaks: a listener on
# 127.0.0.1 accepts and stays silent, tovali-ftp waits for the greeting until its time-out.
# Prints figures only (goal: under 1% of one core); the time-out is expected to end the wait.
#
# Usage: bench/idle-wait-cpu.sh [--seconds 10]
# Needs /usr/bin/python3. tovali-ftp: $TOVALI_FTP, default build/bin/tovali-ftp (relative
# paths from the repo root).
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

seconds=10

usage() {
  sed -n 's/^# Usage: //p' "${BASH_SOURCE[0]}"
  exit "${1:-0}"
}

while [ $# -gt 0 ]; do
  case $1 in
    --seconds)
      [[ ${2-} =~ ^[1-9][0-9]*$ ]] || bench_die "--seconds wants a positive whole number, not '${2-}'"
      seconds=$2
      shift 2
      ;;
    -h | --help) usage 0 ;;
    *) echo "unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
done

tovali=$(bench_tovali)
bench_init

# The listener outlives the client's wait with room to spare, and no longer.
limit=$((seconds * 3 + 15))
port_file=$BENCH_SCRATCH/port
"$BENCH_PYTHON" "$BENCH_LIB_DIR/silent_listener.py" "$port_file" "$((limit + 5))" </dev/null &
bench_track_pid "$!"
for ((i = 0; i < 50; i++)); do
  [ -s "$port_file" ] && break
  sleep 0.1
done
[ -s "$port_file" ] || bench_die "the silent listener did not start"
port=$(cat "$port_file")

echo "tovali-ftp: $tovali"
echo "silent listener on 127.0.0.1:$port; $(nproc) cores, $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "command: tovali-ftp 127.0.0.1 --port $port --timeout $seconds pwd"

# No password is needed: the wait ends before any login.
bench_measure --limit "$limit" "$BENCH_SCRATCH/last" \
  "$tovali" 127.0.0.1 --port "$port" --timeout "$seconds" pwd \
  </dev/null >"$BENCH_SCRATCH/stdout" 2>"$BENCH_SCRATCH/stderr" || true
read -r code wall user sys _ <"$BENCH_SCRATCH/last"

awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
  printf "wall:   %.3f s\n", w
  printf "CPU:    %.3f s (user %.3f, sys %.3f)\n", u + s, u, s
  printf "CPU:    %.2f%% of one core (goal: under 1%%)\n", (w > 0 ? 100 * (u + s) / w : 0)
}'
# Start-up and exit alone, for reference: the same command against a port nobody listens on.
closed_port=$(bench_free_port)
bench_measure --limit "$limit" "$BENCH_SCRATCH/start" \
  "$tovali" 127.0.0.1 --port "$closed_port" --timeout "$seconds" pwd </dev/null >/dev/null 2>&1 || true
read -r _ start_wall start_user start_sys _ <"$BENCH_SCRATCH/start"
awk -v w="$start_wall" -v u="$start_user" -v s="$start_sys" -v tw="$wall" -v tu="$user" -v ts="$sys" 'BEGIN {
  printf "start-up and exit alone (refused connection): %.3f s wall, %.3f s CPU\n", w, u + s
  cpu = (tu + ts) - (u + s)
  if (cpu < 0.001)
    printf "wait alone, estimated: under 0.001 s CPU over %.3f s (within the noise of one start-up)\n", tw - w
  else
    printf "wait alone, estimated: %.3f s CPU over %.3f s, %.2f%% of one core\n", cpu, tw - w, \
      (tw - w > 0 ? 100 * cpu / (tw - w) : 0)
}'

# tovali-ftp reports "CODE: text" on stderr; 58 is the component's time-out.
error_code=$(sed -n '1s/^\([0-9][0-9]*\):.*/\1/p' "$BENCH_SCRATCH/stderr")
echo "exit:   $code"
echo "error:  ${error_code:-none} (expected: 58, the time-out)"
echo "stderr: $(tr '\n' ' ' <"$BENCH_SCRATCH/stderr" | sed 's/ *$//')"
if [ -s "$BENCH_SCRATCH/stdout" ]; then
  echo "stdout: $(tr '\n' ' ' <"$BENCH_SCRATCH/stdout" | sed 's/ *$//')"
fi
