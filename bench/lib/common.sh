# shellcheck shell=bash
# Shared helpers for the bench scripts: sourced, not run.
# Loopback only; every process a bench starts is recorded and stopped by PID on exit.
#
#   bench_init                     scratch folder (755), EXIT/INT/TERM traps; sets BENCH_SCRATCH
#   bench_tovali                   path of tovali-ftp (TOVALI_FTP, default build/bin/tovali-ftp)
#   bench_vsftpd_start             vsftpd on a free 127.0.0.1 port with the test account; sets
#                                  BENCH_FTP_PORT, BENCH_FTP_ROOT, BENCH_FTP_USER, BENCH_VSFTPD_PID
#                                  and (not exported) BENCH_FTP_PASSWORD
#   bench_netrc FILE               0600 netrc for curl with the test account
#   bench_measure [--limit S] OUT CMD...   run CMD, write "exit wall user sys maxrss_kib" to OUT
#   bench_free_port                a free TCP port on 127.0.0.1
#   bench_median                   median of the numbers on stdin
#   bench_track_pid PID            stop PID (and what it started) on exit

BENCH_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BENCH_REPO_ROOT=$(cd "$BENCH_LIB_DIR/../.." && pwd)
BENCH_PYTHON=/usr/bin/python3
BENCH_ACCOUNT_FILE=${TOVALI_FTP_TEST_ACCOUNT:-/var/lib/tovali-test/ftp-account}
BENCH_SCRATCH=
BENCH_PIDS=()

bench_die() {
  echo "${0##*/}: $*" >&2
  exit 1
}

bench_note() {
  echo "${0##*/}: $*" >&2
}

# Every process below PID, found by parentage: vsftpd puts each session in a session of its own,
# so a process group does not reach them.
bench_descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    bench_descendants "$child"
    echo "$child"
  done
}

bench_track_pid() {
  BENCH_PIDS+=("$1")
}

