#!/usr/bin/env bash
# What the test set-up (scripts/setup.d) leaves on the machine: no FTP service enabled at boot
# or listening on port 21, and an FTP test account that nothing but the tests' vsftpd accepts.
# Exit 77 (skipped) without root, since the set-up makes its account only then.
set -u
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the set-up runs only as root"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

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
