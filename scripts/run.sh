#!/usr/bin/env bash
# Builds the program (not the tests) and runs it with the current folder as its data folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh" program
exec "$root/build/app/stockora" "$@"
