#!/usr/bin/env bash
# `make bench` from this tree: the release tree it configures (no tests, no assertions) builds
# every benchmark, and each one starts and lists its cases.
#   check_bench_builds.sh SOURCE_DIR RELEASE_DIR
set -euo pipefail
src=$1
dir=$2
make -s -C "$src" RELEASE_DIR="$dir" configure-release
cmake --build "$dir" -j "$(nproc)" >"$dir.log" 2>&1 || { tail -n 40 "$dir.log"; echo "FAIL: the release tree does not build"; exit 1; }
count=0
for b in "$dir"/bench/*/bench_*; do
  [[ -x "$b" && -f "$b" ]] || continue
  "$b" --benchmark_list_tests >/dev/null || { echo "FAIL: $b --benchmark_list_tests"; exit 1; }
  count=$((count + 1))
done
((count > 0)) || { echo "FAIL: no benchmark was built in $dir"; exit 1; }
# The client load benchmark is built by `make bench` but not run by it (it takes minutes).
load="$dir/bench/sim/client_load"
[[ -x "$load" ]] || { echo "FAIL: $load was not built"; exit 1; }
"$load" --benchmark_list_tests >/dev/null || { echo "FAIL: $load --benchmark_list_tests"; exit 1; }
echo "$count benchmarks and the client load benchmark built and listed"
