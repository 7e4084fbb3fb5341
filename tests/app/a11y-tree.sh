#!/usr/bin/env bash
# Runs a test program on a session bus of its own with the accessibility (AT-SPI) bus and
# assistive technology on; the program is told where the tree reader a11y-tree.py is by
# TOVALI_ATSPI_READER. Exit 77 (skipped) when AT-SPI or a display is missing.
#   tests/app/a11y-tree.sh PROGRAM [ARGS...]
set -uo pipefail
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] && command -v dbus-run-session >/dev/null && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null \
  || { echo "at-spi2-core, dbus or python3-pyatspi is not installed"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
export TOVALI_ATSPI_READER="$here/a11y-tree.py"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# The bus launcher ends with the session bus; the program's status is the run's.
exec dbus-run-session -- bash -c '"$0" --launch-immediately >/dev/null 2>&1 & exec "$@"' "$launcher" "$@"
