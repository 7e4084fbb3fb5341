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
  libsqlcipher-dev libssl-dev
  python3 python3-pyftpdlib curl xvfb xauth fonts-wqy-microhei
)
test_packages=(
  sqlcipher vsftpd db-util python3-openssl openssl openbox mutter x11-utils weston qt6-wayland
  clang libclang-rt-14-dev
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
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing with apt (needs root): ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  # policy-rc.d exit code 101: no service may start during this installation.
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Written by the Tovali set-up for one apt run.\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=yes
  fi
  status=0
  {
    $SUDO apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  } || status=$?
  [ -z "$own_policy" ] || $SUDO rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
  if printf '%s\n' "${missing[@]}" | grep -qx vsftpd; then
    $SUDO mkdir -p /var/lib/tovali-test
    $SUDO touch /var/lib/tovali-test/vsftpd-installed-for-tests
  fi
fi

[ "$mode" = test ] || exit 0
for hook in scripts/setup.d/*.sh; do
  [ -e "$hook" ] || continue
  bash "$hook"
done
