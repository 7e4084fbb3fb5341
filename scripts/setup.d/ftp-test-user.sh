#!/usr/bin/env bash
# Local account that the vsftpd end-to-end tests and benches log in as.
# Its password is random, made once, and kept in a root-only file that the test
# fixture reads; it is never printed. Quiet and quick when everything is in place.
set -euo pipefail

user=tovaliftp
shell=/bin/sh
home=/var/lib/$user
state_dir=/var/lib/tovali-test
account_file=$state_dir/ftp-test-user

# vsftpd logs local users in only when run as root; without root the tests skip.
[ "$(id -u)" -eq 0 ] || exit 0
command -v useradd >/dev/null || exit 0

# pam_shells: the account's shell must be listed.
grep -qxF "$shell" /etc/shells || echo "$shell" >>/etc/shells
# pam_listfile denies every name in /etc/ftpusers.
if [ -f /etc/ftpusers ] && grep -qxF "$user" /etc/ftpusers; then
  sed -i "/^${user}\$/d" /etc/ftpusers
fi

if ! getent passwd "$user" >/dev/null; then
  useradd --system --no-create-home --home-dir "$home" --shell "$shell" \
    --comment "Tovali FTP tests" "$user"
  rm -f "$account_file"
else
  # vsftpd changes into the home folder before local_root: it must exist.
  [ "$(getent passwd "$user" | cut -d: -f6)" = "$home" ] || usermod --home "$home" "$user"
  [ "$(getent passwd "$user" | cut -d: -f7)" = "$shell" ] || usermod --shell "$shell" "$user"
fi
if [ ! -d "$home" ]; then
  install -d -m 755 -o "$user" -g "$(id -gn "$user")" "$home"
fi

if [ ! -s "$account_file" ]; then
  password=$(head -c 18 /dev/urandom | base64 | tr -d '+/=')
  printf '%s:%s\n' "$user" "$password" | chpasswd
  (
    umask 077
    mkdir -p "$state_dir"
    printf 'user=%s\npassword=%s\n' "$user" "$password" >"$account_file.tmp"
    mv "$account_file.tmp" "$account_file"
  )
fi
