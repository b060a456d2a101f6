#!/usr/bin/env bash
# Builds and runs every test; fails when any test fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" -j "$(nproc)" --output-on-failure --no-tests=error "$@"
