# shellcheck shell=bash
# Start-up and memory of the window beside the floor: a bare program with one WebEngine page
# that loads the same first-request address and reads its first div. Sourced after common.sh.
#
#   startup_figures ROOT RUNS   ROOT: an installation (bin/tovali-wenku beside its deployment)
#                               with a request placed at the reference service, whose state
#                               folder is $BENCH_SCRATCH/state. Prints the tables.
# Needs build/bench-bin/tovali-webengine-floor and a display.

STARTUP_FLOOR=$BENCH_REPO_ROOT/build/bench-bin/tovali-webengine-floor

# An installation of its own under ROOT: bin/ with the PROGRAMS copied in (tovali-settings among
# them) and data/1.mdb for user 1234; the reference service on loopback with one request placed,
# its deployment written to DEPLOYMENT; and the environment WebEngine needs here.
#   startup_world ROOT DEPLOYMENT PROGRAM...
startup_world() {
  local root=$1 deployment=$2 ready base
  shift 2
  mkdir -p "$root/bin" "$root/data"
  cp "$@" "$root/bin/"
  coproc REFSERVICE {
    exec "$BENCH_PYTHON" "$BENCH_REPO_ROOT/tools/refservice/refservice.py" --state "$BENCH_SCRATCH/state" \
      --no-ftp --write-deployment "$deployment" 2>>"$BENCH_SCRATCH/refservice.log"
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
}

# Proportional set size in KiB of PID and every process below it.
startup_tree_pss() {
  local total=0 p k
  for p in "$1" $(bench_descendants "$1"); do
    k=$(awk '/^Pss:/ { print $2; exit }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${k:-0}))
  done
  echo "$total"
}

# Waits (bounded, 60 s) until FILE holds a line matching the pattern while PID lives.
startup_wait_line() {
  local file=$1 pattern=$2 pid=$3 i
  for ((i = 0; i < 600; i++)); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The address of the last call the window made to the service whose path ends in SUFFIX
# (default: the request, /up/user_get.php).
startup_first_request_url() {
  "$BENCH_PYTHON" - "$BENCH_SCRATCH/state/calls.jsonl" "$1" "${2:-/up/user_get.php}" <<'PY'
import json, sys
path, root, suffix = sys.argv[1:4]
last = None
with open(path, encoding="utf-8") as f:
    for line in f:
        call = json.loads(line)
        if call.get("path", "").endswith(suffix):
            last = call
if last is None:
    sys.exit("no call to " + suffix)
print(root + last["path"] + "?" + last["raw_query"])
PY
}

# Runs the window once to its first request; prints main() to request in ms.
startup_ours_ms() {
  local root=$1
  TOVALI_QUIT_ON_FIRST_REQUEST=1 bench_measure --limit 120 "$BENCH_SCRATCH/m" \
    "$root/bin/tovali-wenku" 2>"$BENCH_SCRATCH/err" >/dev/null || true
  read -r code _ <"$BENCH_SCRATCH/m"
  [ "$code" = 0 ] || bench_die "the window ended with $code: $(tail -n 3 "$BENCH_SCRATCH/err")"
  sed -n 's/^first request shown after \([0-9]*\) ms$/\1/p' "$BENCH_SCRATCH/err"
}

# The floor's time; with "nogl" as $2, the floor with X's GL integration off and Qt Quick in
# software, as ours runs, which shows what is left of our own start-up once the GL driver is
# out of both.
# Arguments after "nogl" go to the floor program (--profile DIR, --second URL, --show).
startup_floor_ms() {
  local url=$1 gl=()
  shift
  [ "${1:-}" = nogl ] && { gl=(env QT_XCB_GL_INTEGRATION=none QT_QUICK_BACKEND=software); shift; }
  bench_measure --limit 120 "$BENCH_SCRATCH/m" "${gl[@]}" "$STARTUP_FLOOR" "$url" "$@" >"$BENCH_SCRATCH/floor.out" \
    2>"$BENCH_SCRATCH/err" || true
  read -r code _ <"$BENCH_SCRATCH/m"
  [ "$code" = 0 ] || bench_die "the floor program ended with $code: $(tail -n 3 "$BENCH_SCRATCH/err")"
  sed -n 's/^first div after \([0-9]*\) ms:.*$/\1/p' "$BENCH_SCRATCH/floor.out"
}

# Starts CMD..., waits for its "ready" line on OUT, lets it settle, prints the tree's PSS in KiB
# and, after it, the program's own (without WebEngine's helpers).
startup_settled_pss() {
  local out=$1 pattern=$2 pid pss own
  shift 2
  "$@" >"$out" 2>&1 &
  pid=$!
  bench_track_pid "$pid"
  startup_wait_line "$out" "$pattern" "$pid" || bench_die "$1 did not get ready: $(tail -n 3 "$out")"
  sleep 3
  pss=$(startup_tree_pss "$pid")
  own=$(awk '/^Pss:/ { print $2; exit }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
  bench_stop_pid "$pid"
  echo "$pss ${own:-0}"
}

# What the window does beside the floor, one step at a time: the steps' names in `names` and the
# floor's options for each in `extra` (the caller's locals).
#   startup_steps PANEL_URL
startup_steps() {
  names=("floor without GL" "+ profile on disk" "+ the panel's page" "+ shown in a window")
  extra=("" "--profile $BENCH_SCRATCH/floor-profile"
    "--profile $BENCH_SCRATCH/floor-profile --second $1"
    "--profile $BENCH_SCRATCH/floor-profile --second $1 --show")
}

# The memory of the same steps as startup_breakdown (held 3 s after the first div), whole tree
# and the program alone; medians over RUNS, MiB.
startup_memory_breakdown() {
  local url=$1 panel=$2 runs=$3 i step tree own prev
  local -a names extra
  startup_steps "$panel"
  echo "the same steps' memory: PSS 3 s after the first div, MiB (program alone: without WebEngine's helpers)"
  printf '  %-22s %8s %8s %14s\n' step tree "step's cost" "program alone"
  prev=""
  for step in 0 1 2 3; do
    : >"$BENCH_SCRATCH/mem-steps"
    for ((i = 1; i <= runs; i++)); do
      # shellcheck disable=SC2086 # the step's options are words
      startup_settled_pss "$BENCH_SCRATCH/floor.out" '^first div after' env QT_XCB_GL_INTEGRATION=none \
        QT_QUICK_BACKEND=software "$STARTUP_FLOOR" "$url" --hold ${extra[$step]} >>"$BENCH_SCRATCH/mem-steps"
    done
    tree=$(cut -d' ' -f1 "$BENCH_SCRATCH/mem-steps" | bench_median)
    own=$(cut -d' ' -f2 "$BENCH_SCRATCH/mem-steps" | bench_median)
    printf '  %-22s %8s %8s %14s\n' "${names[$step]}" "$(mib "$tree")" \
      "${prev:+$(awk -v a="$tree" -v b="$prev" 'BEGIN { printf "%+.1f", (a - b) / 1024 }')}" "$(mib "$own")"
    prev=$tree
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# What the window does beside the floor, added one at a time to the floor without GL: the
# profile on disk, the panel's page, that page shown. Medians over RUNS, ms, and each step's
# cost over the one before.
startup_breakdown() {
  local url=$1 panel=$2 runs=$3 i step prev median
  local -a names extra
  startup_steps "$panel"
  echo "the floor with what the window adds, one step at a time (no GL), main() to the first div, ms:"
  printf '  %-22s %8s %8s\n' step median "step's cost"
  prev=""
  for step in 0 1 2 3; do
    : >"$BENCH_SCRATCH/steps"
    for ((i = 1; i <= runs; i++)); do
      # shellcheck disable=SC2086 # the step's options are words
      startup_floor_ms "$url" nogl ${extra[$step]} >>"$BENCH_SCRATCH/steps"
    done
    median=$(bench_median <"$BENCH_SCRATCH/steps")
    printf '  %-22s %8s %8s\n' "${names[$step]}" "$median" "${prev:+$((median - prev))}"
    prev=$median
  done
}

startup_figures() {
  local root=$1 runs=$2 url panel i ours floor nogl pss_ours pss_floor pss_nogl own_ours mem_runs
  [ -x "$STARTUP_FLOOR" ] || bench_die "no $STARTUP_FLOOR: build first (scripts/build.sh build)"
  # The user's data folder (the service page's profile) lives in the scratch folder; one
  # start first, not counted, so that every counted start finds it as a volunteer's would. It
  # stays a few seconds: the panel's page is asked for after the first request is shown.
  export XDG_DATA_HOME=$BENCH_SCRATCH/user-data
  TOVALI_TELL_FIRST_REQUEST=1 startup_settled_pss "$BENCH_SCRATCH/ours.out" '^first request shown after' \
    "$root/bin/tovali-wenku" >/dev/null
  url=$(startup_first_request_url "$(sed -n 's/^base_url=\(http:\/\/[^/]*\).*/\1/p' "$root/bin/tovali.conf")") \
    || bench_die "cannot tell the first-request address"
  startup_floor_ms "$url" >/dev/null
  panel=$(startup_first_request_url "$(sed -n 's/^base_url=\(http:\/\/[^/]*\).*/\1/p' "$root/bin/tovali.conf")" \
    /down/nuvexsoft_index.html) || bench_die "cannot tell the panel's address"
  startup_floor_ms "$url" nogl --profile "$BENCH_SCRATCH/floor-profile" >/dev/null

  echo "where one start-up of ours goes (log category tovali.startup):"
  QT_LOGGING_RULES="qt.webenginecontext=false;tovali.startup.debug=true" TOVALI_QUIT_ON_FIRST_REQUEST=1 \
    "$root/bin/tovali-wenku" 2>&1 >/dev/null | grep -E 'ms after|first request shown' | sed 's/^/  /'
  echo

  echo "start-up: main() to the first request on display (ours) and to the first div (floor), ms;"
  echo "the last two columns: the floor with X's GL integration off, as ours runs"
  printf '%-6s %10s %10s %8s %12s %8s\n' run ours floor ratio floor-no-gl ratio
  : >"$BENCH_SCRATCH/startup"
  for ((i = 1; i <= runs; i++)); do
    ours=$(startup_ours_ms "$root")
    floor=$(startup_floor_ms "$url")
    nogl=$(startup_floor_ms "$url" nogl)
    printf '%-6s %10s %10s %8s %12s %8s\n' "$i" "$ours" "$floor" "$(ratio "$ours" "$floor")" \
      "$nogl" "$(ratio "$ours" "$nogl")"
    echo "$ours $floor $nogl" >>"$BENCH_SCRATCH/startup"
  done
  ours=$(cut -d' ' -f1 "$BENCH_SCRATCH/startup" | bench_median)
  floor=$(cut -d' ' -f2 "$BENCH_SCRATCH/startup" | bench_median)
  nogl=$(cut -d' ' -f3 "$BENCH_SCRATCH/startup" | bench_median)
  printf '%-6s %10s %10s %8s %12s %8s   (target: at most 0.60 of the floor without GL)\n' median "$ours" "$floor" \
    "$(ratio "$ours" "$floor")" "$nogl" "$(ratio "$ours" "$nogl")"

  echo
  startup_breakdown "$url" "$panel" "$runs"

  echo
  mem_runs=$((runs < 3 ? runs : 3))
  echo "memory: PSS of the whole process tree (program and WebEngine helpers) 3 s after start-up, MiB"
  printf '%-6s %10s %10s %8s %12s %8s\n' run ours floor ratio floor-no-gl ratio
  : >"$BENCH_SCRATCH/memory"
  for ((i = 1; i <= mem_runs; i++)); do
    read -r pss_ours own_ours < <(TOVALI_TELL_FIRST_REQUEST=1 startup_settled_pss "$BENCH_SCRATCH/ours.out" \
      '^first request shown after' "$root/bin/tovali-wenku")
    read -r pss_floor _ < <(startup_settled_pss "$BENCH_SCRATCH/floor.out" '^first div after' "$STARTUP_FLOOR" "$url" --hold)
    read -r pss_nogl _ < <(startup_settled_pss "$BENCH_SCRATCH/floor.out" '^first div after' \
      env QT_XCB_GL_INTEGRATION=none QT_QUICK_BACKEND=software "$STARTUP_FLOOR" "$url" --hold)
    printf '%-6s %10s %10s %8s %12s %8s\n' "$i" "$(mib "$pss_ours")" "$(mib "$pss_floor")" \
      "$(ratio "$pss_ours" "$pss_floor")" "$(mib "$pss_nogl")" "$(ratio "$pss_ours" "$pss_nogl")"
    echo "$pss_ours $pss_floor $pss_nogl $own_ours" >>"$BENCH_SCRATCH/memory"
  done
  pss_ours=$(cut -d' ' -f1 "$BENCH_SCRATCH/memory" | bench_median)
  pss_floor=$(cut -d' ' -f2 "$BENCH_SCRATCH/memory" | bench_median)
  pss_nogl=$(cut -d' ' -f3 "$BENCH_SCRATCH/memory" | bench_median)
  printf '%-6s %10s %10s %8s %12s %8s   (target: at most 1.05 of the floor without GL)\n' median "$(mib "$pss_ours")" \
    "$(mib "$pss_floor")" "$(ratio "$pss_ours" "$pss_floor")" "$(mib "$pss_nogl")" "$(ratio "$pss_ours" "$pss_nogl")"
  echo "ours, the program alone (without WebEngine's helpers): $(mib "$(cut -d' ' -f4 "$BENCH_SCRATCH/memory" | bench_median)") MiB"
  echo
  startup_memory_breakdown "$url" "$panel" "$mem_runs"

  echo
  if [ -x "$BENCH_REPO_ROOT/bench/store.sh" ]; then
    echo "settings store:"
    "$BENCH_REPO_ROOT/bench/store.sh"
  else
    echo "settings store: bench/store.sh (a store read and write in ms) is not on this branch yet"
  fi
}
