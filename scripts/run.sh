#!/usr/bin/env bash
# Builds the program and runs it with the current folder as its data folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
program="$root/build/app/stockora"
if [[ ! -x "$program" ]]; then
  echo "The Stockora program is not built yet: only the database engine and tests exist so far." >&2
  exit 1
fi
exec "$program" "$@"
