#!/usr/bin/env bash
# Start-up of the window: time from the program's start to the first request on display,
# and the window's peak RSS, with the reference service on loopback. Medians over runs.
#   bench/startup.sh [--runs 5]
# Needs a display; without one it runs itself under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/common.sh
. bench/lib/common.sh

runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    *) bench_die "usage: bench/startup.sh [--runs N]" ;;
  esac
done

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --runs "$runs"
fi

[ -x build/bin/tovali-wenku ] && [ -x build/bin/tovali-settings ] || bench_die "build first (scripts/build.sh build)"
bench_init

# An installation of its own: bin/ with the programs, data/1.mdb, the deployment beside them.
root=$BENCH_SCRATCH/root
mkdir -p "$root/bin" "$root/data"
cp build/bin/tovali-wenku build/bin/tovali-settings "$root/bin/"
coproc REFSERVICE {
  exec "$BENCH_PYTHON" tools/refservice/refservice.py --state "$BENCH_SCRATCH/state" --no-ftp \
    --write-deployment "$root/bin/tovali.conf" 2>>"$BENCH_SCRATCH/refservice.log"
}
bench_track_pid "$REFSERVICE_PID"
read -r -t 30 ready <&"${REFSERVICE[0]}" || bench_die "the reference service did not start"
base=$(sed -E 's/.*"base_url": *"([^"]*)".*/\1/' <<<"$ready")
"$root/bin/tovali-settings" create --root "$root" --user-number 1234 >/dev/null
curl -sS --noproxy '*' -o /dev/null --max-time 10 -H 'Content-Type: application/json' \
  --data '{"title":"bench","link":"bench1","price":"5"}' "${base%/wenku}/_test/requests"

export QTWEBENGINE_DISABLE_SANDBOX=1 QT_LOGGING_RULES=qt.webenginecontext=false
export XDG_RUNTIME_DIR=$BENCH_SCRATCH/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

printf '%-4s %10s %12s %10s %10s\n' run "wall s" "in-app ms" "CPU s" "RSS MiB"
for ((i = 1; i <= runs; i++)); do
  TOVALI_QUIT_ON_FIRST_REQUEST=1 bench_measure --limit 120 "$BENCH_SCRATCH/m" \
    "$root/bin/tovali-wenku" 2>"$BENCH_SCRATCH/err" || true
  read -r code wall user sys rss <"$BENCH_SCRATCH/m"
  [ "$code" = 0 ] || bench_die "run $i ended with $code: $(tail -n 3 "$BENCH_SCRATCH/err")"
  inapp=$(sed -n 's/^first request shown after \([0-9]*\) ms$/\1/p' "$BENCH_SCRATCH/err")
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  mib=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '%-4s %10s %12s %10s %10s\n' "$i" "$wall" "$inapp" "$cpu" "$mib"
  echo "$wall $inapp $cpu $mib" >>"$BENCH_SCRATCH/all"
done
printf '%-4s %10s %12s %10s %10s\n' median \
  "$(cut -d' ' -f1 "$BENCH_SCRATCH/all" | bench_median)" \
  "$(cut -d' ' -f2 "$BENCH_SCRATCH/all" | bench_median)" \
  "$(cut -d' ' -f3 "$BENCH_SCRATCH/all" | bench_median)" \
  "$(cut -d' ' -f4 "$BENCH_SCRATCH/all" | bench_median)"
echo "wall: spawn to exit (the exit follows the first request at once); in-app: main() to the request on display;"
echo "RSS: the window process alone (WebEngine's helper processes not counted)."
