#!/usr/bin/env bash
# The window's upload over a long link: every command answered 100 ms late (pyftpdlib
# holding each reply, as a far server does). The window uploads a small file into a new
# /link/mkey/ folder, as a volunteer does (the driven program answers the file dialog and
# clicks Cmd_up); beside it curl --ftp-create-dirs does the same job into another new folder.
# Prints the commands each sent and the time, with the target beside:
#   at most 10 commands, at most 0.85x curl's time.
# The window's time runs from the click on Cmd_up to the upload report leaving (the file
# stored and checked); curl's from its start to its end.
#
# Usage: bench/long-link.sh [--runs 3] [--delay-ms 100]
# Needs a display; without one it runs itself under xvfb-run. Build first (scripts/build.sh
# build): build/bin/tovali-wenku, build/bin/tovali-settings, build/tests-bin/tovali-wenku-driven.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/common.sh
. bench/lib/common.sh

runs=3
delay_ms=100
while [ $# -gt 0 ]; do
  case $1 in
    --runs) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || bench_die "--runs wants a positive number"; runs=$2; shift 2 ;;
    --delay-ms) [[ ${2-} =~ ^[0-9]+$ ]] || bench_die "--delay-ms wants a number"; delay_ms=$2; shift 2 ;;
    *) bench_die "usage: bench/long-link.sh [--runs N] [--delay-ms MS]" ;;
  esac
done

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --runs "$runs" --delay-ms "$delay_ms"
fi

for f in build/bin/tovali-wenku build/bin/tovali-settings build/tests-bin/tovali-wenku-driven; do
  [ -x "$f" ] || bench_die "no $f: build first (scripts/build.sh build)"
done
command -v curl >/dev/null || bench_die "curl is needed"
bench_init

# shellcheck source=lib/window_startup.sh
. bench/lib/window_startup.sh
root=$BENCH_SCRATCH/root
startup_world "$root" "$BENCH_SCRATCH/service.conf" \
  build/bin/tovali-wenku build/bin/tovali-settings build/tests-bin/tovali-wenku-driven
base=$(sed -n 's/^base_url *= *//p' "$BENCH_SCRATCH/service.conf" | head -1)

# The far server: pyftpdlib with an account of the bench's own, every reply held delay_ms.
ftp_root=$BENCH_SCRATCH/ftp-root
mkdir -p "$ftp_root"
ftp_user=longlink
ftp_password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
read -r pasv_low pasv_high < <(bench_pasv_range)
TOVALI_FTP_USER=$ftp_user TOVALI_FTP_PASSWORD=$ftp_password TOVALI_FTP_REPLY_DELAY_MS=$delay_ms \
  TOVALI_FTP_TRACE=1 "$BENCH_PYTHON" tests/fixtures/pyftpd_server.py "$ftp_root" 0 "$pasv_low" "$pasv_high" \
  >"$BENCH_SCRATCH/ftpd.out" 2>"$BENCH_SCRATCH/ftpd.log" &
ftpd_pid=$!
bench_track_pid "$ftpd_pid"
ftp_port=
for ((i = 0; i < 300; i++)); do
  ftp_port=$(sed -n 's/^READY //p' "$BENCH_SCRATCH/ftpd.out")
  [ -n "$ftp_port" ] && break
  kill -0 "$ftpd_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ftp_port" ] || bench_die "pyftpdlib did not start (see $BENCH_SCRATCH/ftpd.log)"

"$BENCH_PYTHON" - "$BENCH_SCRATCH/service.conf" "$root/bin/tovali.conf" "$ftp_port" "$ftp_user" "$ftp_password" <<'PY'
import configparser, sys
source, path, port, user, password = sys.argv[1:6]
c = configparser.ConfigParser(interpolation=None, strict=False)
c.optionxform = str
c.read(source, encoding="utf-8")
if not c.has_section("upload"):
    c.add_section("upload")
c["upload"]["host"] = "127.0.0.1"
c["upload"]["port"] = port
c["upload"]["user"] = user
c["upload"]["password"] = password
with open(path, "w", encoding="utf-8") as f:
    c.write(f, space_around_delimiters=False)
PY
(
  umask 077
  printf 'machine 127.0.0.1\nlogin %s\npassword %s\n' "$ftp_user" "$ftp_password" >"$BENCH_SCRATCH/netrc"
)
head -c 20000 /dev/urandom >"$BENCH_SCRATCH/doc.pdf"

# Commands the server received since line FROM of its log.
commands_since() { tail -n +"$(($1 + 1))" "$BENCH_SCRATCH/ftpd.log" | grep -c '^command ' || true; }
command_words_since() { tail -n +"$(($1 + 1))" "$BENCH_SCRATCH/ftpd.log" | sed -n 's/^command //p' | tr '\n' ' '; }
log_lines() { wc -l <"$BENCH_SCRATCH/ftpd.log"; }

