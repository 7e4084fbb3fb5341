#!/usr/bin/env bash
# What the test set-up (scripts/ensure-deps.sh, scripts/setup.d) leaves on the machine: no
# policy-rc.d of its own and no FTP service enabled at boot, whoever runs it; nothing listening
# on port 21; an FTP test account that nothing but the tests' vsftpd accepts.
# Exit 77 (skipped) without root, since the set-up makes its account only then.
set -u
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the set-up runs only as root"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
here=$(cd "$(dirname "$0")" && pwd)

# ensure-deps.sh run through sudo by a user who is not root, as a developer runs ./test, while it
# installs vsftpd: once to the end, once stopped in the middle of apt. Inside a mount namespace of
# its own, over copies of the folders it changes (/usr/sbin, the boot links, sudoers.d), so the
# machine is left as it was and no other run sees it. `nobody` is the user, allowed sudo only in
# that namespace; apt-get and dpkg-query are stand-ins there (the stand-in apt-get enables the
# service at boot as vsftpd's own install does; no package is really installed).
through_sudo() {
  local scratch=$1 policy=/usr/sbin/policy-rc.d runner
  for dir in /usr/sbin /etc/sudoers.d /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d \
    /etc/rc5.d /etc/rc6.d /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled; do
    [ -d "$dir" ] || continue
    mkdir -p "$scratch/copies$dir"
    cp -a "$dir/." "$scratch/copies$dir/"
    mount --bind "$scratch/copies$dir" "$dir" || { fail "cannot set up the namespace at $dir"; return; }
  done
  rm -f "$policy"  # the machine's own (a container's) is not what is checked here
  printf 'nobody ALL=(root) NOPASSWD: ALL\n' >/etc/sudoers.d/tovali-setup-check
  chmod 440 /etc/sudoers.d/tovali-setup-check
  mkdir -p "$scratch/repo/scripts/setup.d" "$scratch/bin" "$scratch/state"
  cp "$here/../../scripts/ensure-deps.sh" "$scratch/repo/scripts/"
  cp "$here/../../scripts/setup.d/"*.sh "$scratch/repo/scripts/setup.d/"
  local state=$scratch/state
  {
    echo '#!/bin/sh'
    echo '# vsftpd is missing until the stand-in apt-get has installed it; every other answer is dpkg'"'"'s.'
    echo 'for a in "$@"; do'
    echo '  if [ "$a" = vsftpd ]; then'
    echo "    [ -e $state/vsftpd-installed ] || exit 1"
    echo "    printf 'install ok installed'; exit 0"
    echo '  fi'
    echo 'done'
    echo "exec $scratch/bin/dpkg-query.real \"\$@\""
  } >"$scratch/bin/dpkg-query"
  cp /usr/bin/dpkg-query "$scratch/bin/dpkg-query.real"
  {
    echo '#!/bin/sh'
    echo '[ "$1" = install ] || exit 0'
    echo "if [ -x $policy ]; then $policy vsftpd start; echo \$? >$state/policy-answer; fi"
    echo "if [ -e $state/stop-here ]; then touch $state/apt-waiting; exec sleep 60; fi"
    echo '# What vsftpd'"'"'s maintainer scripts do: enabled at boot.'
    echo 'if [ -f /etc/init.d/vsftpd ]; then update-rc.d vsftpd defaults >/dev/null 2>&1; update-rc.d vsftpd enable >/dev/null 2>&1; fi'
    echo 'if [ -f /lib/systemd/system/vsftpd.service ]; then deb-systemd-helper enable vsftpd.service >/dev/null 2>&1; fi'
    echo "touch $state/vsftpd-installed"
  } >"$scratch/bin/apt-get"
  chmod a+rx "$scratch"
  chmod -R a+rX "$scratch/repo"
  chmod 755 "$scratch/bin" "$scratch/bin/dpkg-query" "$scratch/bin/apt-get"
  # In this namespace every apt-get is the stand-in, whatever PATH sudo gives.
  for tool in apt-get dpkg-query; do
    mount --bind "$scratch/bin/$tool" "/usr/bin/$tool" || { fail "cannot stand in for $tool"; return; }
  done
  chmod 777 "$state"
  local run=(setsid runuser -u nobody -- env PATH=/usr/bin:/bin HOME=/nonexistent
    timeout 120 bash "$scratch/repo/scripts/ensure-deps.sh" test)
  boot_enabled() {
    compgen -G "/etc/rc[2-5].d/S*vsftpd" >/dev/null || [ -e /etc/systemd/system/multi-user.target.wants/vsftpd.service ]
  }

  "${run[@]}" >"$state/out" 2>&1 || fail "ensure-deps.sh through sudo failed: $(cat "$state/out")"
  [ -e "$state/vsftpd-installed" ] || fail "ensure-deps.sh through sudo did not install vsftpd: $(cat "$state/out")"
  [ "$(cat "$state/policy-answer" 2>/dev/null)" = 101 ] || fail "no policy-rc.d kept services from starting during apt"
  [ ! -e "$policy" ] || fail "ensure-deps.sh through sudo left $policy"
  ! boot_enabled || fail "ensure-deps.sh through sudo left the system's vsftpd enabled at boot"

  rm -f "$state/vsftpd-installed" "$state/policy-answer"
  touch "$state/stop-here"
  # In the background, setsid makes the run a process group of its own, numbered $!.
  "${run[@]}" >"$state/out" 2>&1 &
  runner=$!
  for _ in $(seq 1 300); do
    [ -e "$state/apt-waiting" ] && break
    sleep 0.1
  done
  [ -e "$state/apt-waiting" ] || fail "the stand-in apt-get was never reached: $(cat "$state/out")"
  [ -e "$policy" ] || fail "no policy-rc.d while apt ran"
  # Stopped as a closed terminal or a kill stops it: every process of the run.
  kill -TERM -- -"$runner" 2>/dev/null
  wait "$runner" 2>/dev/null
  [ ! -e "$policy" ] || fail "ensure-deps.sh stopped in the middle of apt left $policy"
  ! boot_enabled || fail "ensure-deps.sh stopped in the middle left the system's vsftpd enabled at boot"
  [ "$failures" -eq 0 ] && echo "ensure-deps.sh through sudo left no policy-rc.d and no FTP service enabled at boot."
}