bench_stop_pid() {
  local pid=$1 victims i
  kill -0 "$pid" 2>/dev/null || return 0
  victims="$(bench_descendants "$pid") $pid"
  # shellcheck disable=SC2086
  kill -TERM $victims 2>/dev/null || true
  for ((i = 0; i < 30; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $victims 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

bench_cleanup() {
  local pid
  for pid in "${BENCH_PIDS[@]}"; do
    bench_stop_pid "$pid"
  done
  BENCH_PIDS=()
  if [ -n "$BENCH_SCRATCH" ] && [ -d "$BENCH_SCRATCH" ]; then
    rm -rf -- "$BENCH_SCRATCH"
  fi
  BENCH_SCRATCH=
}

bench_init() {
  [ -x "$BENCH_PYTHON" ] || bench_die "$BENCH_PYTHON is needed"
  BENCH_SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/tovali-bench.XXXXXX")
  # The FTP account must reach its root folder through the scratch folder.
  chmod 755 "$BENCH_SCRATCH"
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

bench_tovali() {
  local path=${TOVALI_FTP:-build/bin/tovali-ftp}
  case $path in
    /*) ;;
    *) path=$BENCH_REPO_ROOT/$path ;;
  esac
  [ -x "$path" ] || bench_die "no tovali-ftp at $path (build it, or set TOVALI_FTP)"
  echo "$path"
}

bench_free_port() {
  "$BENCH_PYTHON" -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# A passive range of 40 ports below the kernel's ephemeral range, picked at random so that
# parallel runs (tests, other benches) rarely meet.
bench_pasv_range() {
  local low
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  [ "$low" -ge 12000 ] || low=12000
  local base=$((10000 + RANDOM % (low - 40 - 10000)))
  echo "$base $((base + 39))"
}

bench_measure() {
  "$BENCH_PYTHON" "$BENCH_LIB_DIR/rusage.py" "$@"
}

bench_median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

bench_read_account() {
  [ "$(id -u)" -eq 0 ] || bench_die "vsftpd logs local users in only when run as root"
  [ -r "$BENCH_ACCOUNT_FILE" ] || bench_die "no FTP test account ($BENCH_ACCOUNT_FILE; run scripts/ensure-deps.sh as root)"
  BENCH_FTP_USER=$(sed -n 's/^user=//p' "$BENCH_ACCOUNT_FILE")
  BENCH_FTP_PASSWORD=$(sed -n 's/^password=//p' "$BENCH_ACCOUNT_FILE")
  if [ -z "$BENCH_FTP_USER" ] || [ -z "$BENCH_FTP_PASSWORD" ]; then
    bench_die "$BENCH_ACCOUNT_FILE is incomplete"
  fi
  getent passwd "$BENCH_FTP_USER" >/dev/null || bench_die "account $BENCH_FTP_USER does not exist"
}

# Waits (bounded) for the "220" greeting on 127.0.0.1:PORT while PID lives.
bench_wait_greeting() {
  local port=$1 pid=$2 i line
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
      line=
      IFS= read -r -t 5 line <&3 || true
      exec 3>&- 3<&-
      case $line in 220*) return 0 ;; esac
    fi 2>/dev/null
    sleep 0.1
  done
  return 1
}

bench_vsftpd_start() {
  [ -n "$BENCH_SCRATCH" ] || bench_die "bench_init first"
  command -v vsftpd >/dev/null || [ -x /usr/sbin/vsftpd ] || bench_die "vsftpd is not installed"
  bench_read_account
  local template=$BENCH_REPO_ROOT/tests/fixtures/vsftpd.conf.in
  [ -r "$template" ] || bench_die "no $template"
  BENCH_FTP_ROOT=$BENCH_SCRATCH/ftp-root
  mkdir -p "$BENCH_FTP_ROOT" "$BENCH_SCRATCH/empty"
  chown "$BENCH_FTP_USER:$(id -gn "$BENCH_FTP_USER")" "$BENCH_FTP_ROOT"
  chmod 755 "$BENCH_FTP_ROOT"
  chown root:root "$BENCH_SCRATCH/empty"
  chmod 755 "$BENCH_SCRATCH/empty"

  local attempt pid conf=$BENCH_SCRATCH/vsftpd.conf
  # A port picked as free may be taken before vsftpd binds it: try again on a new one.
  for ((attempt = 1; attempt <= 3; attempt++)); do
    BENCH_FTP_PORT=$(bench_free_port)
    read -r BENCH_PASV_MIN BENCH_PASV_MAX < <(bench_pasv_range)
    sed -e "s|@LISTEN_PORT@|$BENCH_FTP_PORT|" \
        -e "s|@LOCAL_ROOT@|$BENCH_FTP_ROOT|" \
        -e "s|@SECURE_CHROOT_DIR@|$BENCH_SCRATCH/empty|" \
        -e "s|@PASV_MIN_PORT@|$BENCH_PASV_MIN|" \
        -e "s|@PASV_MAX_PORT@|$BENCH_PASV_MAX|" \
        -e "s|@LOG_FILE@|$BENCH_SCRATCH/vsftpd.log|" \
        "$template" >"$conf"
    "$(command -v vsftpd || echo /usr/sbin/vsftpd)" "$conf" </dev/null >>"$BENCH_SCRATCH/vsftpd.out" 2>&1 &
    pid=$!
    bench_track_pid "$pid"
    if bench_wait_greeting "$BENCH_FTP_PORT" "$pid"; then
      # shellcheck disable=SC2034 # for the scripts that source this file
      BENCH_VSFTPD_PID=$pid
      return 0
    fi
    bench_stop_pid "$pid"
  done
  bench_die "vsftpd did not start: $(tail -n 3 "$BENCH_SCRATCH/vsftpd.out" 2>/dev/null)"
}

bench_netrc() {
  (
    umask 077
    printf 'machine 127.0.0.1\nlogin %s\npassword %s\n' "$BENCH_FTP_USER" "$BENCH_FTP_PASSWORD" >"$1"
  )
}
