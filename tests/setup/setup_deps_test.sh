#!/usr/bin/env bash
# The set-up script's reading of APT sources and its package plans, against fake /etc/apt trees
# and package lists that APT itself reads (through APT_CONFIG), as an ordinary user: which source
# is the machine's Debian archive, the backports entry written beside it, whether a backports
# source is there already, and the refusal of a plan that removes a package.
set -uo pipefail
script=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }
expect_eq() { [[ "$2" == "$3" ]] || fail "$1: expected <<$3>>, got <<$2>>"; }

# A fake machine in $root: APT's directories, an apt.conf that points APT there, amd64 only.
new_root() {
  root=$work/$case
  mkdir -p "$root"/etc/apt/{sources.list.d,apt.conf.d,preferences.d} "$root"/var/lib/apt/lists/partial \
    "$root"/var/cache/apt/archives/partial "$root"/var/lib/dpkg/{updates,info}
  : >"$root/var/lib/dpkg/status"
  cat >"$root/apt.conf" <<EOF
Dir "$root/";
Dir::State::status "$root/var/lib/dpkg/status";
APT::Architecture "amd64";
APT::Architectures { "amd64"; };
Acquire::Languages "none";
EOF
  export APT_CONFIG=$root/apt.conf
}

# One package record for a fake list: name, version, extra fields.
record() {
  printf 'Package: %s\nVersion: %s\nArchitecture: amd64\nFilename: pool/%s_%s.deb\nSize: 1\nDescription: x\n%s\n' \
    "$1" "$2" "$1" "$2" "${3:+$3$'\n'}"
}

# What the Debian archive of $codename offers: every package the script names, with Boost and
# ngtcp2 as each release has them.
debian_list() {
  local p
  record base-files 1
  record libc6 2.36
  for p in "${packages[@]}"; do record "$p" 1.0; done
  if [[ "$1" == trixie ]]; then
    record libboost-dev 1.83.0.2
    record libboost-url-dev 1.83.0.2
    record libngtcp2-dev 1.11.0-1
    record libngtcp2-crypto-gnutls-dev 1.11.0-1
  else
    record libboost-dev 1.74.0.3 'Depends: libboost1.74-dev'
    record libboost1.74-dev 1.74.0-18
    record libboost1.81-dev 1.81.0-5 'Conflicts: libboost1.74-dev'
    record libngtcp2-dev 0.12.1-1
    record libngtcp2-crypto-gnutls-dev 0.12.1-1
  fi
}

# Writes a package list for every index APT configured: Debian's content where the URI matches
# the regex $1, a third party's (which names neither base-files nor libc6) elsewhere; a cdrom
# carries base-files too, as an installation disc does.
serve() {
  local entry uri suite file
  while IFS='|' read -r entry uri suite file; do
    case "$uri" in
      cdrom:*) record base-files 1 >"$file" ;;
      *) if [[ "$uri" =~ $1 && "$suite" == "$codename" ]]; then debian_list "$codename" >"$file"
         elif [[ "$uri" =~ $1 && "$suite" == "$codename-backports" ]]; then
           { record libngtcp2-dev 1.11.0-1~bpo12+1; record libngtcp2-crypto-gnutls-dev 1.11.0-1~bpo12+1; } >"$file"
         else record docker-ce 5:27.0 >"$file"; fi ;;
    esac
  done < <(package_indexes)
}

# shellcheck source=/dev/null
source "$script"
set +e

inline_key=' -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZXYZ
 -----END PGP PUBLIC KEY BLOCK-----'
debian822="Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
docker_line='deb [arch=amd64 signed-by=/etc/apt/keyrings/docker.asc] https://download.docker.com/linux/debian bookworm stable'

