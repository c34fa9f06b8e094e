#!/usr/bin/env bash
# Long fuzzing outside CI: runs one target of a MOVERDECK_FUZZ build at the lowest priority
# until its runs together have used CPU_SECONDS of CPU time, then interrupts it (libFuzzer
# prints its final statistics). Runs may be stopped and started again: the CPU time already
# spent is kept in BUILD_DIR/fuzz-work/TARGET/cpu.total and the corpus grown in
# BUILD_DIR/fuzz-work/TARGET/corpus, so several short runs add up to one long one.
#   fuzz/fuzz_for_cpu_time.sh BUILD_DIR TARGET [CPU_SECONDS]   (default 3600: one CPU-hour)
# Ctrl-C, or SIGTERM from elsewhere, ends a run early with its time counted (a shell that
# starts the script in the background makes it ignore SIGINT: use SIGTERM there).
# Each run's log is BUILD_DIR/fuzz-work/TARGET/run.N.log; findings go to .../artifacts. The
# time-out per input is long because a run may be stopped (SIGSTOP) while a benchmark needs a
# quiet machine: a stopped input must not be reported as a hang.
set -uo pipefail

build_dir=$1
target=$2
budget=${3:-3600}
here=$(cd "$(dirname "$0")" && pwd)
exe="$build_dir/fuzz/fuzz_$target"
work="$build_dir/fuzz-work/$target"
[[ -x $exe ]] || { echo "no fuzz target $exe (make fuzz builds them)" >&2; exit 2; }
mkdir -p "$work/corpus" "$work/artifacts"

spent=$(cat "$work/cpu.total" 2>/dev/null || echo 0)
left=$((budget - spent))
if ((left <= 0)); then
  echo "$target: $spent s of CPU time spent already"
  exit 0
fi
runs=$(find "$work" -maxdepth 1 -name 'run.*.log' | wc -l)
log="$work/run.$((runs + 1)).log"

args=(-max_total_time=1000000 -print_final_stats=1 -timeout=1200 -max_len=8192
      -artifact_prefix="$work/artifacts/")
[[ -f "$here/$target/$target.dict" ]] && args+=(-dict="$here/$target/$target.dict")
nice -n 19 "$exe" "${args[@]}" "$work/corpus" "$here/$target/corpus" >"$log" 2>&1 &
pid=$!
trap 'kill -INT $pid 2>/dev/null' INT TERM

ticks=$(getconf CLK_TCK)
cpu=0
while kill -0 "$pid" 2>/dev/null; do
  sleep 15
  read -r user system < <(awk '{print $14, $15}' "/proc/$pid/stat" 2>/dev/null) || break
  cpu=$(((user + system) / ticks))
  if ((cpu >= left)); then
    kill -INT "$pid"
    break
  fi
done
wait "$pid"
rc=$?
echo $((spent + cpu)) >"$work/cpu.total"
# libFuzzer exits 72 when interrupted: the run ended as planned.
result=ok
((rc != 0 && rc != 72)) && result="FINDING (exit $rc), see $log"
echo "$target: run of $cpu s CPU, $((spent + cpu)) s in all; $result"
[[ $result == ok ]]
