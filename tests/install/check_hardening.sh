#!/usr/bin/env bash
# The shipped programs carry the protections Debian builds its own programs with, as
# hardening-check (devscripts) reads them: every line "yes", with two exceptions read from the
# compiler's record of its options for every C++ translation unit (DW_AT_producer, in the debug
# information) instead. Stack clash protection shows only in functions whose frame is large
# enough to need probes: "unknown" is accepted there when every unit names
# -fstack-clash-protection. Control-flow protection shows only when the linker marked the program,
# which it does only when every object is marked, and the C library's own start files are not:
# "no" is accepted there when every unit names -fcf-protection.
#   check_hardening.sh PROGRAM...
set -euo pipefail
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# True when the program has debug information and every C++ unit in it was compiled with $2.
every_unit_compiled_with() {
  local producers
  producers=$(readelf -p .debug_str "$1" 2>/dev/null | grep -o 'GNU C++[^]]*' || true)
  [[ -n "$producers" ]] || { echo "$1: no debug information to read the compiler options from" >&2; return 1; }
  ! grep -v -q -e "$2" <<<"$producers"
}

for program in "$@"; do
  report=$(hardening-check "$program" 2>&1) || true  # its status only says whether all said yes
  echo "$report"
  lines=0
  while IFS= read -r line; do
    [[ "$line" == " "*": "* ]] || continue
    lines=$((lines + 1))
    verdict=${line#*: }
    case "$verdict" in
      yes*) ;;
      unknown*)
        if [[ "$line" == " Stack clash protection: "* ]] &&
          every_unit_compiled_with "$program" -fstack-clash-protection; then
          echo "  (stack clash: every C++ unit was compiled with -fstack-clash-protection)"
        else
          fail "$program:$line"
        fi
        ;;
      no*)
        # Debian 13's hardening-check also reports arm64's branch protection, which no x86 program has.
        if [[ "$line" == " Branch Protection: "* && "$(dpkg --print-architecture)" != arm64 ]]; then
          echo "  (branch protection: an arm64 feature, and this is $(dpkg --print-architecture))"
        elif [[ "$line" == " Control flow integrity: "* ]] &&
          every_unit_compiled_with "$program" -fcf-protection; then
          echo "  (control flow: every C++ unit was compiled with -fcf-protection; the C library's start files are not marked)"
        else
          fail "$program:$line"
        fi
        ;;
      *) fail "$program:$line" ;;
    esac
  done <<<"$report"
  ((lines >= 7)) || fail "$program: hardening-check reported $lines properties, expected at least 7"
done
exit "$status"
