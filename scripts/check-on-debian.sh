#!/usr/bin/env bash
# Proves the README's two commands on a fresh Debian release: builds a minimal chroot of it
# (debootstrap minbase with make, git and ca-certificates, Debian's standard hosts file), clones
# this repository's HEAD into it, runs `make test`, then a smoke run of `make demo` in a pty
# (tmux): the service starts and the client draws its first frame. Prints CTest's summary and
# that frame. Every run starts from a clean copy of the debootstrap'd tree, so nothing installed
# by an earlier run can help.
#
#   sudo scripts/check-on-debian.sh RELEASE [--demo-first] [--lived-in CASE] [--ccache]
#
# RELEASE is a Debian code name (bookworm, trixie, ...). --demo-first runs the demo before
# `make test`, so that its time is clone to screen, package installation and build included.
# --lived-in CASE makes the chroot a machine someone already uses before the clone:
#   third-party-line     a third-party APT source that names the release (one-line, in
#                        sources.list.d, as Docker's install guide writes it), beside Debian's;
#   third-party-deb822   the same as a deb822 .sources file;
#   signed-by-after-third-party
#                        sources.list holds the third-party line first, then Debian's own with
#                        [signed-by=...];
#   third-party-unsigned a third-party source whose key is not installed (never added, or
#                        rotated since): its Release is not signed by any key APT trusts, so
#                        `apt-get update` fails as a whole (exit 100) while it reads Debian's lists;
#   apt-busy             another package manager is at work as `make test` starts, as the daily
#                        refresh and unattended upgrades are soon after a machine starts: the
#                        package lists are locked for 20 s, dpkg's lock for 60 s;
#   boost-1.74           Debian 12's default Boost (libboost-dev, libboost1.74-dev) is installed:
#                        `make test` must stop before changing anything, naming what it would
#                        remove, and pass with MOVERDECK_SETUP_ALLOW_REMOVE=1.
# The third party is a local file: repository inside the chroot (a Release and an empty
# Packages), so no network is needed for it.
# --ccache keeps a compiler cache across runs, CCACHE_DIR if set, else one per release in WORK
# (for a series of runs; the build's time is then no longer a new user's).
# MIRROR (default http://deb.debian.org/debian) and WORK (default /var/tmp/moverdeck-debian,
# which keeps the debootstrap'd tree and the logs) can be set in the environment. Without
# --ccache, compiler caching is off inside the chroot (CCACHE_DISABLE=1): the times are those of
# a first build.
set -euo pipefail

usage() { echo "usage: $0 RELEASE [--demo-first] [--lived-in CASE] [--ccache]" >&2; exit 2; }
(($# >= 1)) || usage
all_args=("$@")
release=$1
shift
[[ "$release" =~ ^[a-z]+$ ]] || usage
demo_first=0
lived_in=
use_ccache=0
while (($#)); do
  case "$1" in
    --demo-first) demo_first=1 ;;
    --ccache) use_ccache=1 ;;
    --lived-in)
      (($# >= 2)) || usage
      lived_in=$2
      shift
      case "$lived_in" in
        third-party-line | third-party-deb822 | signed-by-after-third-party | third-party-unsigned | apt-busy | boost-1.74) ;;
        *) usage ;;
      esac ;;
    *) usage ;;
  esac
  shift
done

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
mirror=${MIRROR:-http://deb.debian.org/debian}
work=${WORK:-/var/tmp/moverdeck-debian}
base=$work/$release-base
run=$work/$release-run
log=$work/$release${lived_in:+-$lived_in}-run.log
cache=${CCACHE_DIR:-$work/$release-ccache}

((EUID == 0)) || { echo "error: debootstrap and chroot need root" >&2; exit 1; }
# The chroot's mounts live in a mount namespace of their own: none of them reaches the host's
# tree (an unmount of a bound /dev would otherwise travel back to the host's /dev/pts), and all
# of them go when the run ends, however it ends.
if [[ -z "${MOVERDECK_CHROOT_NAMESPACE:-}" ]]; then
  exec unshare --mount --propagation private env MOVERDECK_CHROOT_NAMESPACE=1 "$0" "${all_args[@]}"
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

# A third-party archive that names the release, served from a folder of the chroot: a Release
# with the hash of its one, empty, package list (apt checks it), trusted as a local source is.
third_party_repo() {
  local dir=$run/srv/third-party dists
  dists=$dir/dists/$release
  mkdir -p "$dists/stable/binary-amd64"
  : >"$dists/stable/binary-amd64/Packages"
  cat >"$dists/Release" <<EOF
Origin: Example
Label: Example
Suite: $release
Codename: $release
Date: $(LC_ALL=C date -u -R)
Architectures: amd64
Components: stable
SHA256:
 $(sha256sum <"$dists/stable/binary-amd64/Packages" | cut -d' ' -f1) 0 stable/binary-amd64/Packages
EOF
}

# The sources of the lived-in case, written over the fresh ones.
lived_in_sources() {
  case "$lived_in" in
    third-party-line)
      third_party_repo
      echo "deb [arch=amd64 trusted=yes] file:/srv/third-party $release stable" \
        >"$run/etc/apt/sources.list.d/third-party.list" ;;
    third-party-deb822)
      third_party_repo
      printf 'Types: deb\nURIs: file:/srv/third-party\nSuites: %s\nComponents: stable\nTrusted: yes\n' \
        "$release" >"$run/etc/apt/sources.list.d/third-party.sources" ;;
    third-party-unsigned)
      third_party_repo
      echo "deb [arch=amd64] file:/srv/third-party $release stable" \
        >"$run/etc/apt/sources.list.d/third-party.list" ;;
    signed-by-after-third-party)
      third_party_repo
      cat >"$run/etc/apt/sources.list" <<EOF
