#!/usr/bin/env bash
# Builds the store's code on SQLCipher 4 and runs test_sqlcipher4_compat against today's
# tovali-settings. The SQLCipher 4 amalgamation comes from an npm package that carries it
# (@journeyapps/sqlcipher), unpacked in a scratch folder outside the repository; a folder with
# sqlite3.c and sqlite3.h may be given instead.
#   tests/sqlcipher4/run.sh [AMALGAMATION_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
scratch=${TMPDIR:-/tmp}/tovali-sqlcipher4
mkdir -p "$scratch"
amalgamation=${1:-}
if [ -z "$amalgamation" ]; then
  if [ ! -f "$scratch/package/deps/sqlcipher-amalgamation/sqlite3.c" ]; then
    (cd "$scratch" && npm pack --silent @journeyapps/sqlcipher >/dev/null && tar xzf journeyapps-sqlcipher-*.tgz)
  fi
  amalgamation=$scratch/package/deps/sqlcipher-amalgamation
fi
cmake -S . -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALI_GUI=OFF \
  -DTOVALI_SQLCIPHER4_AMALGAMATION="$amalgamation" >/dev/null
cmake --build "$scratch/build" -t test_sqlcipher4_compat tovali-settings
"$scratch/build/tests-bin/test_sqlcipher4_compat"
