#!/usr/bin/env bash
# Runs a test program as an X client of weston's X bridge (Xwayland), weston itself headless:
# weston maps X windows there but does not follow their own moves. TOVALI_TEST_WM=weston.
# Exit 77 (skipped) when weston or Xwayland is missing, or display :0 (which weston's Xwayland
# always takes) is in use.
#   tests/app/under-weston.sh PROGRAM [ARGS...]
set -uo pipefail
command -v weston >/dev/null && command -v Xwayland >/dev/null || { echo "weston or Xwayland is not installed"; exit 77; }
[ -e /tmp/.X11-unix/X0 ] && { echo "display :0 is in use"; exit 77; }
state=$(mktemp -d)
chmod 700 "$state"
weston_pid=""
finish() {
  [ -z "$weston_pid" ] || kill "$weston_pid" 2>/dev/null
  [ -z "$weston_pid" ] || wait "$weston_pid" 2>/dev/null
  rm -rf "$state"
}
trap finish EXIT
XDG_RUNTIME_DIR=$state weston --backend=headless-backend.so --use-pixman --width=1280 --height=1024 \
  --socket=wl-test --xwayland >"$state/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do
  [ -e /tmp/.X11-unix/X0 ] && DISPLAY=:0 xdotool getdisplaygeometry >/dev/null 2>&1 && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
if ! DISPLAY=:0 xdotool getdisplaygeometry >/dev/null 2>&1; then
  echo "weston's Xwayland did not start:"; cat "$state/weston.log"; exit 1
fi
DISPLAY=:0 QT_QPA_PLATFORM=xcb TOVALI_TEST_WM=weston "$@"