deb [trusted=yes] file:/srv/third-party $release stable
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $release main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $release-updates main
deb http://deb.debian.org/debian-security $release-security main
EOF
      ;;
  esac
  return 0
}

# Processes still running inside the chroot, then its mounts, go when this script ends.
cleanup() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/root" 2>/dev/null)" == "$run" ]] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  sleep 0.5
  for m in root/.cache/ccache dev proc sys; do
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
lived_in_sources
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

cache_env=(CCACHE_DISABLE=1)
if ((use_ccache)); then
  mkdir -p "$cache" "$run/root/.cache/ccache"
  mount --bind "$cache" "$run/root/.cache/ccache"
  cache_env=(CCACHE_DIR=/root/.cache/ccache CCACHE_BASEDIR=/root/moverdeck CCACHE_NOHASHDIR=1
    CCACHE_COMPILERCHECK=content)
fi
in_chroot() {
  chroot "$run" /usr/bin/env -i HOME=/root TERM=xterm-256color "${cache_env[@]}" \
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
echo "$release${lived_in:+ (lived in: $lived_in)}: a fresh chroot in $run, moverdeck $commit; log in $log"

# Holds the chroot's lock file $1 for $2 seconds, from outside it, as APT and dpkg lock: with
# fcntl (perl is on every Debian). The lock is the file's, so the chroot's APT waits for it.
hold_lock() {
  perl -e 'use Fcntl; open(my $h, ">>", $ARGV[0]) or die "$ARGV[0]: $!";
    my $lk = pack("s s x4 q q i x4", F_WRLCK, 0, 0, 0, 0); fcntl($h, F_SETLKW, $lk) or die "lock: $!";
    sleep $ARGV[1]' "$run$1" "$2" &
}

run_tests() {
  local status=0 t0
  t0=$(date +%s)
  if [[ "$lived_in" == apt-busy ]]; then
    hold_lock /var/lib/apt/lists/lock 20
    hold_lock /var/lib/dpkg/lock-frontend 60
    sleep 1
  fi
  in_chroot "make test $make_args" >>"$log" 2>&1 || status=$?
  echo "make test${make_args:+ $make_args}: exit status $status after $(($(date +%s) - t0)) s"
  # What the set-up said it changed, and what it waited for.
  grep -E '^(Adding the APT source|Installing packages|Removing, as|Waiting for|error:)' "$log" || true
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
  in_chroot "tmux -u -f /dev/null new-session -d -s demo -x 100 -y 30 'make demo $make_args; sleep 600'"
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

# boost-1.74: the first `make test` must stop before it changes anything, in one sentence that
# names what the plan removes; the run then goes on with the removal accepted.
make_args=
refusal_first() {
  local before after out status=0
  in_chroot 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libboost-dev' \
    >>"$log" 2>&1 || { echo "error: could not install libboost-dev (1.74) to start from" >&2; return 1; }
  before=$(in_chroot 'dpkg-query -W')
  out=$(in_chroot 'make test' 2>&1) || status=$?
  printf '%s\n' "$out" >>"$log"
  after=$(in_chroot 'dpkg-query -W')
  echo "make test with libboost1.74-dev installed: exit status $status; it said:"
  grep -E '^error:' <<<"$out" || true
  if ((status == 0)) || ! grep -q 'MOVERDECK_SETUP_ALLOW_REMOVE=1' <<<"$out"; then
    echo "FAIL: the set-up did not refuse to remove libboost1.74-dev"
    return 1
  fi
  if [[ "$before" != "$after" ]]; then
    echo "FAIL: the refused set-up changed the installed packages:"
    diff <(echo "$before") <(echo "$after") || true
    return 1
  fi
  echo "the installed packages are the same before and after ($(wc -l <<<"$before") packages)"
  make_args=MOVERDECK_SETUP_ALLOW_REMOVE=1
}

status=0
if [[ "$lived_in" == boost-1.74 ]]; then
  refusal_first || status=1
fi
if ((demo_first)); then
  run_demo || status=1
  run_tests || status=1
else
  run_tests || status=1
  run_demo || status=1
fi
echo "$release: $( ((status == 0)) && echo PASS || echo FAIL ) ($(($(date +%s) - started)) s in all)"
exit "$status"
