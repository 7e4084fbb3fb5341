#!/usr/bin/env bash
# Runs a test program on the current display with the openbox window manager, as a desktop
# would have one; the program is told so by TOVALI_TEST_WM=openbox. Exit 77 (skipped) when
# openbox is missing or another window manager already runs.
#   tests/app/under-openbox.sh PROGRAM [ARGS...]
set -uo pipefail
command -v openbox >/dev/null || { echo "openbox is not installed"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
# openbox starts the program once it manages the display, and is asked to leave when the program ends.
printf '%q ' "$@" >"$state/cmd"
cat >"$state/run.sh" <<RUN
#!/usr/bin/env bash
TOVALI_TEST_WM=openbox bash -c "\$(cat '$state/cmd')" >'$state/out' 2>&1
echo \$? >'$state/rc'
openbox --exit
RUN
chmod +x "$state/run.sh"
timeout 600 openbox --sm-disable --startup "$state/run.sh" >"$state/openbox.log" 2>&1
status=$?
cat "$state/out" 2>/dev/null
if [ ! -s "$state/rc" ]; then
  echo "openbox ended ($status) before the program did:"; cat "$state/openbox.log"
  grep -q "another window manager" "$state/openbox.log" && exit 77
  exit 1
fi
exit "$(cat "$state/rc")"
