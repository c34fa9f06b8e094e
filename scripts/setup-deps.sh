#!/usr/bin/env bash
# Installs the packages moverdeck needs to build, test and run its demo, on Debian 12 or 13 (or a
# system with the same generation of packages). With the argument `fuzz`, also what `make fuzz`
# needs; with `terminals`, also what `make check-terminals` needs. Packages are chosen by what
# the machine's APT sources offer, not by a release name.
#
# What it may change on the machine, each said in one line before it is done:
# - one APT source, sources.list.d/moverdeck-backports.{list,sources}, for the backports suite of
#   the machine's own Debian archive, when ngtcp2 1.x is in no other suite (Debian 12); it is
#   written from the machine's own entry for that archive (same URI, options and Signed-By);
# - the packages it installs.
# It removes nothing unless MOVERDECK_SETUP_ALLOW_REMOVE=1: every install is simulated first, and a
# plan that would remove a package stops the script before anything changes.
#
# Idempotent: installs only what is missing and refreshes the package lists only when something
# has to be installed. Runs as root, or through sudo when available. All APT state is read
# through APT itself, so APT_CONFIG can point it at another tree (the tests do).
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
# The QUIC feed needs ngtcp2 1.x (0.x never closes server-opened unidirectional streams: the feed
# stalls after 100 messages). Debian 13 has it in its main suite, Debian 12 only in backports.
ngtcp2_packages=(libngtcp2-dev libngtcp2-crypto-gnutls-dev)

