#!/usr/bin/env bash
# Soak: many uploads and downloads of random sizes (0 to 8 MiB) back to back in one process,
# each on a new CFtpConnection, alternating active and passive, against a local vsftpd.
# Prints open file descriptors, sockets and VmRSS at every 50th transfer and at the last,
# and the throughput. Fails only when a file arrives altered, a transfer fails, or descriptors
# or memory are not flat from the 50th transfer on (the leak check of the test itself).
#
# Usage: bench/soak.sh [--count 300] [--build build]
# Needs root (vsftpd with the local test account); builds nothing: run scripts/build.sh first.
set -euo pipefail

count=300
build=build

usage() {
  sed -n 's/^# Usage: //p' "${BASH_SOURCE[0]}"
  exit "${1:-0}"
}

while [ $# -gt 0 ]; do
  case $1 in
    --count)
      [[ ${2-} =~ ^[1-9][0-9]*$ ]] || { echo "--count wants a positive whole number" >&2; exit 2; }
      count=$2; shift 2 ;;
    --build) build=${2-}; [ -n "$build" ] || usage 2 >&2; shift 2 ;;
    -h | --help) usage 0 ;;
    *) echo "unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
done

cd "$(dirname "${BASH_SOURCE[0]}")/.."
soak=$build/tests-bin/test_ftp_soak
[ -x "$soak" ] || { echo "${0##*/}: $soak not built (scripts/build.sh $build)" >&2; exit 1; }

echo "soak: $count transfers against vsftpd on 127.0.0.1 ($(nproc) cores, $(date -u '+%F %H:%M UTC'))"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
TOVALI_SOAK_COUNT=$count "$soak" soak >"$log" 2>&1 || status=$?
# The figures the test prints, without QtTest's prefix.
sed -n 's/^QINFO *: [^ ]* SOAK /  /p' "$log"
if [ "$status" -ne 0 ]; then
  grep -E '^(FAIL|QWARN|   Loc)' "$log" >&2 || tail -20 "$log" >&2
  echo "${0##*/}: the soak failed (exit $status)" >&2
fi
exit "$status"
