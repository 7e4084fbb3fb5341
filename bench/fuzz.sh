#!/usr/bin/env bash
# Runs each libFuzzer target for a given time, one after the other, and prints what it did:
# executions, executions per second, coverage (cov: and ft: of the final stats line),
# corpus size and findings. Builds build-fuzz with clang first (only the fuzz targets).
# The grown corpus and any finding stay in build-fuzz/fuzz-work/<target>/ (not committed):
# copy a finding into fuzz/regressions/<target>/ once its fault is fixed.
# Exits non-zero only when it cannot run; findings are figures, printed with their files.
#
# Usage: bench/fuzz.sh [--seconds 600] [target...]
# Targets: ftp_reply_reader ftp_reply_fields ftp_listing service_reply deployment_file reply_page log_line (default: all).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

all_targets=(ftp_reply_reader ftp_reply_fields ftp_listing service_reply deployment_file reply_page log_line)
seconds=600
targets=()

usage() {
  sed -n 's/^# Usage: //p; s/^# Targets: /Targets: /p' "${BASH_SOURCE[0]}"
  exit "${1:-0}"
}

while [ $# -gt 0 ]; do
  case $1 in
    --seconds)
      if ! [[ ${2-} =~ ^[1-9][0-9]*$ ]]; then
        echo "--seconds wants a positive whole number, not '${2-}'" >&2
        exit 2
      fi
      seconds=$2
      shift 2
      ;;
    -h | --help) usage 0 ;;
    -*) echo "unknown option: $1" >&2; usage 2 >&2 ;;
    *)
      if [[ " ${all_targets[*]} " != *" $1 "* ]]; then
        echo "unknown target: $1" >&2
        usage 2 >&2
      fi
      targets+=("$1")
      shift
      ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

root=$PWD
build="build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVALI_FUZZ=ON -DTOVALI_GUI=OFF -DTOVALI_WERROR=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

work_root=$root/$build/fuzz-work
results=()
for target in "${targets[@]}"; do
  work=$work_root/$target
  mkdir -p "$work/corpus" "$work/findings"
  seeds=("$root/fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && seeds+=("$root/fuzz/regressions/$target")
  echo "== $target: ${seconds} s" >&2
  # -jobs=1 runs the fuzzing in one child whose output goes to fuzz-0.log in the working
  # folder; the first folder given collects the new inputs.
  rm -f "$work/fuzz-0.log"
  # Findings of earlier runs stay where they are; only this run's are counted.
  touch "$work/run-start"
  (cd "$work" && "$root/$build/bin/fuzz_$target" -jobs=1 -workers=1 \
      -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/findings/" corpus "${seeds[@]}") >/dev/null 2>&1 || true
  log=$work/fuzz-0.log
  [ -f "$log" ] || { echo "no log from fuzz_$target" >&2; exit 1; }

  final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  last=$(grep -E '^#[0-9]+' "$log" | grep 'cov:' | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  findings=$(find "$work/findings" -maxdepth 1 -type f -newer "$work/run-start" \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  count=0
  [ -n "$findings" ] && count=$(wc -l <<<"$findings")
  results+=("$(printf '%-18s %8s %12s %9s %6s %7s %12s %8s' "$target" "$seconds" \
    "$(final_stat number_of_executed_units)" "$(final_stat average_exec_per_sec)" "${cov:-?}" "${ft:-?}" \
    "${corp:-?}" "$count")")
  if [ -n "$findings" ]; then
    echo "findings of $target:" >&2
    while read -r finding; do echo "  $finding"; done <<<"$findings" >&2
    grep -m1 -A12 -E 'ERROR: |check failed' "$log" | sed 's/^/  /' >&2 || true
  fi
done

printf '%-18s %8s %12s %9s %6s %7s %12s %8s\n' target seconds executions exec/s cov ft corpus findings
printf '%s\n' "${results[@]}"
echo "(corpus: inputs/bytes kept by libFuzzer; grown corpora and findings in $build/fuzz-work/)"
