#!/usr/bin/env bash
# Installs the Debian packages that are missing, in one line of what it installs first.
#   scripts/ensure-deps.sh run    what the program and its demo need
#   scripts/ensure-deps.sh test   that, and the test-only packages; then the test set-up hooks
# No service the packages bring is started or enabled at boot: invoke-rc.d is told to start
# nothing while apt runs, and vsftpd (the tests start their own on loopback) is disabled.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-test}

run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-webengine-dev libgl-dev
  libsqlcipher-dev libssl-dev libgumbo-dev
  python3 python3-pyftpdlib curl xvfb xauth fonts-wqy-microhei
  qt6-translations-l10n locales
)
test_packages=(
  sqlcipher vsftpd db-util python3-openssl openssl openbox strace sudo
  mutter x11-utils weston xwayland qt6-wayland xdotool at-spi2-core python3-pyatspi python3-dbus dbus
  clang libclang-rt-14-dev ccache
  dpkg-dev desktop-file-utils appstream
)
packages=("${run_packages[@]}")
case "$mode" in
  run) ;;
  test) packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
policy=/usr/sbin/policy-rc.d
own_policy=""
# Whatever ends this script (an error, Ctrl-C, a closed terminal), the policy written for one apt
# run goes with it (left behind, it would keep apt from starting or restarting any service,
# security updates included), and a vsftpd installed here is off at boot, whoever runs it.
installing_vsftpd=""
finish_setup() {
  # An interrupted run may have configured vsftpd already: it is kept off at boot all the same.
  if [ -n "$installing_vsftpd" ] && dpkg-query -W -f='${Status}' vsftpd 2>/dev/null | grep -q 'install ok installed'; then
    disable_system_vsftpd
    installing_vsftpd=""
  fi
  if [ -n "$own_policy" ]; then
    $SUDO rm -f "$policy" || echo "Could not remove $policy: remove it by hand (sudo rm $policy)" >&2
    own_policy=""
  fi
}
trap finish_setup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The system's own vsftpd stays off at boot (the tests start theirs on loopback).
disable_system_vsftpd() {
  # Full paths: a user's PATH need not hold /usr/sbin.
  if [ -f /etc/init.d/vsftpd ] && [ -x /usr/sbin/update-rc.d ]; then
    $SUDO /usr/sbin/update-rc.d vsftpd disable >/dev/null 2>&1 || true
  fi
  if [ -x /usr/bin/deb-systemd-helper ]; then
    $SUDO /usr/bin/deb-systemd-helper disable vsftpd.service >/dev/null 2>&1 || true
  fi
  $SUDO rm -f /etc/systemd/system/multi-user.target.wants/vsftpd.service
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now vsftpd.service >/dev/null 2>&1 || true
  fi
  $SUDO mkdir -p /var/lib/tovali-test
  $SUDO touch /var/lib/tovali-test/vsftpd-installed-for-tests
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing with apt (needs root): ${missing[*]}"
  apt_get=$(command -v apt-get)
  ! printf '%s\n' "${missing[@]}" | grep -qx vsftpd || installing_vsftpd=yes
  # policy-rc.d exit code 101: no service may start during this installation.
  if [ ! -e "$policy" ]; then
    own_policy=yes
    printf '#!/bin/sh\n# Written by the Tovali set-up for one apt run.\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
  fi
  status=0
  {
    $SUDO "$apt_get" update -qq &&
      $SUDO env DEBIAN_FRONTEND=noninteractive "$apt_get" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  } || status=$?
  finish_setup
  [ "$status" -eq 0 ] || exit "$status"
fi

[ "$mode" = test ] || exit 0
for hook in scripts/setup.d/*.sh; do
  [ -e "$hook" ] || continue
  bash "$hook"
done
