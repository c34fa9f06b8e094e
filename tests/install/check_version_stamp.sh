#!/bin/sh
# The commit id of the version text is the one being built: cmake/WriteBuildInfo.cmake, run at
# every build, follows a new commit, and leaves the header alone (nothing recompiles) otherwise.
# Usage: check_version_stamp.sh SOURCE_DIR SCRATCH_DIR
set -u
src=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/repo" || exit 1
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# Whatever the user's or the system's git settings (signing, hooks, identity).
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
g() { git -C "$scratch/repo" -c user.name=t -c user.email=t@example.invalid -c commit.gpgsign=false "$@"; }
g init -q || exit 1
header=$scratch/build_info.hpp
stamp() {
  cmake -DSOURCE_DIR="$scratch/repo" -DOUTPUT="$header" -DPROJECT_VERSION=1.2.3 -DSERVICE_HOST=feed.example \
        -DGIT_EXECUTABLE="$1" -P "$src/cmake/WriteBuildInfo.cmake" || fail "the script failed"
}
expect() {
  grep -qxF "inline constexpr const char* version_text = \"1.2.3 ($1)\";" "$header" ||
    fail "$2: expected ($1), header has: $(grep version_text "$header")"
}

g commit -q --allow-empty -m first
stamp git
expect "$(g rev-parse --short=8 HEAD)" "first commit"
grep -qF '"feed.example"' "$header" || fail "the service host is missing"

touch -d '2000-01-01' "$header"
stamp git
[ "$(stat -c %Y "$header")" = "$(date -d 2000-01-01 +%s)" ] || fail "an unchanged commit rewrote the header"

g commit -q --allow-empty -m second
stamp git
expect "$(g rev-parse --short=8 HEAD)" "second commit"

stamp ""
expect 00000000 "without git"
exit $status
