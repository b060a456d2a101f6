#!/usr/bin/env bash
# Builds the archive reader's fuzzer with clang into build-fuzz/ and runs it on
# the committed seed corpus for N seconds (default 60). New inputs go to a
# scratch folder, so the committed corpus stays as it is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
bash "$root/scripts/install-deps.sh" program tests clang
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOCKORA_BUILD_FUZZERS=ON >/dev/null
cmake --build "$root/build-fuzz" -j "$(nproc)" --target archive_fuzzer
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/new" "$root/build-fuzz/crashes"
cd "$scratch"
# A failing input is kept in build-fuzz/crashes/ for replay.
"$root/build-fuzz/app/tests/fuzz/archive_fuzzer" -max_total_time="$seconds" -max_len=65536 \
  -timeout=20 -print_final_stats=1 -artifact_prefix="$root/build-fuzz/crashes/" \
  "$scratch/new" "$root/app/tests/fuzz/corpus"
