#!/usr/bin/env bash
# Builds the Debian package from the build folder into a scratch folder and checks it: its
# name, its files, its control fields, that Depends names no backports package, that ngtcp2
# is linked in, that the programs carry no .comment section, and that they run from the
# unpacked package.
#   check_package.sh BUILD_DIR VERSION REVISION
set -euo pipefail
build=$1
version=$2
revision=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/moverdeck-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb="$scratch/out/moverdeck_${version}-${revision}_${arch}.deb"
if [[ ! -f "$deb" ]]; then
  echo "FAIL: no $(basename "$deb"); cpack wrote: $(cd "$scratch/out" && ls -- *.deb 2>/dev/null)" >&2
  exit 1
fi

expected="./usr/bin/moverdeck
./usr/bin/moverdeck-sim
./usr/share/bash-completion/completions/moverdeck
./usr/share/bash-completion/completions/moverdeck-sim
./usr/share/doc/moverdeck/changelog.Debian.gz
./usr/share/doc/moverdeck/copyright
./usr/share/man/man1/moverdeck-sim.1.gz
./usr/share/man/man1/moverdeck.1.gz
./usr/share/zsh/site-functions/_moverdeck
./usr/share/zsh/site-functions/_moverdeck-sim"
# Files only (directories end in "/"), with owner root:root.
contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner | awk '$6 !~ /\/$/')
files=$(awk '{print $6}' <<<"$contents" | LC_ALL=C sort)
[[ "$files" == "$expected" ]] || { fail "package files differ:"; diff <(echo "$expected") <(echo "$files") >&2 || true; }
bad_owner=$(awk '$2 != "0/0" {print $6}' <<<"$contents")
[[ -z "$bad_owner" ]] || fail "files not owned by root: $bad_owner"

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == moverdeck ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "${version}-${revision}" ]] || fail "Version is '$(field Version)'"
[[ "$(field Section)" == net ]] || fail "Section is '$(field Section)'"
for f in Maintainer Homepage Description; do
  [[ -n "$(field "$f")" ]] || fail "no $f field"
done
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"

# Depends: from dpkg-shlibdeps, so at least the C library; every package it names must come
# from the release itself, not from backports, and ngtcp2 must not be among them.
depends=$(field Depends)
[[ "$depends" == *libc6* ]] || fail "Depends '$depends' does not come from dpkg-shlibdeps"
[[ "$depends" != *ngtcp2* ]] || fail "Depends names ngtcp2: $depends"
for name in $(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/:.*//' | awk 'NF {print $1}'); do
  installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || { fail "Depends names $name, which is not installed here"; continue; }
  [[ "$installed" != *bpo* ]] || fail "Depends names $name, here installed from backports ($installed)"
done

# Debian's policy checker: errors fail, warnings are for the release notes.
if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1; then
  grep -v 'running with root privileges' "$scratch/lintian.log" >&2 || true
  fail "lintian reports errors"
fi
grep -E '^[WI]: ' "$scratch/lintian.log" || true
# The installed programs lose their .comment section, as Debian's own do.
if grep -q 'binary-has-unneeded-section' "$scratch/lintian.log"; then
  fail "lintian: $(grep 'binary-has-unneeded-section' "$scratch/lintian.log" | head -1)"
fi

dpkg -x "$deb" "$scratch/root"
for program in moverdeck moverdeck-sim; do
  if readelf -d "$scratch/root/usr/bin/$program" | grep -q 'NEEDED.*ngtcp2'; then
    fail "$program loads ngtcp2 at run time instead of carrying it"
  fi
  if readelf -S -W "$scratch/root/usr/bin/$program" | grep -q ' \.comment '; then
    fail "$program in the package has a .comment section"
  fi
done
version_line=$("$scratch/root/usr/bin/moverdeck" --version) || fail "moverdeck --version from the package failed"
[[ "$version_line" =~ ^moverdeck\ ${version//./\\.}\ \([0-9a-f]{8}\)$ ]] ||
  fail "moverdeck --version from the package printed '$version_line'"
help=$("$scratch/root/usr/bin/moverdeck-sim" --help) || fail "moverdeck-sim --help from the package failed"
[[ "$help" == *--symbols* ]] || fail "moverdeck-sim --help from the package printed no options"
exit "$status"
