#!/usr/bin/env bash
# The window's costs, with the reference service on loopback. Prints figures only.
#   1. start-up and memory beside the floor (bench/lib/window_startup.sh): main() to the first
#      request on display against a bare WebEngine program that loads the same first-request
#      address and reads its first div; PSS of both process trees after start-up; the ratios;
#      a settings store read and write (bench/store.sh);
#   2. CPU of the window while it idles for --seconds seconds (medians over --runs runs);
#   3. CPU of the window while an upload waits between retries (the upload server refuses
#      every connection, so the window waits three seconds between attempts), same span.
# Goal for 2 and 3: under 1% of one core.
#
# Usage: bench/window.sh [--runs 3] [--seconds 10]
# Needs a display; without one it runs itself under xvfb-run. Build first (scripts/build.sh
# build): build/bin/tovali-wenku, build/bin/tovali-settings and, for 3, the test driver
# build/tests-bin/tovali-wenku-driven (the shipped program plus a stdin driver that answers the
# file dialog and clicks Cmd_up; its status reading adds ten wake-ups a second, so its idle
# figure is printed beside the retry figure).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/common.sh
. bench/lib/common.sh

runs=3
seconds=10
while [ $# -gt 0 ]; do
  case $1 in
    --runs) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || bench_die "--runs wants a positive number"; runs=$2; shift 2 ;;
    --seconds) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || bench_die "--seconds wants a positive number"; seconds=$2; shift 2 ;;
    *) bench_die "usage: bench/window.sh [--runs N] [--seconds S]" ;;
  esac
done

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --runs "$runs" --seconds "$seconds"
fi

for f in build/bin/tovali-wenku build/bin/tovali-settings build/tests-bin/tovali-wenku-driven \
  build/bench-bin/tovali-webengine-floor; do
  [ -x "$f" ] || bench_die "no $f: build first (scripts/build.sh build)"
done
bench_init

# shellcheck source=lib/window_startup.sh
. bench/lib/window_startup.sh
root=$BENCH_SCRATCH/root
startup_world "$root" "$BENCH_SCRATCH/service.conf" \
  build/bin/tovali-wenku build/bin/tovali-settings build/tests-bin/tovali-wenku-driven
# The upload server: a loopback port nobody listens on, so every attempt is refused at once.
refused_port=$(bench_free_port)
"$BENCH_PYTHON" - "$BENCH_SCRATCH/service.conf" "$root/bin/tovali.conf" "$refused_port" <<'PY'
import configparser, sys
source, path, port = sys.argv[1:4]
c = configparser.ConfigParser(interpolation=None, strict=False)
c.optionxform = str
c.read(source, encoding="utf-8")
if not c.has_section("upload"):
    c.add_section("upload")
c["upload"]["port"] = port
c["upload"]["timeout"] = "5"
with open(path, "w", encoding="utf-8") as f:
    c.write(f, space_around_delimiters=False)
PY
head -c 200000 /dev/urandom >"$BENCH_SCRATCH/doc.pdf"

ticks=$(getconf CLK_TCK)

# CPU ticks (user + system) of a process and of everything below it (WebEngine's helpers).
cpu_ticks() {
  local pid=$1 self=0 all=0 p t
  for p in "$pid" $(bench_descendants "$pid"); do
    t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat" 2>/dev/null || echo 0)
    all=$((all + t))
    [ "$p" = "$pid" ] && self=$t
  done
  echo "$self $all"
}

