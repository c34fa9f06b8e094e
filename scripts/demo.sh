#!/usr/bin/env bash
# Runs moverdeck against the stand-in service on loopback, in this terminal. The service is
# stopped when the client quits, on Ctrl-C and on any error: nothing is left running.
#   scripts/demo.sh [BUILD_DIR] [ws|wss|quic] [extra moverdeck-sim options...]
set -euo pipefail

build_dir=${1:-build}
protocol=${2:-ws}
shift $(( $# > 2 ? 2 : $# ))

sim="$build_dir/moverdeck-sim"
client="$build_dir/moverdeck"
for program in "$sim" "$client"; do
  [[ -x "$program" ]] || { echo "demo: $program is missing; build first (make build)" >&2; exit 1; }
done
case "$protocol" in ws|wss|quic) ;; *) echo "demo: PROTOCOL must be ws, wss or quic" >&2; exit 2 ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/moverdeck-demo.XXXXXX")
sim_pid=
stop_service() {
  if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Free ports chosen by the service; its output (one line per listener) tells which.
"$sim" --ws-port 0 --wss-port 0 --quic-port 0 "$@" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -qx ready "$work/sim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; echo "demo: the service did not start" >&2; exit 1; }
  sleep 0.1
done
grep -qx ready "$work/sim.out" || { echo "demo: the service did not get ready" >&2; exit 1; }

ca=$(sed -n 's/^SSL_CERT_FILE=//p' "$work/sim.out")
ws_url=$(grep -m1 '^ws://' "$work/sim.out" || true)
wss_url=$(grep -m1 '^wss://' "$work/sim.out" || true)
quic_url=$(grep -m1 '^quic://' "$work/sim.out" || true)

case "$protocol" in
  ws) args=(--url "$ws_url") ;;
  wss) args=(--url "$wss_url") ;;
  quic)
    [[ -n "$quic_url" ]] || { cat "$work/sim.err" >&2; echo "demo: this build serves no QUIC" >&2; exit 1; }
    args=(--protocol quic --quic-url "$quic_url") ;;
esac

# The client trusts the throw-away CA of this run (wss and QUIC), and only for this run.
status=0
SSL_CERT_FILE="$ca" "$client" "${args[@]}" || status=$?
exit "$status"
