#!/usr/bin/env bash
# The window tests run with LANG=zh_CN.UTF-8: the C library's locale for it is generated once.
set -euo pipefail
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' && exit 0
command -v locale-gen >/dev/null || { echo "locales is not installed: zh_CN.UTF-8 not generated" >&2; exit 0; }
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if ! grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
  echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
fi
$SUDO locale-gen >/dev/null