# Percent of one core for ticks over seconds.
percent() { awk -v t="$1" -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

# Starts the driven program; waits for "request shown". Sets DRIVEN_PID, DRIVEN_IN, DRIVEN_OUT.
start_driven() {
  rm -f "$BENCH_SCRATCH/driven.in" "$BENCH_SCRATCH/driven.out"
  mkfifo "$BENCH_SCRATCH/driven.in"
  "$root/bin/tovali-wenku-driven" <"$BENCH_SCRATCH/driven.in" >"$BENCH_SCRATCH/driven.out" 2>>"$BENCH_SCRATCH/driven.err" &
  DRIVEN_PID=$!
  bench_track_pid "$DRIVEN_PID"
  exec {DRIVEN_IN}>"$BENCH_SCRATCH/driven.in"
  wait_line "request shown" || bench_die "the driven window showed no request"
}

wait_line() {
  local i
  for ((i = 0; i < 300; i++)); do
    grep -qF -- "$1" "$BENCH_SCRATCH/driven.out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

stop_driven() {
  echo close >&"$DRIVEN_IN" || true
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$DRIVEN_PID" 2>/dev/null || break
    sleep 0.1
  done
  bench_stop_pid "$DRIVEN_PID"
  exec {DRIVEN_IN}>&-
}

# Measures the ticks of DRIVEN_PID over the span; prints "self all".
measure_span() {
  local a b
  read -r a_self a_all < <(cpu_ticks "$DRIVEN_PID")
  sleep "$seconds"
  read -r b_self b_all < <(cpu_ticks "$DRIVEN_PID")
  echo "$((b_self - a_self)) $((b_all - a_all))"
}

echo "window: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "1. start-up and memory beside the floor ($runs runs)"
startup_figures "$root" "$runs"
echo
echo "2./3. CPU over ${seconds} s, % of one core ($runs runs): window process / with WebEngine's helpers"
printf '%-6s %16s %16s %16s %12s\n' run "idle (program)" "idle (driven)" "retry wait" "peak RSS MiB"
for ((i = 1; i <= runs; i++)); do
  # The program as shipped, idle once its first request is on display.
  "$root/bin/tovali-wenku" >/dev/null 2>>"$BENCH_SCRATCH/program.err" &
  DRIVEN_PID=$!
  bench_track_pid "$DRIVEN_PID"
  for ((w = 0; w < 300; w++)); do
    grep -q 'user_get.php' "$BENCH_SCRATCH/state/calls.jsonl" 2>/dev/null && [ $w -ge 20 ] && break
    sleep 0.1
  done
  sleep 2
  read -r p_self p_all < <(measure_span)
  hwm=$(awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$DRIVEN_PID/status")
  bench_stop_pid "$DRIVEN_PID"
  : >"$BENCH_SCRATCH/state/calls.jsonl"

  # The driven program: idle, then an upload that is refused and waits between attempts.
  start_driven
  sleep 2
  read -r d_self d_all < <(measure_span)
  echo "up $BENCH_SCRATCH/doc.pdf" >&"$DRIVEN_IN"
  wait_line "status 与服务器连接失败" || bench_die "the upload did not start retrying"
  before=$(grep -c '^connection$' "$BENCH_SCRATCH/driven.out" || true)
  read -r r_self r_all < <(measure_span)
  attempts=$(( $(grep -c '^connection$' "$BENCH_SCRATCH/driven.out" || true) - before ))
  stop_driven

  printf '%-6s %16s %16s %16s %12s\n' "$i" \
    "$(percent "$p_self") / $(percent "$p_all")" "$(percent "$d_self") / $(percent "$d_all")" \
    "$(percent "$r_self") / $(percent "$r_all")" "$hwm"
  echo "$(percent "$p_self") $(percent "$p_all") $(percent "$d_self") $(percent "$d_all") $(percent "$r_self") $(percent "$r_all") $hwm $attempts" >>"$BENCH_SCRATCH/cpu"
done
m() { cut -d' ' -f"$1" "$BENCH_SCRATCH/cpu" | bench_median; }
printf '%-6s %16s %16s %16s %12s\n' median "$(m 1) / $(m 2)" "$(m 3) / $(m 4)" "$(m 5) / $(m 6)" "$(m 7)"
echo "(ticks of $((1000 / ticks)) ms from /proc; upload attempts within the retry span, each refused at once:"
echo " $(cut -d' ' -f8 "$BENCH_SCRATCH/cpu" | paste -sd' ');"
echo " peak RSS: VmHWM of the shipped program after start-up and the idle span)"