mode=${1:-}
fuzz=0
[[ "$mode" == fuzz ]] && fuzz=1
if [[ "$mode" == terminals ]]; then
  terminal_list="$(dirname "${BASH_SOURCE[0]}")/terminal-check-packages.txt"
  [[ -f "$terminal_list" ]] || { echo "error: ${terminal_list} is missing" >&2; exit 1; }
  while read -r p _; do
    [[ -n "$p" && "$p" != \#* ]] && packages+=("$p")
  done <"$terminal_list"
fi

sources_where="the APT sources of this machine (/etc/apt/sources.list and /etc/apt/sources.list.d)"
allow_remove=${MOVERDECK_SETUP_ALLOW_REMOVE:-0}
# How long to wait for another package manager to let go of APT's locks, and how often to look.
lock_wait_seconds=600
lock_retry_seconds=5

# ---------------------------------------------------------------------------------------------
# What is installed, and what APT offers

declare -A installed=()
read_installed() {
  local name state version admindir status_file=
  eval "$(apt-config shell status_file Dir::State::status/f)"
  admindir=$(dirname "${status_file:-/var/lib/dpkg/status}")
  installed=()
  while read -r name state version; do
    [[ "$state" == installed ]] && installed[${name%%:*}]=$version
  done < <(dpkg-query --admindir="$admindir" -W -f='${Package} ${db:Status-Status} ${Version}\n' 2>/dev/null || true)
  return 0
}

installed_version() { echo "${installed[$1]:-}"; }

# The version APT would install from a suite other than backports ("" when there is none):
# backports hold newer libraries than a release was tested with, and are taken only when asked.
candidate() {
  apt-cache madison "$1" 2>/dev/null |
    awk -F'|' '!found && $3 !~ /-backports/ { gsub(/ /, "", $2); print $2; found = 1 }'
}

# The newest version in the backports suite ("" when there is none).
backports_candidate() {
  apt-cache madison "$1" 2>/dev/null |
    awk -F'|' -v s="$backports_suite" '!found && $3 ~ (" " s "/") { gsub(/ /, "", $2); print $2; found = 1 }'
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

# installed: 1.x is there; main: the main suite offers 1.x; backports: neither.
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

# Works out every package to install: $missing (from the release's own suites) and
# $missing_backports; returns 1 when something has no candidate, naming it in $unavailable.
resolve() {
  local p named=("${packages[@]}")
  ((fuzz)) && named+=(clang)
  unavailable=
  missing=()
  missing_backports=()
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
  [[ "$ngtcp2" == backports ]] && missing_backports=("${ngtcp2_packages[@]}")
  return 0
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

# ---------------------------------------------------------------------------------------------
# The machine's own Debian archive, and the backports source derived from it

# APT's binary package indexes, one a line: "entry|repo-uri|suite|list-file", where entry is
# "file:line" for one-line sources and "file:stanza" for deb822 ones. Disabled entries are not
# there: APT itself read the sources.
package_indexes() {
  apt-get indextargets --no-release-info \
    --format '$(TARGET_OF)|$(IDENTIFIER)|$(SOURCESENTRY)|$(REPO_URI)|$(RELEASE)|$(FILENAME)' 2>/dev/null |
    awk -F'|' '$1 == "deb" && $2 == "Packages" { print $3 "|" $4 "|" $5 "|" $6 }'
}

# Whether a downloaded package list names one of the packages of the extended regex $2. The list
# may be stored compressed (FILE.lz4, FILE.gz, ...); grep reads it whole, never stopping its
# writer early.
list_names() {
  local f
  for f in "$1" "$1".*; do
    [[ -f "$f" ]] || continue
    /usr/lib/apt/apt-helper cat-file "$f" 2>/dev/null | grep -E "^Package: ($2)\$" >/dev/null && return 0
  done
  return 1
}

# "entry<TAB>uri" of the machine's own Debian archive: the first source of the release's own
# suite whose package list carries base-files or libc6. Third-party archives that name the
# release (Docker's, a PHP archive's, a local repository) carry neither; a cdrom: source would,
# but has no backports suite beside it. Needs the package lists: returns 1 when none qualifies.
debian_archive() {
  local entry uri suite file
  while IFS='|' read -r entry uri suite file; do
    [[ "$suite" == "$codename" && "$uri" != cdrom:* ]] || continue
    list_names "$file" 'base-files|libc6' || continue
    printf '%s\t%s\n' "$entry" "$uri"
    return 0
  done < <(package_indexes)
  return 1
}

# The text of one source entry, "file:N": line N of a one-line file, or the Nth stanza of a
# deb822 file (stanzas of comments only are not counted, as APT counts them).
entry_text() {
  local file=${1%:*} n=${1##*:}
  if [[ "$file" == *.sources ]]; then
    awk -v want="$n" '
      /^[ \t]*$/ { if (fields) count++; fields = 0; next }
      /^#/ { next }
      { if (!fields && count + 1 == want) on = 1; else if (!fields) on = 0; fields = 1 }
      on { print }' "$file"
  else
    sed -n "${n}p" "$file"
  fi
}

# The backports source for the entry "file:N", in that entry's own format: the same URI and
# options (Signed-By, architectures, ...), the suite $backports_suite, component main.
backports_entry() {
  local file=${1%:*} text opts='' re
  text=$(entry_text "$1")
  if [[ "$file" == *.sources ]]; then
    awk -v suite="$backports_suite" '
      /^[ \t]/ { if (keep) print; next }
      {
        key = tolower(substr($0, 1, index($0, ":") - 1)); keep = 0
        if (key == "types") print "Types: deb"
        else if (key == "suites") print "Suites: " suite
        else if (key == "components") print "Components: main"
        else { print; keep = 1 }
      }' <<<"$text"
  else
    text=${text%%#*}
    re='^[[:space:]]*deb[[:space:]]+(\[[^]]*\])?[[:space:]]*([^[:space:]]+)[[:space:]]'
    [[ "$text" =~ $re ]] || return 1
    opts=${BASH_REMATCH[1]}
    printf 'deb %s%s %s main\n' "${opts}${opts:+ }" "${BASH_REMATCH[2]}" "$backports_suite"
  fi
}

# Where this script keeps its own source, in either format.
own_source_files() {
  local parts=
  eval "$(apt-config shell parts Dir::Etc::sourceparts/d)"
  printf '%s\n' "${parts%/}/moverdeck-backports.list" "${parts%/}/moverdeck-backports.sources"
}

# Whether an enabled source serves the release's backports: from the machine's own Debian
# archive, or from any archive whose (downloaded) list offers ngtcp2. A backports entry for
# another archive, such as one an earlier version of this script derived from the wrong source,
# does not count, so that this script's own file is then written anew.
other_backports_source() {
  local archive_uri=$1 entry uri suite file
  while IFS='|' read -r entry uri suite file; do
    [[ "$suite" == "$backports_suite" ]] || continue
    [[ "$uri" == "$archive_uri" ]] && return 0
    list_names "$file" 'libngtcp2-dev' && return 0
  done < <(package_indexes)
  return 1
}

# ---------------------------------------------------------------------------------------------
# Changing the machine

sudo=()
need_root() {
  if ((EUID != 0)) && ((${#sudo[@]} == 0)); then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "error: need root (or sudo) to install: $*" >&2
      exit 1
    fi
  fi
}
as_root() { need_root "$@"; "${sudo[@]}" "$@"; }

# apt-get as root, without questions: sudo resets the environment, so the setting travels on
# sudo's command line. An install waits for dpkg's lock while another package manager holds it
# (apt-get update ignores this setting: refresh_lists waits for its lock itself).
apt_root() {
  need_root apt-get "$@"
  local wait=(-o "DPkg::Lock::Timeout=${lock_wait_seconds}")
  if ((${#sudo[@]})); then
    "${sudo[@]}" DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" "$@"
  else
    DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" "$@"
  fi
}

# Refreshes the package lists. One failing source fails `apt-get update` as a whole (exit 100),
# although the lists of the others were read: on a machine in use that is often someone else's
# source (its key never installed or rotated since, its Release expired or relabelled), and it
# must not stop us while what we need is in the lists that did arrive. APT's errors are kept in
# $update_errors, for the message should something still be missing.
# While another package manager holds the lists (the daily refresh and unattended upgrades run
# soon after a machine starts), it waits for them, for at most $lock_wait_seconds.
update_errors=
refresh_lists() {
  local out status waited=0
  need_root apt-get update  # here, where its refusal ends the script, not in the capture below
  update_errors=
  for ((;;)); do
    status=0
    out=$(apt_root update -qq 2>&1) || status=$?
    ((status != 0)) && [[ "$out" == *"Could not get lock"* ]] && ((waited < lock_wait_seconds)) || break
    ((waited == 0)) && echo "Waiting for the package lists, which another program is using: $(grep -m1 'Could not get lock' <<<"$out")" >&2
    sleep "$lock_retry_seconds"
    waited=$((waited + lock_retry_seconds))
  done
  [[ -n "$out" ]] && printf '%s\n' "$out" >&2
  if ((status != 0)); then
    update_errors=$(printf '%s\n' "$out" | sed -n -E 's/^(E|Error): //p' | paste -sd ';' - | sed 's/;/; /g')
    update_errors=${update_errors:-apt-get update exited with status $status}
    echo "apt-get update failed (above); going on with the package lists it read" >&2
  fi
  return 0
}
# Installs $@. While another package manager holds dpkg's lock, says so and waits for it: APT
# waits by itself (apt_root's DPkg::Lock::Timeout), but without a word under -qq.
install_packages() {
  local err status=0
  err=$(mktemp)
  apt_root install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=0 "$@" 2>"$err" || status=$?
  if ((status != 0)) && grep -q 'Could not get lock' "$err"; then
    echo "Waiting for dpkg, which another program is using: $(grep -m1 'Could not get lock' "$err")" >&2
    status=0
    apt_root install -y -qq --no-install-recommends "$@" || status=$?
  else
    cat "$err" >&2
  fi
  rm -f "$err"
  return "$status"
}

# The end of an error message: why the lists may be old, when the last refresh failed.
update_note() { [[ -n "$update_errors" ]] && printf ' (the package lists may be old: apt-get update failed: %s)' "$update_errors"; return 0; }

# What `apt-get install ARGS` would remove, one package a line, from APT's simulation.
planned_removals() {
  apt-get -s -qq install --no-install-recommends "$@" 2>/dev/null | awk '$1 == "Remv" { print $2 }'
}

# Why the plan removes what it does: "P replaces R" for each package P of $2... (installed by the
# plan) that conflicts with, breaks or replaces a package R of the space-separated list $1.
removal_reasons() {
  local removed=$1 p names=()
  shift
  for p in "$@"; do names+=("${p%%/*}"); done
  apt-cache show --no-all-versions "${names[@]}" 2>/dev/null |
    awk -v removed="$removed" '
      BEGIN { n = split(removed, r, " "); for (i = 1; i <= n; i++) gone[r[i]] = 1 }
      /^Package:/ { pkg = $2 }
      /^(Conflicts|Breaks|Replaces):/ {
        m = split(substr($0, index($0, ":") + 1), rel, /[,|]/)
        for (i = 1; i <= m; i++) {
          name = rel[i]; sub(/^[ \t]+/, "", name); sub(/[ \t(:].*/, "", name)
          if ((name in gone) && !seen[pkg " " name]++) print pkg " replaces " name
        }
      }'
}

# Stops, changing nothing more, when installing $@ would remove a package, unless the user
# accepted removals. Prints the sentence that names them and why.
refuse_removals() {
  local removed reasons=()
  mapfile -t removed < <(planned_removals "$@")
  ((${#removed[@]} == 0)) && return 0
  if [[ "$allow_remove" == 1 ]]; then
    # The whole plan is simulated again once backports are in: say each removal once.
    [[ "${removed[*]}" == "${announced_removals:-}" ]] ||
      echo "Removing, as MOVERDECK_SETUP_ALLOW_REMOVE=1 accepts: ${removed[*]}"
    announced_removals=${removed[*]}
    return 0
  fi
  mapfile -t reasons < <(removal_reasons "${removed[*]}" "$@")
  {
    printf 'error: installing what moverdeck needs would remove %s' "${removed[*]}"
    ((${#reasons[@]})) && printf ' (%s)' "$(IFS=';'; echo "${reasons[*]}" | sed 's/;/; /g')"
    printf ', which %s installed and other software may build against. ' \
      "$( ((${#removed[@]} == 1)) && echo is || echo are)"
    printf 'Nothing was installed or removed%s. ' "${added_source:+ (the APT source ${added_source} added for it is taken out again)}"
    printf 'To accept the removal, run the command again with MOVERDECK_SETUP_ALLOW_REMOVE=1, '
    printf 'for example `make demo MOVERDECK_SETUP_ALLOW_REMOVE=1`.\n'
  } >&2
  return 1
}

# Writes the backports source for the archive of entry "file:N", refreshes the lists and checks
# that its suite arrived; on failure takes it out again and stops.
added_source=
add_backports_source() {
  local entry=$1 uri=$2 text target own stale=()
  text=$(backports_entry "$entry") || {
    echo "error: could not read the APT source ${entry} to add ${backports_suite} beside it" >&2
    exit 1
  }
  mapfile -t own < <(own_source_files)
  if [[ "${entry%:*}" == *.sources ]]; then target=${own[1]}; stale=("${own[0]}"); else target=${own[0]}; stale=("${own[1]}"); fi
  if [[ -f "$target" && "$(cat "$target")" == "$text" ]]; then
    as_root rm -f "${stale[@]}"
    return 0
  fi
  echo "Adding the APT source ${target}: ${backports_suite} from ${uri}, beside the release's own source (${entry})"
  printf '%s\n' "$text" | as_root tee "$target.new" >/dev/null
  as_root mv "$target.new" "$target"
  as_root rm -f "${stale[@]}"
  added_source=$target
  refresh_lists
  if [[ -z "$(backports_candidate "${ngtcp2_packages[0]}")" ]]; then
    as_root rm -f "$target"
    apt_root update -qq >/dev/null 2>&1 || true
    echo "error: after adding ${target}, APT could not read ${backports_suite} from ${uri} (or it has no ${ngtcp2_packages[0]}); the file was removed again and nothing was installed$(update_note)" >&2
    exit 1
  fi
}

take_source_out() {
  [[ -n "$added_source" ]] || return 0
  as_root rm -f "$added_source"
  apt_root update -qq >/dev/null 2>&1 || true
}

main() {
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  backports_suite=${codename:+${codename}-backports}
  read_installed
  installed_suffices && exit 0

  # Package lists may be empty (a fresh machine) or stale: decide from what they say, and
  # refresh them once when that is not enough.
  local refreshed=0 archive entry uri p v install_args
  if ! resolve; then
    refresh_lists
    refreshed=1
    if ! resolve; then
      echo "error: ${unavailable} is not in ${sources_where}$(update_note)" >&2
      exit 1
    fi
  fi
  ((${#missing[@]} + ${#missing_backports[@]} == 0)) && exit 0
  if ((!refreshed)); then
    refresh_lists
    refreshed=1
    resolve || { echo "error: ${unavailable} is not in ${sources_where}$(update_note)" >&2; exit 1; }
  fi

  # Nothing from the release's own suites may remove a package: asked before anything changes.
  ((${#missing[@]})) && { refuse_removals "${missing[@]}" || exit 1; }

  install_args=("${missing[@]}")
  if ((${#missing_backports[@]})); then
    archive=$(debian_archive) || {
      echo "error: ngtcp2 1.x is not in the main suite of ${sources_where}, and none of them is the Debian archive of the release ${codename:-(unknown: /etc/os-release names none)} (a source of that suite whose list carries base-files) to add its backports suite beside" >&2
      exit 1
    }
    entry=${archive%%$'\t'*}
    uri=${archive#*$'\t'}
    other_backports_source "$uri" || add_backports_source "$entry" "$uri"
    for p in "${missing_backports[@]}"; do
      v=$(backports_candidate "$p")
      if [[ -z "$v" ]] || ! version_at_least "$v" 1; then
        take_source_out
        echo "error: ngtcp2 1.x ($p) is in neither the main suite nor ${backports_suite} of ${sources_where}" >&2
        exit 1
      fi
      install_args+=("$p/${backports_suite}")
    done
    refuse_removals "${install_args[@]}" || { take_source_out; exit 1; }
  fi

  echo "Installing packages: ${install_args[*]}"
  install_packages "${install_args[@]}"
}

# Sourced by the tests for its functions; run, it sets the machine up.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  main "$@"
fi
