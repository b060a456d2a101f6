#!/usr/bin/env bash
# Builds the engine's multi-process kill stress (engine/tests/stress) into
# build/ and runs it for N seconds (default 600): scripts/stress-engine.sh
# [SECONDS] [driver options: --phase N --seed N --dir DIR]. It prints kills,
# commits, take-over times, failures and hangs; the exit status is 0 when it
# found nothing. A failing run keeps its folder (database, acknowledgements,
# worker logs) and names it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-600}
shift || true
bash "$root/scripts/install-deps.sh" program tests
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOCKORA_BUILD_TESTS=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target engine_stress
exec "$root/build/engine/tests/stress/engine_stress" --seconds "$seconds" "$@"
