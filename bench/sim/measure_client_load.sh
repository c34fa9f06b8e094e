#!/usr/bin/env bash
# The real client under 12,000 symbols from the stand-in service: a still market, 2,000 and
# 10,000 row updates a second, over WebSocket and over QUIC, each for 30 s of steady state
# (after 8 s of warm-up). Builds the benchmark in the release tree of `make bench` first.
#   bench/sim/measure_client_load.sh [BENCHMARK_OPTIONS...]    e.g. --benchmark_filter=ws/
# Environment:
#   MOVERDECK_LOAD_CLIENTS="new=build-release/moverdeck,old=/path/to/older/moverdeck"
#       the client builds to run side by side against the one service (default: the
#       moverdeck of the release tree); each gets its own counters, the first also the latency
#   MOVERDECK_LOAD_SECONDS=10, MOVERDECK_LOAD_WARMUP_SECONDS=3   a shorter run
#   RELEASE_DIR (build-release in the source tree), JOBS (build jobs, all cores)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
release_dir=${RELEASE_DIR:-$src/build-release}
make -s -C "$src" RELEASE_DIR="$release_dir" configure-release
cmake --build "$release_dir" -j "${JOBS:-$(nproc)}" --target client_load >/dev/null
exec "$release_dir/bench/sim/client_load" --benchmark_counters_tabular=true "$@"