wait_out() {
  local pattern=$1 i
  for ((i = 0; i < 600; i++)); do
    grep -q -- "$pattern" "$BENCH_SCRATCH/driven.out" 2>/dev/null && return 0
    kill -0 "$DRIVEN_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# One window run: a new request (a new link: each is shown once), the upload, the report. Writes "ms commands words"
# to $BENCH_SCRATCH/result.
window_run() {
  local n=$1 link from ms
  link="far$n$RANDOM"
  curl -sS --noproxy '*' -o /dev/null --max-time 10 -H 'Content-Type: application/json' \
    --data "{\"title\":\"far\",\"link\":\"$link\",\"price\":\"5\"}" "${base%/wenku}/_test/requests"
  rm -f "$BENCH_SCRATCH/driven.in" "$BENCH_SCRATCH/driven.out"
  mkfifo "$BENCH_SCRATCH/driven.in"
  "$root/bin/tovali-wenku-driven" <"$BENCH_SCRATCH/driven.in" >"$BENCH_SCRATCH/driven.out" 2>>"$BENCH_SCRATCH/driven.err" &
  DRIVEN_PID=$!
  bench_track_pid "$DRIVEN_PID"
  exec {DRIVEN_IN}>"$BENCH_SCRATCH/driven.in"
  wait_out "request shown" || bench_die "the driven window showed no request"
  sleep 1
  from=$(log_lines)
  echo "up $BENCH_SCRATCH/doc.pdf" >&"$DRIVEN_IN"
  wait_out "^report " || bench_die "the window's upload did not finish (see $BENCH_SCRATCH)"
  ms=$(sed -n 's/^report //p' "$BENCH_SCRATCH/driven.out" | head -1)
  # The request the window had on display (the service hands out the oldest one).
  link=$(sed -n 's|^status http.*/view/\(.*\)\.html$|\1|p' "$BENCH_SCRATCH/driven.out" | head -1)
  sleep 0.5
  if ! ls "$ftp_root/$link"/*/doc.pdf >/dev/null 2>&1; then
    cat "$BENCH_SCRATCH/driven.out" >&2
    tail -n 20 "$BENCH_SCRATCH/ftpd.log" >&2
    bench_die "the window's file is not on the server"
  fi
  echo "$ms $(commands_since "$from") $(command_words_since "$from")" >"$BENCH_SCRATCH/result"
  echo close >&"$DRIVEN_IN" || true
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$DRIVEN_PID" 2>/dev/null || break
    sleep 0.1
  done
  bench_stop_pid "$DRIVEN_PID"
  exec {DRIVEN_IN}>&-
}

# One curl run into a new folder. Writes "ms commands words" to $BENCH_SCRATCH/result.
curl_run() {
  local n=$1 link from start end
  link="curl$n$RANDOM"
  from=$(log_lines)
  start=$(date +%s%N)
  curl -sS --noproxy '*' --netrc-file "$BENCH_SCRATCH/netrc" --ftp-create-dirs -T "$BENCH_SCRATCH/doc.pdf" \
    "ftp://127.0.0.1:$ftp_port/$link/1234/doc.pdf" --max-time 60
  end=$(date +%s%N)
  sleep 0.5
  cmp -s "$BENCH_SCRATCH/doc.pdf" "$ftp_root/$link/1234/doc.pdf" || bench_die "curl's file is not on the server"
  echo "$(((end - start) / 1000000)) $(commands_since "$from") $(command_words_since "$from")" >"$BENCH_SCRATCH/result"
}

echo "long-link: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "every command answered ${delay_ms} ms late; a 20,000-byte file into a new /link/mkey/ folder; $runs runs"
echo
w_times=() c_times=() w_cmds=0 c_cmds=0
for ((r = 1; r <= runs; r++)); do
  window_run "$r"
  read -r ms cmds words <"$BENCH_SCRATCH/result"
  w_times+=("$ms"); w_cmds=$cmds; w_words=$words
  curl_run "$r"
  read -r ms cmds words <"$BENCH_SCRATCH/result"
  c_times+=("$ms"); c_cmds=$cmds; c_words=$words
  echo "run $r: window ${w_times[-1]} ms, curl ${c_times[-1]} ms"
done
w_med=$(printf '%s\n' "${w_times[@]}" | bench_median)
c_med=$(printf '%s\n' "${c_times[@]}" | bench_median)
ratio=$(awk -v w="$w_med" -v c="$c_med" 'BEGIN { printf "%.2f", w / c }')
echo
printf '%-8s %9s %11s  %s\n' client commands "median ms" "commands sent"
printf '%-8s %9s %11s  %s\n' window "$w_cmds" "$w_med" "$w_words"
printf '%-8s %9s %11s  %s\n' curl "$c_cmds" "$c_med" "$c_words"
echo
printf 'window commands: %s (target: at most 10)\n' "$w_cmds"
printf 'window time / curl time: %sx (target: at most 0.85x)\n' "$ratio"
