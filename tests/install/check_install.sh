#!/usr/bin/env bash
# `cmake --install` into a scratch prefix, and through DESTDIR, puts exactly the shipped files
# in place: the two programs, their manual pages and the completions, and nothing else.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/moverdeck-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0

expected="bin/moverdeck
bin/moverdeck-sim
share/bash-completion/completions/moverdeck
share/bash-completion/completions/moverdeck-sim
share/man/man1/moverdeck-sim.1.gz
share/man/man1/moverdeck.1.gz
share/zsh/site-functions/_moverdeck
share/zsh/site-functions/_moverdeck-sim"

# Every file and link below $1, relative to it, one a line in byte order.
listing() { (cd "$1" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort); }

compare() {  # what, root
  local got
  got=$(listing "$2")
  if [[ "$got" != "$expected" ]]; then
    echo "FAIL: $1 installed a different set of files:" >&2
    diff <(echo "$expected") <(echo "$got") >&2 || true
    status=1
  fi
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
compare "--prefix" "$scratch/prefix"

DESTDIR="$scratch/stage" cmake --install "$build" --prefix /opt/moverdeck >/dev/null
if [[ -e "$scratch/stage/opt/moverdeck" ]]; then
  compare "DESTDIR with --prefix /opt/moverdeck" "$scratch/stage/opt/moverdeck"
  stray=$(cd "$scratch/stage" && find . -mindepth 1 -maxdepth 1 ! -name opt -printf '%P\n')
  [[ -z "$stray" ]] || { echo "FAIL: DESTDIR install wrote outside the prefix: $stray" >&2; status=1; }
else
  echo "FAIL: DESTDIR install did not land under DESTDIR/opt/moverdeck" >&2
  status=1
fi

p="$scratch/prefix"
for program in moverdeck moverdeck-sim; do
  [[ -x "$p/bin/$program" ]] || { echo "FAIL: bin/$program is not executable" >&2; status=1; }
  if ! gzip -dc "$p/share/man/man1/$program.1.gz" | cmp -s - "$build/doc/$program.1"; then
    echo "FAIL: share/man/man1/$program.1.gz is not the built page" >&2
    status=1
  fi
done
version=$("$p/bin/moverdeck" --version) || { echo "FAIL: installed moverdeck --version failed" >&2; status=1; }
[[ "$version" =~ ^moverdeck\ [0-9]+\.[0-9]+\.[0-9]+\ \([0-9a-f]{8}\)$ ]] ||
  { echo "FAIL: installed moverdeck --version printed '$version'" >&2; status=1; }
"$p/bin/moverdeck-sim" --help >/dev/null || { echo "FAIL: installed moverdeck-sim --help failed" >&2; status=1; }
exit "$status"