# Each case: a name, its release, its source files ("path<TAB>content" pairs, separated by
# lines of ---), the regex of the Debian archive's URI, the entry expected, the backports
# entry expected ("" when the release needs none).
run_case() {
  case=$1 codename=$2
  backports_suite=$codename-backports
  local files=$3 debian=$4 want_entry=$5 want_text=$6 path content archive text
  new_root
  local rest=$files block
  while [[ -n "$rest" ]]; do
    block=${rest%%$'\n---\n'*}
    if [[ "$block" == "$rest" ]]; then rest=''; else rest=${rest#*$'\n---\n'}; fi
    path=${block%%$'\t'*}; content=${block#*$'\t'}
    printf '%s\n' "$content" >"$root/etc/apt/$path"
  done
  serve "$debian"
  read_installed
  if ! resolve; then fail "resolve: $unavailable"; return; fi
  if [[ -z "$want_text" ]]; then
    expect_eq "ngtcp2 comes from" "$ngtcp2" main
    expect_eq "packages from backports" "${missing_backports[*]}" ""
    return
  fi
  expect_eq "ngtcp2 comes from" "$ngtcp2" backports
  [[ " ${missing[*]} " == *" libboost1.81-dev "* ]] || fail "Boost 1.81 not planned: ${missing[*]}"
  archive=$(debian_archive) || { fail "no Debian archive found"; return; }
  expect_eq "archive" "${archive%%$'\t'*}" "$root/etc/apt/$want_entry"
  text=$(backports_entry "${archive%%$'\t'*}")
  expect_eq "backports entry" "$text" "$want_text"
  other_backports_source "${archive#*$'\t'}" && fail "a backports source was seen where there is none enabled"
}

run_case debian_only bookworm \
  $'sources.list\tdeb http://deb.debian.org/debian bookworm main' \
  'deb\.debian\.org' 'sources.list:1' \
  'deb http://deb.debian.org/debian bookworm-backports main'

run_case debian_plus_docker bookworm \
  $'sources.list\tdeb http://deb.debian.org/debian bookworm main\n---\n'"sources.list.d/docker.list"$'\t'"$docker_line" \
  'deb\.debian\.org' 'sources.list:1' \
  'deb http://deb.debian.org/debian bookworm-backports main'

run_case docker_first bookworm \
  "sources.list"$'\t'"$docker_line"$'\n# the release\ndeb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main' \
  'deb\.debian\.org' 'sources.list:3' \
  'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main'

run_case deb822_inline_key bookworm \
  "sources.list.d/php.sources"$'\tTypes: deb\nURIs: https://packages.sury.org/php/\nSuites: bookworm\nComponents: main\n---\n'"sources.list.d/debian.sources"$'\t'"# Written by the installer

Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main contrib
Signed-By:
$inline_key" \
  'deb\.debian\.org' 'sources.list.d/debian.sources:1' \
  "Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By:
$inline_key"

run_case cdrom_first bookworm \
  $'sources.list\tdeb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm contrib main\ndeb http://deb.debian.org/debian/ bookworm main' \
  'deb\.debian\.org' 'sources.list:2' \
  'deb http://deb.debian.org/debian/ bookworm-backports main'

run_case disabled_stanza bookworm \
  "sources.list.d/debian.sources"$'\t'"# backports, switched off
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Enabled: no

$debian822
Architectures: amd64" \
  'deb\.debian\.org' 'sources.list.d/debian.sources:2' \
  "Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Architectures: amd64"

run_case mirror_with_path bookworm \
  $'sources.list\tdeb [ arch=amd64 ] http://mirror.example.net/pub/linux/debian/ bookworm main contrib non-free-firmware # nearby' \
  'mirror\.example\.net' 'sources.list:1' \
  'deb [ arch=amd64 ] http://mirror.example.net/pub/linux/debian/ bookworm-backports main'

run_case debian13_no_backports trixie \
  $'sources.list.d/debian.sources\tTypes: deb\nURIs: http://deb.debian.org/debian\nSuites: trixie\nComponents: main' \
  'deb\.debian\.org' '' ''

# A backports suite that is enabled already is used as it is; one of another archive (a wrong
# file from an earlier run) does not count, so that it is written anew.
case=backports_present codename=bookworm backports_suite=bookworm-backports
new_root
printf '%s\n' "$debian822" >"$root/etc/apt/sources.list.d/debian.sources"
printf 'deb https://download.docker.com/linux/debian bookworm-backports main\n' \
  >"$root/etc/apt/sources.list.d/moverdeck-backports.list"
serve 'deb\.debian\.org'
other_backports_source http://deb.debian.org/debian/ && fail "a backports entry of another archive counted as present"
printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\n' \
  >"$root/etc/apt/sources.list.d/backports.sources"
serve 'deb\.debian\.org'
other_backports_source http://deb.debian.org/debian/ || fail "an enabled backports source was not seen"

# A plan that removes a package stops with a sentence naming it and why, unless accepted.
case=boost_1_74_installed codename=bookworm backports_suite=bookworm-backports
new_root
printf '%s\n' "$debian822" >"$root/etc/apt/sources.list.d/debian.sources"
serve 'deb\.debian\.org'
printf 'Package: libboost1.74-dev\nStatus: install ok installed\nVersion: 1.74.0-18\nArchitecture: amd64\nDescription: x\n\nPackage: libboost-dev\nStatus: install ok installed\nVersion: 1.74.0.3\nArchitecture: amd64\nDepends: libboost1.74-dev\nDescription: x\n' \
  >"$root/var/lib/dpkg/status"
read_installed
resolve || fail "resolve: $unavailable"
message=$(allow_remove=0 refuse_removals "${missing[@]}" 2>&1) && fail "a plan removing Boost 1.74 went ahead"
for part in 'would remove libboost-dev libboost1.74-dev' 'libboost1.81-dev replaces libboost1.74-dev' \
  'Nothing was installed or removed' 'MOVERDECK_SETUP_ALLOW_REMOVE=1'; do
  [[ "$message" == *"$part"* ]] || fail "the refusal does not say '$part': $message"
done
message=$(allow_remove=1 refuse_removals "${missing[@]}" 2>&1) || fail "the accepted removal was refused: $message"
[[ "$message" == *"libboost1.74-dev"* ]] || fail "the accepted removal is not named: $message"
case=no_removal
message=$(allow_remove=0 refuse_removals libngtcp2-dev 2>&1) || fail "a plan that removes nothing was refused: $message"
expect_eq "message" "$message" ""

# A local archive at $1 for suite $2: component main holding the list read from stdin, and a
# Release with its hash, which APT checks.
local_archive() {
  local dists=$1/dists/$2
  mkdir -p "$dists/main/binary-amd64"
  cat >"$dists/main/binary-amd64/Packages"
  printf 'Date: %s\nSuite: %s\nCodename: %s\nArchitectures: amd64\nComponents: main\nSHA256:\n %s %s main/binary-amd64/Packages\n' \
    "$(LC_ALL=C date -u -R)" "$2" "$2" "$(sha256sum <"$dists/main/binary-amd64/Packages" | cut -d' ' -f1)" \
    "$(wc -c <"$dists/main/binary-amd64/Packages")" >"$dists/Release"
}

# Someone else's source whose Release no trusted key signs fails `apt-get update` as a whole;
# the lists of the other sources arrive all the same, and the set-up goes on with them. Real
# APT, fetching from local archives into the fake tree.
case=unsigned_third_party codename=bookworm backports_suite=bookworm-backports
new_root
echo 'APT::Sandbox::User "root";' >>"$root/apt.conf"  # no unprivileged fetcher in a test's tree
debian_list bookworm | local_archive "$work/debian" bookworm
record docker-ce 5:27.0 | local_archive "$work/other" bookworm
printf 'deb [trusted=yes] file:%s bookworm main\ndeb file:%s bookworm main\n' "$work/debian" "$work/other" \
  >"$root/etc/apt/sources.list"
(
  need_root() { :; }
  apt_root() { apt-get "$@"; }
  refresh_lists 2>"$work/refresh.err" || fail "refresh_lists failed"
  grep -q '^apt-get update failed' "$work/refresh.err" || fail "the failed refresh is not said: $(cat "$work/refresh.err")"
  [[ "$update_errors" == *"file:$work/other bookworm Release"*"not signed"* ]] ||
    fail "the errors kept do not name the unsigned source: <<$update_errors>>"
  [[ "$(update_note)" == *"apt-get update failed: "*"not signed"* ]] || fail "the note for errors: <<$(update_note)>>"
  read_installed
  resolve || fail "the lists that arrived do not resolve: $unavailable"
  expect_eq "ngtcp2 comes from" "$ngtcp2" backports
  # A refresh that succeeds forgets the errors of the one before.
  rm "$root/etc/apt/sources.list"
  printf 'deb [trusted=yes] file:%s bookworm main\n' "$work/debian" >"$root/etc/apt/sources.list"
  refresh_lists 2>/dev/null
  expect_eq "errors after a clean refresh" "$update_errors" ""
  # Another package manager holds the lists for a while (as the daily refresh does after a
  # start): the refresh waits for it instead of failing.
  case=lists_locked_for_a_while
  lock_retry_seconds=1
  /usr/bin/python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT); fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close(); time.sleep(2.5)' "$root/var/lib/apt/lists/lock" "$work/held" &
  holder=$!
  until [[ -e "$work/held" ]]; do sleep 0.1; done
  refresh_lists 2>"$work/refresh.err"
  wait "$holder"
  grep -q '^Waiting for the package lists, which another program is using: E: Could not get lock' "$work/refresh.err" ||
    fail "the wait is not said: $(cat "$work/refresh.err")"
  expect_eq "errors after waiting for the lock" "$update_errors" ""
  exit "$failures"
) || failures=$((failures + $?))

((failures == 0)) && echo "all cases passed"
exit $((failures > 0))
