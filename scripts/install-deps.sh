#!/usr/bin/env bash
# Installs every Debian package the project needs; quiet and quick when all are present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-translations-l10n zlib1g-dev libssl-dev libxlsxwriter-dev libminizip-dev libcups2-dev
  fonts-arphic-uming
  libsqlite3-dev liblmdb-dev
  poppler-utils xvfb xauth xdotool zint python3-openpyxl unzip
)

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
