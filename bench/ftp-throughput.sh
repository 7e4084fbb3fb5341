#!/usr/bin/env bash
# Upload and download throughput and CPU of tovali-ftp next to curl, against a local vsftpd,
# passive and active, in plain FTP and over explicit FTPS (a second vsftpd with TLS required
# and a certificate for 127.0.0.1; tovali-ftp --tls required and curl --ssl-reqd trust the same
# CA file); then peak RSS of tovali-ftp for a small and a large upload.
# Prints figures only: it fails only when a transfer fails or a file arrives altered.
#
# Usage: bench/ftp-throughput.sh [--size-mib 256] [--runs 3] [--rss-small-mib 16] [--rss-large-mib 1024]
#                                [--modes "passive active tls-passive tls-active"]
# Needs root (vsftpd with the local test account), curl, /usr/bin/python3.
# tovali-ftp: $TOVALI_FTP, default build/bin/tovali-ftp (relative paths from the repo root).
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

size_mib=256
runs=3
rss_small_mib=16
rss_large_mib=1024
modes="passive active tls-passive tls-active"

usage() {
  sed -n 's/^# Usage: //p' "${BASH_SOURCE[0]}"
  exit "${1:-0}"
}

positive() {
  [[ $2 =~ ^[1-9][0-9]*$ ]] || bench_die "$1 wants a positive whole number, not '$2'"
  echo "$2"
}

while [ $# -gt 0 ]; do
  case $1 in
    --size-mib) size_mib=$(positive "$1" "${2-}"); shift 2 ;;
    --runs) runs=$(positive "$1" "${2-}"); shift 2 ;;
    --rss-small-mib) rss_small_mib=$(positive "$1" "${2-}"); shift 2 ;;
    --rss-large-mib) rss_large_mib=$(positive "$1" "${2-}"); shift 2 ;;
    --modes) modes=${2-}; shift 2 ;;
    -h | --help) usage 0 ;;
    *) echo "unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
done

command -v curl >/dev/null || bench_die "curl is not installed"
tovali=$(bench_tovali)
bench_init

# Disk: source, server copy for downloads, one upload and one download at a time; later the
# large RSS file and its uploaded copy.
need_mib=$(( (3 * size_mib > 2 * rss_large_mib ? 3 * size_mib : 2 * rss_large_mib) + 64 ))
free_mib=$(df -Pm "$BENCH_SCRATCH" | awk 'NR == 2 { print $4 }')
[ "$free_mib" -ge "$need_mib" ] || bench_die "needs $need_mib MiB free under $BENCH_SCRATCH, has $free_mib"

bench_vsftpd_start
plain_port=$BENCH_FTP_PORT
# The same account and folder over TLS, with vsftpd's default session-reuse requirement.
certs=$BENCH_SCRATCH/certs
bash "$BENCH_REPO_ROOT/tests/fixtures/make-test-certs.sh" "$certs" >/dev/null || bench_die "cannot make certificates"
ca=$certs/ca.pem
BENCH_VSFTPD_EXTRA="ssl_enable=YES
rsa_cert_file=$certs/server.pem
rsa_private_key_file=$certs/server.key
force_local_logins_ssl=YES
force_local_data_ssl=YES" bench_vsftpd_start
tls_port=$BENCH_FTP_PORT
netrc=$BENCH_SCRATCH/netrc
bench_netrc "$netrc"
ftp_group=$(id -gn "$BENCH_FTP_USER")
limit=600 # seconds any single transfer may take before it is killed
log=$BENCH_SCRATCH/client.log

src=$BENCH_SCRATCH/source.bin
out=$BENCH_SCRATCH/download.bin
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$src"
bytes=$(stat -c %s "$src")
want=$(sha256sum "$src" | cut -d' ' -f1)
tiny=$BENCH_SCRATCH/tiny.bin
printf x >"$tiny"
install -m 644 -o "$BENCH_FTP_USER" -g "$ftp_group" "$src" "$BENCH_FTP_ROOT/down.bin"

echo "tovali-ftp: $tovali"
echo "curl: $(curl --version | head -n 1 | cut -d' ' -f1-2)"
echo "vsftpd on 127.0.0.1:$plain_port (plain) and :$tls_port (TLS, $(openssl version | cut -d' ' -f1-2)), $size_mib MiB file, $runs runs; $(nproc) cores, $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo

declare -A sums # SHA-256 of the files uploaded, by path
sums[$src]=$want

