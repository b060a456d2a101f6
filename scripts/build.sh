#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/.
#   bash scripts/build.sh            the program and every test program
#   bash scripts/build.sh program    the program alone
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
if [[ "${1:-}" == program ]]; then
  bash "$root/scripts/install-deps.sh" program
  # A build folder the tests were built in keeps them; a new one leaves them out.
  options=()
  [[ -f "$build/CMakeCache.txt" ]] || options=(-DSTOCKORA_BUILD_TESTS=OFF)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target stockora
else
  bash "$root/scripts/install-deps.sh" program tests
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOCKORA_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi
