#!/usr/bin/env bash
# Installs the packages moverdeck needs to build, test and run its demo, on Debian 12 or 13 (or a
# system with the same generation of packages). With the argument `fuzz`, also what `make fuzz`
# needs. Packages are chosen by what the machine's APT sources offer, not by a release name.
# Idempotent: installs only what is missing and refreshes the package lists only when something
# has to be installed. Runs as root, or through sudo when available.
set -euo pipefail

packages=(
  # tool chain
  g++ make cmake ninja-build pkg-config ccache git
  # libraries (Boost and ngtcp2 are chosen below)
  libssl-dev libsimdjson-dev libcli11-dev libicu-dev libfmt-dev libgnutls28-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
  tmux openssl python3 python3-websockets python3-pyte
  # the Debian package (dpkg-shlibdeps, lintian) and the checks of manual pages and completions
  dpkg-dev lintian groff-base zsh
  # hardening-check, which reads the protections the programs were built with
  devscripts
)
fuzz=0
[[ "${1:-}" == "fuzz" ]] && fuzz=1

sources_where="the APT sources of this machine (/etc/apt/sources.list and /etc/apt/sources.list.d)"
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
backports_suite=${codename:+${codename}-backports}

# Installed packages and their versions, read once.
declare -A installed=()
while read -r name state version; do
  [[ "$state" == installed ]] && installed[${name%%:*}]=$version
done < <(dpkg-query -W -f='${Package} ${db:Status-Status} ${Version}\n' 2>/dev/null || true)

installed_version() { echo "${installed[$1]:-}"; }

# The version APT would install from a suite other than backports ("" when there is none):
# backports hold newer libraries than a release was tested with, and are taken only when asked.
candidate() {
  apt-cache madison "$1" 2>/dev/null |
    awk -F'|' '!found && $3 !~ /-backports/ { gsub(/ /, "", $2); print $2; found = 1 }'
}

version_at_least() { dpkg --compare-versions "$1" ge "$2"; }

# Boost 1.81 or newer: the release's own libboost-dev when it is that new (Debian 13), else the
# newest versioned libboost1.NN-dev (Debian 12 has 1.81 beside its default 1.74). Boost.URL comes
# as its compiled library where the archive has one; without it the build compiles its sources
# (possible up to Boost 1.82 only).
choose_boost() {
  local v names n best=
  v=$(candidate libboost-dev)
  if [[ -n "$v" ]] && version_at_least "$v" 1.81; then
    boost_packages=(libboost-dev)
    [[ -n "$(candidate libboost-url-dev)" ]] && boost_packages+=(libboost-url-dev)
    return 0
  fi
  names=$(apt-cache pkgnames libboost1. 2>/dev/null | grep -E '^libboost1\.[0-9]+-dev$' || true)
  for n in $(sed -E 's/^libboost1\.([0-9]+)-dev$/\1/' <<<"$names" | sort -n); do
    ((n >= 81)) && [[ -n "$(candidate "libboost1.$n-dev")" ]] && best=$n
  done
  [[ -z "$best" ]] && return 1
  boost_packages=("libboost1.$best-dev")
  [[ -n "$(candidate "libboost-url1.$best-dev")" ]] && boost_packages+=("libboost-url1.$best-dev")
  return 0
}

