#!/usr/bin/env bash
# Start-up of the window beside its floor, with the reference service on loopback:
#   - main() to the first request on display, and the same for a bare program that makes one
#     WebEngine page, loads the same first-request address and reads its first div (the floor);
#   - PSS of the whole process tree (window plus WebEngine's helpers) after start-up, beside the
#     bare program's;
#   - a settings store read and write (bench/store.sh, where it exists).
# Medians over runs; ratios ours / floor.
#   bench/startup.sh [--runs 5]
# Needs a display; without one it runs itself under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/common.sh
. bench/lib/common.sh

runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    *) bench_die "usage: bench/startup.sh [--runs N]" ;;
  esac
done

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --runs "$runs"
fi

[ -x build/bin/tovali-wenku ] && [ -x build/bin/tovali-settings ] && [ -x build/bench-bin/tovali-webengine-floor ] \
  || bench_die "build first (scripts/build.sh build)"
bench_init

# shellcheck source=lib/window_startup.sh
. bench/lib/window_startup.sh
root=$BENCH_SCRATCH/root
startup_world "$root" "$root/bin/tovali.conf" build/bin/tovali-wenku build/bin/tovali-settings
echo "start-up: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
startup_figures "$root" "$runs"
