#!/usr/bin/env bash
# The seeded fault loop's long form: test_ftp_fault_proxy's rows with 100 transfers each
# (300 in all) through the fault proxy, faults drawn from each row's seed, the seed printed.
# ./test runs the short form (every fault once in each direction). Fails only when a transfer
# is reported done but the other side does not hold the file, or the proxy cut nothing.
#
# Usage: bench/fault-loop.sh [--build build]
# Needs root for the vsftpd row (skipped otherwise); builds nothing: run scripts/build.sh first.
set -euo pipefail

build=build

usage() {
  sed -n 's/^# Usage: //p' "${BASH_SOURCE[0]}"
  exit "${1:-0}"
}

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=${2-}; [ -n "$build" ] || usage 2 >&2; shift 2 ;;
    -h | --help) usage 0 ;;
    *) echo "unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
done

cd "$(dirname "${BASH_SOURCE[0]}")/.."
loop=$build/tests-bin/test_ftp_fault_proxy
[ -x "$loop" ] || { echo "${0##*/}: $loop not built (scripts/build.sh $build)" >&2; exit 1; }

echo "fault loop: long form against pyftpdlib and vsftpd on 127.0.0.1 ($(nproc) cores, $(date -u '+%F %H:%M UTC'))"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
start=$(date +%s)
TOVALI_FAULT_LOOP=long "$loop" noFalseSuccess >"$log" 2>&1 || status=$?
# Each row's seed and outcome, without QtTest's prefix.
sed -n -e 's/^QINFO *: [^ ]*noFalseSuccess(\(.*\)) /  \1: /p' \
  -e 's/^\(PASS\|FAIL!\|SKIP\) *: [^ ]*noFalseSuccess(\(.*\))/  \2: \1/p' "$log"
echo "  $(( $(date +%s) - start )) s"
if [ "$status" -ne 0 ]; then
  grep -E '^(FAIL|QWARN|   Loc)' "$log" >&2 || tail -20 "$log" >&2
  echo "${0##*/}: the loop failed (exit $status)" >&2
fi
exit "$status"