# transfer CLIENT MODE DIRECTION FILE: runs one measured transfer, checks the bytes,
# and leaves "exit wall user sys maxrss_kib" in $BENCH_SCRATCH/last.
transfer() {
  local client=$1 mode=${2#tls-} direction=$3 file=$4 remote target port=$plain_port
  local -a cmd tls=() curl_tls=()
  if [ "$2" != "$mode" ]; then
    port=$tls_port
    tls=(--tls required --cacert "$ca")
    curl_tls=(--ssl-reqd --cacert "$ca")
  fi
  local url=ftp://127.0.0.1:$port
  if [ "$direction" = upload ]; then
    remote=up.bin
    target=$BENCH_FTP_ROOT/up.bin
  else
    remote=down.bin
    target=$out
  fi
  rm -f -- "$target"
  case $client in
    tovali)
      cmd=("$tovali" 127.0.0.1 --port "$port" --user "$BENCH_FTP_USER" --timeout 60 "${tls[@]}")
      [ "$mode" = passive ] && cmd+=(--passive)
      if [ "$direction" = upload ]; then cmd+=(put "$file" "$remote"); else cmd+=(get "$remote" "$target"); fi
      ;;
    curl)
      cmd=(curl -sS --netrc-file "$netrc" --connect-timeout 10 --max-time "$limit" "${curl_tls[@]}")
      [ "$mode" = active ] && cmd+=(-P 127.0.0.1)
      if [ "$direction" = upload ]; then cmd+=(-T "$file" "$url/$remote"); else cmd+=(-o "$target" "$url/$remote"); fi
      ;;
  esac
  # Start each transfer without someone else's dirty pages queued ahead of it.
  sync
  FTP_PASSWORD=$BENCH_FTP_PASSWORD bench_measure --limit "$limit" "$BENCH_SCRATCH/last" "${cmd[@]}" \
    </dev/null >"$log" 2>&1 || true
  local code got=missing want_now
  read -r code _ <"$BENCH_SCRATCH/last"
  [ -f "$target" ] && got=$(sha256sum "$target" | cut -d' ' -f1)
  if [ "$direction" = upload ]; then
    [ -n "${sums[$file]-}" ] || sums[$file]=$(sha256sum "$file" | cut -d' ' -f1)
    want_now=${sums[$file]}
  else
    want_now=$want
  fi
  rm -f -- "$target"
  if [ "$code" != 0 ] || [ "$got" != "$want_now" ]; then
    echo "  FAILED: $client $mode $direction: exit $code, sha256 ${got:0:16} (want ${want_now:0:16})"
    sed 's/^/    | /' "$log" | tail -n 5
    return 1
  fi
  return 0
}

failures=0
results=$BENCH_SCRATCH/results # lines: mode direction client wall cpu
: >"$results"
printf '%-4s %-11s %-9s %-7s %9s %9s %8s %8s\n' run mode direction client "wall s" "MB/s" "CPU s" "RSS MiB"
for ((run = 1; run <= runs; run++)); do
  for mode in $modes; do
    for direction in upload download; do
      for client in tovali curl; do
        # curl 7.88 fails every active transfer over TLS here ("sa_addr inet_ntop() failed
        # with errno 97") and can hang on the download: no curl figure for that mode.
        [ "$client$mode" = curltls-active ] && continue
        if transfer "$client" "$mode" "$direction" "$src"; then
          read -r _ wall user sys rss <"$BENCH_SCRATCH/last"
          awk -v r="$run" -v m="$mode" -v d="$direction" -v c="$client" -v w="$wall" -v u="$user" \
              -v s="$sys" -v k="$rss" -v b="$bytes" \
              'BEGIN { printf "%-4s %-11s %-9s %-7s %9.3f %9.0f %8.3f %8.1f\n", r, m, d, c, w, b / w / 1e6, u + s, k / 1024 }'
          echo "$mode $direction $client $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >>"$results"
        else
          failures=$((failures + 1))
        fi
      done
    done
    # What a session costs without data (connect, login, one data connection): a 1-byte upload.
    for client in tovali curl; do
      [ "$client$mode" = curltls-active ] && continue
      if transfer "$client" "$mode" upload "$tiny"; then
        read -r _ wall user sys rss <"$BENCH_SCRATCH/last"
        echo "$mode session $client $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >>"$results"
      else
        failures=$((failures + 1))
      fi
    done
  done
done

median_of() { # MODE DIRECTION CLIENT FIELD(4 wall, 5 cpu)
  awk -v m="$1" -v d="$2" -v c="$3" -v f="$4" '$1 == m && $2 == d && $3 == c { print $f }' "$results" | bench_median
}

