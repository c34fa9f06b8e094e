#!/usr/bin/env bash
# Runs libFuzzer targets of a MOVERDECK_FUZZ build for a fixed time each, one after another.
# Usage: run_fuzzers.sh BUILD_DIR SECONDS [TARGET...]   (targets: directories of fuzz/)
# Each run starts from the target's corpus in the repository plus what earlier runs found
# (kept in BUILD_DIR/fuzz-work/TARGET/corpus; the repository's corpus is never written). Prints
# executions and coverage per target; exits 1 when any target found something, its input then
# lies in BUILD_DIR/fuzz-work/TARGET/artifacts.
set -uo pipefail

build_dir=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
if (($# > 0)); then
  targets=("$@")
else
  targets=()
  for d in "$here"/*/; do
    [[ -d "$d/corpus" ]] && targets+=("$(basename "$d")")
  done
fi

failed=()
printf '%-15s %12s %10s %8s %8s %7s  %s\n' target executions exec/s cov ft corpus result
for t in "${targets[@]}"; do
  exe="$build_dir/fuzz/fuzz_$t"
  work="$build_dir/fuzz-work/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [[ ! -x "$exe" ]]; then
    echo "no fuzz target $exe" >&2
    failed+=("$t")
    continue
  fi
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=25 -max_len=8192
        -artifact_prefix="$work/artifacts/")
  [[ -f "$here/$t/$t.dict" ]] && args+=(-dict="$here/$t/$t.dict")
  "$exe" "${args[@]}" "$work/corpus" "$here/$t/corpus" >"$work/log" 2>&1
  rc=$?
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/log" | tail -n 1)
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$work/log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$work/log" | tail -n 1)
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.*corp: ([0-9]+).*/\1/p' <<<"$last")
  result=ok
  if ((rc != 0)); then
    result="FINDING (exit $rc)"
    failed+=("$t")
  fi
  printf '%-15s %12s %10s %8s %8s %7s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
    "${corp:-?}" "$result"
  if ((rc != 0)); then
    grep -E 'ERROR: |property broken|runtime error|Assertion|Test unit written' "$work/log" | head -n 20 |
      sed 's/^/    /'
    echo "    log: $work/log"
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzzing found something in: ${failed[*]}" >&2
  exit 1
fi