# clang's sanitizer and libFuzzer run time: the unversioned package where there is one, else the
# one that matches the default clang's major version.
choose_clang_rt() {
  local v
  if [[ -n "$(candidate libclang-rt-dev)" ]]; then clang_rt=libclang-rt-dev; return 0; fi
  v=$(candidate clang)
  v=${v#*:}
  v=${v%%[.-]*}
  [[ -n "$v" && -n "$(candidate "libclang-rt-$v-dev")" ]] || return 1
  clang_rt=libclang-rt-$v-dev
}

# The QUIC feed needs ngtcp2 1.x (0.x never closes server-opened unidirectional streams: the feed
# stalls after 100 messages). Debian 13 has it in its main suite, Debian 12 only in backports.
ngtcp2_packages=(libngtcp2-dev libngtcp2-crypto-gnutls-dev)
ngtcp2_state() {
  local p v ok=installed
  for p in "${ngtcp2_packages[@]}"; do
    v=$(installed_version "$p")
    [[ -n "$v" ]] && version_at_least "$v" 1 && continue
    v=$(candidate "$p")
    if [[ -n "$v" ]] && version_at_least "$v" 1; then ok=main; else echo backports; return; fi
  done
  echo "$ok"
}

# Works out every package to install; returns 1 when something has no candidate, naming it in
# $unavailable.
resolve() {
  local p named=("${packages[@]}")
  ((fuzz)) && named+=(clang)
  unavailable=
  missing=()
  # What is named outright first, so that a missing one is the one the error names.
  for p in "${named[@]}"; do
    [[ -n "$(installed_version "$p")" ]] && continue
    if [[ -z "$(candidate "$p")" ]]; then unavailable=$p; return 1; fi
    missing+=("$p")
  done
  boost_packages=()
  choose_boost || { unavailable="Boost 1.81 or newer (libboost-dev or libboost1.NN-dev)"; return 1; }
  wanted=("${boost_packages[@]}")
  if ((fuzz)); then
    choose_clang_rt || { unavailable="clang's run time (libclang-rt-dev or libclang-rt-N-dev)"; return 1; }
    wanted+=("$clang_rt")
  fi
  ngtcp2=$(ngtcp2_state)
  [[ "$ngtcp2" == main ]] && wanted+=("${ngtcp2_packages[@]}")
  for p in "${wanted[@]}"; do
    [[ -n "$(installed_version "$p")" ]] && continue
    if [[ -z "$(candidate "$p")" ]]; then unavailable=$p; return 1; fi
    missing+=("$p")
  done
  return 0
}

sudo=()
as_root() {
  if ((EUID != 0)) && ((${#sudo[@]} == 0)); then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "error: need root (or sudo) to install: $*" >&2
      exit 1
    fi
  fi
  "${sudo[@]}" "$@"
}

source_files() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] && printf '%s\n' "$f"
  done
}

# Prints "URI<TAB>Signed-By" of the first enabled source that serves the release itself, from
# deb822 (.sources) or one-line (.list) files.
main_archive() {
  local f
  while read -r f; do
    if [[ "$f" == *.sources ]]; then
      awk -v want="$codename" '
        function flush(   n, i, s, u) {
          if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no") {
            n = split(suites, s, /[ \t]+/)
            for (i = 1; i <= n; i++)
              if (s[i] == want) { split(uris, u, /[ \t]+/); print u[1] "\t" signed; found = 1; exit }
          }
          types = uris = suites = signed = enabled = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[A-Za-z-]+:/ {
          key = tolower(substr($0, 1, index($0, ":") - 1))
          val = substr($0, index($0, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", val)
          if (key == "types") types = val; else if (key == "uris") uris = val
          else if (key == "suites") suites = val; else if (key == "signed-by") signed = val
          else if (key == "enabled") enabled = tolower(val)
        }
        END { if (!found) flush() }' "$f"
    else
      sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" |
        awk -v want="$codename" '$1 == "deb" && $3 == want { print $2 "\t"; exit }'
    fi
  done < <(source_files) | head -n 1
}

has_backports_source() {
  local f
  while read -r f; do
    if sed -e 's/#.*//' "$f" | grep -qE "(^|[[:space:]])${backports_suite}([[:space:]]|$)"; then
      return 0
    fi
  done < <(source_files)
  return 1
}

add_backports_source() {
  has_backports_source && return 0
  local line uri signed
  line=$(main_archive)
  uri=${line%%$'\t'*}
  signed=${line#*$'\t'}
  if [[ -z "$codename" || -z "$uri" ]]; then
    echo "error: ngtcp2 1.x is not in the main suite of ${sources_where}, and no APT source for the release ${codename:-(unknown: /etc/os-release names none)} was found to add its backports suite beside" >&2
    exit 1
  fi
  echo "Adding the APT suite ${backports_suite} from ${uri}"
  {
    echo "Types: deb"
    echo "URIs: ${uri}"
    echo "Suites: ${backports_suite}"
    echo "Components: main"
    if [[ -n "$signed" ]]; then echo "Signed-By: ${signed}"; fi
  } | as_root tee /etc/apt/sources.list.d/moverdeck-backports.sources >/dev/null
}

# Whether what is installed already does, without asking APT (which takes seconds): every
# package by name, a Boost 1.81 or newer (with Boost.URL's library from 1.83 on), ngtcp2 1.x.
installed_suffices() {
  local p v boost= url=0
  for p in "${packages[@]}"; do [[ -n "${installed[$p]:-}" ]] || return 1; done
  for p in "${ngtcp2_packages[@]}"; do
    v=${installed[$p]:-}
    [[ -n "$v" ]] && version_at_least "$v" 1 || return 1
  done
  for p in "${!installed[@]}"; do
    case "$p" in
      libboost-dev | libboost1.[0-9]*-dev)
        v=${installed[$p]}
        [[ "$p" != libboost-dev ]] && v=${p#libboost}; v=${v%-dev}
        version_at_least "$v" 1.81 && { [[ -z "$boost" ]] || version_at_least "$v" "$boost"; } && boost=$v ;;
      libboost-url-dev | libboost-url1.[0-9]*-dev) url=1 ;;
      libclang-rt-dev | libclang-rt-[0-9]*-dev) clang_rt=$p ;;
    esac
  done
  [[ -n "$boost" ]] || return 1
  version_at_least "$boost" 1.83 && ((url == 0)) && return 1
  ((fuzz)) && { [[ -n "${installed[clang]:-}" && -n "${clang_rt:-}" ]] || return 1; }
  return 0
}

installed_suffices && exit 0

export DEBIAN_FRONTEND=noninteractive
# Package lists may be empty (a fresh machine) or stale: decide from what they say, and refresh
# them once when that is not enough.
refreshed=0
if ! resolve; then
  as_root apt-get update -qq
  refreshed=1
  if ! resolve; then
    echo "error: ${unavailable} is not in ${sources_where}" >&2
    exit 1
  fi
fi
((${#missing[@]} == 0)) && [[ "$ngtcp2" != backports ]] && exit 0

if ((${#missing[@]} > 0)); then
  ((refreshed)) || as_root apt-get update -qq
  refreshed=1
  echo "Installing missing packages: ${missing[*]}"
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [[ "$ngtcp2" == backports ]]; then
  add_backports_source
  as_root apt-get update -qq
  for p in "${ngtcp2_packages[@]}"; do
    v=$(apt-cache madison "$p" 2>/dev/null |
      awk -F'|' -v s="$backports_suite" '!found && $3 ~ s { gsub(/ /, "", $2); print $2; found = 1 }')
    if [[ -z "$v" ]] || ! version_at_least "$v" 1; then
      echo "error: ngtcp2 1.x ($p) is in neither the main suite nor ${backports_suite} of ${sources_where}" >&2
      exit 1
    fi
  done
  echo "Installing from ${backports_suite}: ${ngtcp2_packages[*]}"
  as_root apt-get install -y -qq --no-install-recommends -t "${backports_suite}" "${ngtcp2_packages[@]}"
fi
