#!/usr/bin/env bash
# Runs a test program on the current display under a window manager, as a desktop would have
# one; the program is told which by TOVALI_TEST_WM. Exit 77 (skipped) when that window manager
# is missing or another one already runs.
#   tests/app/under-wm.sh openbox|mutter|PATH-TO-refusing-wm PROGRAM [ARGS...]
# mutter runs as GNOME runs it on X11 (--x11 --replace, on a session bus of its own); the
# refusing window manager is the small test helper that never grants a move.
set -uo pipefail
wm=${1:?window manager}; shift
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }
here=$(dirname "$0")
[ "$wm" = openbox ] && exec "$here/under-openbox.sh" "$@"

managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
case "$wm" in
  mutter)
    command -v mutter >/dev/null && command -v dbus-run-session >/dev/null || { echo "mutter is not installed"; exit 77; }
    command -v xprop >/dev/null || { echo "xprop is not installed"; exit 77; }
    managed && { echo "another window manager runs"; exit 77; }
    name=mutter ;;
  *)
    [ -x "$wm" ] || { echo "no window manager $wm"; exit 77; }
    name=refusing ;;
esac

# The X server resets when its last client leaves (the window manager of the run before): wait
# until it takes connections again.
if command -v xprop >/dev/null; then
  for _ in $(seq 1 50); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
fi

state=$(mktemp -d)
wm_pid=""
finish() {
  # The window manager and whatever it started (mutter's session bus) end with the run.
  if [ -n "$wm_pid" ]; then
    kill -- "-$wm_pid" 2>/dev/null
    # Gone before the next run starts its own.
    for _ in $(seq 1 50); do kill -0 -- "-$wm_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$state"
}
trap finish EXIT
if [ "$name" = mutter ]; then
  XDG_RUNTIME_DIR=$state setsid dbus-run-session -- mutter --x11 --replace >"$state/wm.log" 2>&1 &
else
  setsid "$wm" >"$state/wm.log" 2>&1 &
fi
wm_pid=$!
for _ in $(seq 1 300); do
  if [ "$name" = mutter ]; then managed && break; else grep -q '^ready' "$state/wm.log" && break; fi
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$wm_pid" 2>/dev/null; then
  echo "$name ended before the program started:"; cat "$state/wm.log"
  grep -q "another window manager" "$state/wm.log" && exit 77
  exit 1
fi
TOVALI_TEST_WM=$name "$@"
