#!/usr/bin/env bash
# One settings read and one settings write in milliseconds (medians), before and after the
# store derives its key once per process: "passphrase per open" is every open deriving the key
# (SQLCipher's 64000 rounds), "cached key" is the store as the window uses it.
#   bench/store.sh [--runs 20]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=20
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/store.sh [--runs N]" >&2; exit 2 ;;
  esac
done
[ -f build/build.ninja ] || { echo "store.sh: build first (scripts/build.sh build)" >&2; exit 1; }
cmake --build build -t store_bench >/dev/null
build/tests-bin/store_bench "$runs"
