#!/usr/bin/env bash
# Proves the README's two commands on a fresh Debian release: builds a minimal chroot of it
# (debootstrap minbase with make, git and ca-certificates, Debian's standard hosts file), clones
# this repository's HEAD into it, runs `make test`, then a smoke run of `make demo` in a pty
# (tmux): the service starts and the client draws its first frame. Prints CTest's summary and
# that frame. Every run starts from a clean copy of the debootstrap'd tree, so nothing installed
# by an earlier run can help.
#
#   sudo scripts/check-on-debian.sh RELEASE [--demo-first]
#
# RELEASE is a Debian code name (bookworm, trixie, ...). --demo-first runs the demo before
# `make test`, so that its time is clone to screen, package installation and build included.
# MIRROR (default http://deb.debian.org/debian) and WORK (default /var/tmp/moverdeck-debian,
# which keeps the debootstrap'd tree and the logs) can be set in the environment. Compiler
# caching is off inside the chroot (CCACHE_DISABLE=1): the times are those of a first build.
set -euo pipefail

usage() { echo "usage: $0 RELEASE [--demo-first]" >&2; exit 2; }
(($# >= 1)) || usage
release=$1
demo_first=0
[[ "${2:-}" == "--demo-first" ]] && demo_first=1
[[ -n "${2:-}" && $demo_first == 0 ]] && usage
[[ "$release" =~ ^[a-z]+$ ]] || usage

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
mirror=${MIRROR:-http://deb.debian.org/debian}
work=${WORK:-/var/tmp/moverdeck-debian}
base=$work/$release-base
run=$work/$release-run
log=$work/$release-run.log

((EUID == 0)) || { echo "error: debootstrap and chroot need root" >&2; exit 1; }
# The chroot's mounts live in a mount namespace of their own: none of them reaches the host's
# tree (an unmount of a bound /dev would otherwise travel back to the host's /dev/pts), and all
# of them go when the run ends, however it ends.
if [[ -z "${MOVERDECK_CHROOT_NAMESPACE:-}" ]]; then
  exec unshare --mount --propagation private env MOVERDECK_CHROOT_NAMESPACE=1 "$0" "$@"
fi
command -v debootstrap >/dev/null || { echo "error: debootstrap is not installed (apt-get install debootstrap)" >&2; exit 1; }
mkdir -p "$work"

if [[ ! -f "$base/.complete" ]]; then
  echo "debootstrap $release from $mirror into $base"
  rm -rf "$base"
  debootstrap --variant=minbase --include=make,git,ca-certificates "$release" "$base" "$mirror" \
    >"$work/$release-debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/$release-debootstrap.log" >&2; echo "error: debootstrap of $release failed" >&2; exit 1; }
  touch "$base/.complete"
fi

# Processes still running inside the chroot, then its mounts, go when this script ends.
cleanup() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/root" 2>/dev/null)" == "$run" ]] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  sleep 0.5
  for m in dev proc sys; do
    mountpoint -q "$run/$m" && umount -R -l "$run/$m"
  done
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

cleanup
rm -rf "$run"
cp -a "$base" "$run"
rm -f "$run/.complete"

# What a fresh installation has: the release with its updates and security suites, Debian's
# standard hosts file (localhost is ::1 as well as 127.0.0.1), the host's name servers.
cat >"$run/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb http://deb.debian.org/debian-security $release-security main
EOF
cat >"$run/etc/hosts" <<'EOF'
127.0.0.1	localhost
::1		localhost ip6-localhost ip6-loopback
ff02::1		ip6-allnodes
ff02::2		ip6-allrouters
EOF
cp -L /etc/resolv.conf "$run/etc/resolv.conf"
mount -t proc proc "$run/proc"
mount -t sysfs sys "$run/sys"
mount --rbind /dev "$run/dev"

in_chroot() {
  chroot "$run" /usr/bin/env -i HOME=/root TERM=xterm-256color CCACHE_DISABLE=1 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/moverdeck 2>/dev/null || cd /root; $1"
}
: >"$log"

# The demo runs in tmux, which stands for the user's terminal: a new user has a terminal
# already, so with --demo-first it is installed before the clock starts. Otherwise `make test`
# installs it, as it must for its own tests.
if ((demo_first)); then
  in_chroot 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq tmux' >>"$log" 2>&1 ||
    { echo "error: could not install tmux to run the demo in" >&2; exit 1; }
fi

started=$(date +%s)
commit=$(git -C "$repo" rev-parse --short HEAD)
git clone -q --no-hardlinks "$repo" "$run/root/moverdeck"
echo "$release: a fresh chroot in $run, moverdeck $commit; log in $log"

run_tests() {
  local status=0 t0
  t0=$(date +%s)
  in_chroot 'make test' >>"$log" 2>&1 || status=$?
  echo "make test: exit status $status after $(($(date +%s) - t0)) s"
  grep -E 'tests passed|tests failed|\(Failed\)|\(Timeout\)|\(Subprocess aborted\)|\*\*\*Exception' "$log" | tail -n 40
  return "$status"
}

service_running() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/root" 2>/dev/null)" == "$run" && "$(cat "$p/comm" 2>/dev/null)" == moverdeck-sim ]] &&
      return 0
  done
  return 1
}

# `make demo` in a 100x30 tmux pane; the first frame is the first screen showing the tab bar
# with rows under it.
run_demo() {
  local frame="" i
  # The pane is the client's terminal, so nothing may stand between them (a pipe would leave
  # the client without a terminal); what the pane shows is the demo's output.
  in_chroot "tmux -u -f /dev/null new-session -d -s demo -x 100 -y 30 'make demo; sleep 600'"
  for ((i = 0; i < 7200; i++)); do
    frame=$(in_chroot 'tmux capture-pane -p -t demo' 2>/dev/null || true)
    if grep -q '1:Volume' <<<"$frame" && grep -q 'Connected' <<<"$frame"; then break; fi
    frame=""
    sleep 0.5
  done
  if [[ -z "$frame" ]]; then
    echo "make demo: no frame; the pane shows:"
    in_chroot 'tmux capture-pane -p -S -100 -t demo' || true
    return 1
  fi
  echo "make demo: first frame $(($(date +%s) - started)) s after the clone (set-up and build included where they ran first):"
  printf '%s\n' "$frame"
  in_chroot 'tmux send-keys -t demo q' || true
  for ((i = 0; i < 50; i++)); do
    service_running || break
    sleep 0.2
  done
  if service_running; then
    echo "make demo: the service was still running after q"
    return 1
  fi
  in_chroot 'tmux kill-server' 2>/dev/null || true
  echo "make demo: q quit the client and the service"
}

status=0
if ((demo_first)); then
  run_demo || status=1
  run_tests || status=1
else
  run_tests || status=1
  run_demo || status=1
fi
echo "$release: $( ((status == 0)) && echo PASS || echo FAIL ) ($(($(date +%s) - started)) s in all)"
exit "$status"
