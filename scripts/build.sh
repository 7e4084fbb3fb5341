#!/usr/bin/env bash
# Configures (once) and builds the tree given as $1 (default: build) with extra CMake flags.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
# Configure every time: folders that appear (a new tool, a new test subject) are picked up.
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
else
  cmake -S . -B "$dir" "$@" >/dev/null
fi
if ! cmake --build "$dir" -j"$(nproc)"; then
  # A header added to a globbed folder can leave moc's file lists stale; regenerate them once.
  echo "Build failed; regenerating moc output and retrying once."
  find "$dir" -type d -name '*_autogen' -prune -exec rm -rf {} +
  cmake -S . -B "$dir" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
fi