echo
echo "Medians of $runs runs ($size_mib MiB, MB = 10^6 bytes; CPU = user + sys of the client process)"
printf '%-11s %-9s %12s %12s %8s %12s %12s %8s  %s\n' mode direction "tovali MB/s" "curl MB/s" ratio "tovali CPU s" "curl CPU s" ratio "target (MB/s ratio, CPU ratio)"
for mode in $modes; do
  for direction in upload download; do
    tw=$(median_of "$mode" "$direction" tovali 4 || echo nan)
    cw=$(median_of "$mode" "$direction" curl 4 || echo nan)
    tc=$(median_of "$mode" "$direction" tovali 5 || echo nan)
    cc=$(median_of "$mode" "$direction" curl 5 || echo nan)
    awk -v m="$mode" -v d="$direction" -v b="$bytes" -v tw="$tw" -v cw="$cw" -v tc="$tc" -v cc="$cc" '
      function rate(w) { return (w == "nan" || w <= 0) ? "n/a" : sprintf("%.0f", b / w / 1e6) }
      function num(x) { return x == "nan" ? "n/a" : sprintf("%.3f", x) }
      function ratio(a, z) { return (a == "nan" || z == "nan" || z <= 0) ? "n/a" : sprintf("%.2f", a / z) }
      BEGIN {
        # Throughput ratio: tovali MB/s over curl MB/s, i.e. curl wall over tovali wall.
        tls = m ~ /^tls-/
        target = tls ? ">= 1.0, <= 1.0x curl over TLS" : (d == "upload" ? ">= 1.2, <= 1.0" : ">= 1.3, <= 1.0")
        printf "%-11s %-9s %12s %12s %8s %12s %12s %8s  %s\n", m, d, rate(tw), rate(cw), ratio(cw, tw), num(tc), num(cc), ratio(tc, cc), target
      }'
  done
done
echo "(targets: throughput ratio >= 1.2 upload, >= 1.3 download, CPU ratio <= 1.0; over TLS >= 1.0 and CPU <= 1.0)"

# Every transfer above is a whole session; vsftpd's login alone takes a sizeable part of it here.
echo
echo "Session cost (1-byte upload, medians) and throughput with it taken off"
printf '%-11s %14s %14s   %-9s %12s %12s %8s\n' mode "tovali wall s" "curl wall s" direction "tovali MB/s" "curl MB/s" ratio
for mode in $modes; do
  ts=$(median_of "$mode" session tovali 4 || echo nan)
  cs=$(median_of "$mode" session curl 4 || echo nan)
  for direction in upload download; do
    tw=$(median_of "$mode" "$direction" tovali 4 || echo nan)
    cw=$(median_of "$mode" "$direction" curl 4 || echo nan)
    awk -v m="$mode" -v d="$direction" -v b="$bytes" -v tw="$tw" -v cw="$cw" -v ts="$ts" -v cs="$cs" '
      function net(w, s) { return (w == "nan" || s == "nan" || w - s <= 0) ? "nan" : w - s }
      function rate(w) { return w == "nan" ? "n/a" : sprintf("%.0f", b / w / 1e6) }
      function num(x) { return x == "nan" ? "n/a" : sprintf("%.3f", x) }
      BEGIN {
        tn = net(tw, ts); cn = net(cw, cs)
        r = (tn == "nan" || cn == "nan") ? "n/a" : sprintf("%.2f", cn / tn)
        printf "%-11s %14s %14s   %-9s %12s %12s %8s\n", m, num(ts), num(cs), d, rate(tn), rate(cn), r
      }'
  done
done

# Peak RSS: the same client for a small and a large upload; the disk holds only one at a time.
rm -f -- "$src" "$out" "$BENCH_FTP_ROOT/down.bin" "$BENCH_FTP_ROOT/up.bin"
bench_measure "$BENCH_SCRATCH/last" /bin/true
read -r _ _ _ _ floor_kib <"$BENCH_SCRATCH/last"
echo
echo "Peak RSS of one passive upload (maxrss; measurement floor $(awk -v k="$floor_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB)"
printf '%-9s %14s %14s\n' size "tovali MiB" "curl MiB"
declare -A rss
for mib in "$rss_small_mib" "$rss_large_mib"; do
  head -c "$((mib * 1024 * 1024))" /dev/urandom >"$src"
  unset 'sums[$src]'
  row=()
  for client in tovali curl; do
    if transfer "$client" passive upload "$src"; then
      read -r _ _ _ _ rss_kib <"$BENCH_SCRATCH/last"
      rss[$client.$mib]=$rss_kib
      row+=("$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')")
    else
      failures=$((failures + 1))
      row+=(n/a)
    fi
  done
  printf '%-9s %14s %14s\n' "$mib MiB" "${row[0]}" "${row[1]}"
  rm -f -- "$src"
done
if [ -n "${rss[tovali.$rss_small_mib]-}" ] && [ -n "${rss[tovali.$rss_large_mib]-}" ]; then
  awk -v a="${rss[tovali.$rss_small_mib]}" -v z="${rss[tovali.$rss_large_mib]}" \
    'BEGIN { printf "tovali-ftp: large minus small %+.1f MiB (target: within 2 MiB)\n", (z - a) / 1024 }'
fi

if [ "$failures" -gt 0 ]; then
  echo
  echo "$failures transfer(s) failed or arrived altered"
  exit 1
fi