if [ "${1:-}" = --through-sudo ]; then
  through_sudo "$2"
  exit $((failures > 0))
fi
if command -v sudo >/dev/null && command -v unshare >/dev/null && command -v runuser >/dev/null; then
  scratch=$(mktemp -d)
  timeout 300 unshare --mount --propagation private bash "$0" --through-sudo "$scratch" || failures=$((failures + 1))
  rm -rf "$scratch"
else
  echo "Not checked: ensure-deps.sh through sudo (needs sudo, unshare and runuser)"
fi

for link in /etc/systemd/system/*.wants/* /etc/rc[2-5].d/S*; do
  [ -e "$link" ] || [ -L "$link" ] || continue
  case ${link##*/} in *ftp*) fail "an FTP service is enabled at boot: $link" ;; esac
done
# Port 21 (0015) in state LISTEN (0A), IPv4 or IPv6.
if awk 'FNR > 1 && $2 ~ /:0015$/ && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
  fail "something listens on port 21"
fi

account_file=/var/lib/tovali-test/ftp-account
[ -s "$account_file" ] || fail "no account file $account_file (run scripts/ensure-deps.sh test)"
[ ! -e /var/lib/tovali-test/ftp-test-user ] || fail "the account file of an earlier set-up is still there"
[ "$(stat -c %a "$account_file" 2>/dev/null)" = 600 ] || fail "$account_file is not 0600"
user=$(sed -n 's/^user=//p' "$account_file" 2>/dev/null)
# Every account the set-up made, and the one the tests use.
accounts=$( (getent passwd | awk -F: '$5 == "Tovali FTP tests" { print $1 }'; echo "$user") | sort -u)
for name in $accounts; do
  [ -n "$name" ] || continue
  entry=$(getent passwd "$name") || { fail "account $name does not exist"; continue; }
  shell=$(cut -d: -f7 <<<"$entry")
  case $shell in
    /usr/sbin/nologin | /sbin/nologin | /bin/false | /usr/bin/false) ;;
    *) fail "account $name has the login shell $shell" ;;
  esac
  ! grep -qxF "$shell" /etc/shells || fail "the shell of $name is listed in /etc/shells"
  password=$(getent shadow "$name" | cut -d: -f2)
  case $password in
    '*' | '!'*) ;;
    *) fail "account $name has a system password" ;;
  esac
done
pam=/etc/pam.d/tovali-ftp-test
[ -f "$pam" ] || fail "no PAM service $pam"
if grep -Eq '^[^#]*(@include|pam_unix|common-)' "$pam" 2>/dev/null; then
  fail "$pam checks system passwords"
fi
grep -q '^pam_service_name=tovali-ftp-test$' "$(dirname "$0")/../fixtures/vsftpd.conf.in" ||
  fail "the tests' vsftpd does not use the PAM service tovali-ftp-test"

[ "$failures" -eq 0 ] && echo "The test set-up left no FTP service and no account with a login shell."
exit $((failures > 0))
