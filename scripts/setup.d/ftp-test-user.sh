#!/usr/bin/env bash
# Local account that the vsftpd end-to-end tests and benches log in as, and the system's own
# vsftpd service kept off (the tests start vsftpd themselves, on loopback).
# The account has no login shell and no password in /etc/shadow: only the PAM service
# tovali-ftp-test, which nothing but the tests' vsftpd uses, accepts it, against a password
# file of its own. The password is random, made once, kept in root-only files, never printed.
# Quiet and quick when everything is in place.
set -euo pipefail

user=tovaliftp
shell=/usr/sbin/nologin
home=/var/lib/$user
state_dir=/var/lib/tovali-test
account_file=$state_dir/ftp-account
# Named the account of an earlier set-up, which logged in through the system's password.
legacy_account_file=$state_dir/ftp-test-user
password_db=$state_dir/ftp-users
pam_service=/etc/pam.d/tovali-ftp-test

# vsftpd logs local users in only when run as root; without root the tests skip.
[ "$(id -u)" -eq 0 ] || exit 0
command -v useradd >/dev/null || exit 0
mkdir -p -m 700 "$state_dir"
rm -f "$legacy_account_file"

if ! getent passwd "$user" >/dev/null; then
  useradd --system --no-create-home --home-dir "$home" --shell "$shell" \
    --comment "Tovali FTP tests" "$user"
  rm -f "$account_file"
else
  # An account from an earlier set-up had a login shell, a password, and vsftpd came enabled.
  if [ "$(getent passwd "$user" | cut -d: -f7)" != "$shell" ]; then
    usermod --shell "$shell" "$user"
    [ ! -f /usr/sbin/vsftpd ] || touch "$state_dir/vsftpd-installed-for-tests"
  fi
  # vsftpd changes into the home folder before local_root: it must exist.
  [ "$(getent passwd "$user" | cut -d: -f6)" = "$home" ] || usermod --home "$home" "$user"
fi
# No password any other service could check.
[ "$(getent shadow "$user" | cut -d: -f2)" = "*" ] || usermod --password '*' "$user"
if [ ! -d "$home" ]; then
  install -d -m 755 -o "$user" -g "$(id -gn "$user")" "$home"
fi

if [ ! -s "$account_file" ] || [ ! -s "$password_db.db" ]; then
  password=$(head -c 18 /dev/urandom | base64 | tr -d '+/=')
  (
    umask 077
    printf '%s\n%s\n' "$user" "$password" | db_load -T -t hash "$password_db.db.tmp"
    mv "$password_db.db.tmp" "$password_db.db"
    printf 'user=%s\npassword=%s\n' "$user" "$password" >"$account_file.tmp"
    mv "$account_file.tmp" "$account_file"
  )
fi

if [ ! -f "$pam_service" ]; then
  cat >"$pam_service" <<PAM
# Used only by the Tovali tests' vsftpd (pam_service_name in tests/fixtures/vsftpd.conf.in):
# the test account against its own password file; no shell, no system password involved.
auth    required pam_userdb.so db=$password_db crypt=none
account required pam_userdb.so db=$password_db
PAM
fi

# The system's vsftpd, when installed for these tests, stays stopped and off at boot.
if [ -f "$state_dir/vsftpd-installed-for-tests" ] && [ -f /etc/init.d/vsftpd ]; then
  if compgen -G "/etc/rc[2-5].d/S*vsftpd" >/dev/null; then
    update-rc.d vsftpd disable >/dev/null 2>&1 || true
  fi
  if [ -e /etc/systemd/system/multi-user.target.wants/vsftpd.service ]; then
    if command -v deb-systemd-helper >/dev/null; then
      deb-systemd-helper disable vsftpd.service >/dev/null 2>&1 || true
    fi
    rm -f /etc/systemd/system/multi-user.target.wants/vsftpd.service
  fi
fi
