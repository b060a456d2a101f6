#!/usr/bin/env bash
# Installs the Debian packages that the named uses need; quiet and quick when all
# are present.
#   bash scripts/install-deps.sh USE...
#     program  build and run the program
#     tests    build and run the tests (GoogleTest, and the tools the tests call)
#     clang    the sanitized build and the fuzzers
#     bench    the benchmarks (the engines they compare with)
set -euo pipefail

declare -A uses=(
  [program]="cmake ninja-build pkg-config g++ qt6-base-dev qt6-translations-l10n zlib1g-dev libssl-dev
             libxlsxwriter-dev libminizip-dev libcups2-dev fonts-arphic-uming"
  [tests]="libgtest-dev libgmock-dev qt6-base-private-dev fonts-dejavu-core poppler-utils xvfb xauth xdotool
           zint unzip"
  [clang]="clang libclang-rt-14-dev"
  [bench]="libsqlite3-dev liblmdb-dev"
)

[[ $# -gt 0 ]] || { echo "install-deps: name what for: ${!uses[*]}" >&2; exit 2; }
packages=()
for use in "$@"; do
  [[ -n "${uses[$use]+set}" ]] || { echo "install-deps: no use named '$use' (${!uses[*]})" >&2; exit 2; }
  read -r -a listed <<<"$(echo ${uses[$use]})"
  packages+=("${listed[@]}")
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
