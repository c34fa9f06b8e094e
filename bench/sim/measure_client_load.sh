#!/usr/bin/env bash
# Client CPU, memory and price-to-screen latency under 12,000 symbols and 2,000 row updates a
# second from the stand-in service, over WebSocket and over QUIC, each for 30 s of steady state
# (after 8 s of warm-up).
#   bench/sim/measure_client_load.sh [BUILD_DIR]
set -euo pipefail
build_dir=${1:-build}
cmake --build "$build_dir" --target bench_sim >/dev/null
exec "$build_dir/bench/sim/bench_sim" --benchmark_counters_tabular=true
