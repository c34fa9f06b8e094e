#!/usr/bin/env bash
# Installs the Debian 12 packages moverdeck needs to build, test and run its demo.
# With the argument `fuzz`, also what `make fuzz` needs. Idempotent: installs only what is
# missing and refreshes the package lists only when something has to be installed. Runs as root, or through sudo when available.
set -euo pipefail

packages=(
  # tool chain
  g++ make cmake ninja-build pkg-config ccache git
  # libraries
  libboost1.81-dev libssl-dev libsimdjson-dev libcli11-dev libicu-dev libfmt-dev
  libgnutls28-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
  tmux openssl python3 python3-websockets python3-pyte
  # the Debian package (dpkg-shlibdeps, lintian) and the checks of manual pages and completions
  dpkg-dev lintian groff-base zsh
)
# `make fuzz` only: libFuzzer and the sanitizers come with clang.
if [[ "${1:-}" == "fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

# The QUIC feed needs ngtcp2 1.x: bookworm's own 0.12 never closes server-opened
# unidirectional streams (the feed stalls after 100 messages and leaks per message), so these
# come from the backports suite of the archive the machine already uses.
backports_suite=bookworm-backports
backports_packages=(libngtcp2-dev libngtcp2-crypto-gnutls-dev)

installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" == "install ok installed" ]]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

need_backports=0
for p in "${backports_packages[@]}"; do
  if ! installed "$p" || [[ "$(dpkg-query -W -f='${Version}' "$p")" == 0.* ]]; then
    need_backports=1
  fi
done

if ((${#missing[@]} == 0 && need_backports == 0)); then
  exit 0
fi

sudo=()
if ((EUID != 0)); then
  if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
    echo "error: need root (or sudo) to install: ${missing[*]} ${backports_packages[*]}" >&2
    exit 1
  fi
fi

source_files() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] && printf '%s\n' "$f"
  done
}

# Prints "URI<TAB>Signed-By" of the first enabled source that serves `bookworm` itself, from
# deb822 (.sources) or one-line (.list) files.
main_archive() {
  local f
  while read -r f; do
    if [[ "$f" == *.sources ]]; then
      awk -v want=bookworm '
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
        awk '$1 == "deb" && $3 == "bookworm" { print $2 "\t"; exit }'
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
  if [[ -z "$uri" ]]; then
    echo "error: no APT source for bookworm found to add ${backports_suite} beside" >&2
    exit 1
  fi
  echo "Adding the APT suite ${backports_suite} from ${uri}"
  {
    echo "Types: deb"
    echo "URIs: ${uri}"
    echo "Suites: ${backports_suite}"
    echo "Components: main"
    [[ -n "$signed" ]] && echo "Signed-By: ${signed}"
  } | "${sudo[@]}" tee /etc/apt/sources.list.d/moverdeck-backports.sources >/dev/null
}

export DEBIAN_FRONTEND=noninteractive
((need_backports)) && add_backports_source
# A fresh machine may have empty package lists, and a new suite has none: refresh once
# before installing.
"${sudo[@]}" apt-get update -qq
if ((${#missing[@]} > 0)); then
  echo "Installing missing packages: ${missing[*]}"
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ((need_backports)); then
  echo "Installing from ${backports_suite}: ${backports_packages[*]}"
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends -t "${backports_suite}" \
    "${backports_packages[@]}"
fi
