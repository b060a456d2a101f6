#!/usr/bin/env bash
# Builds one of the engine's fuzzers (engine/tests/fuzz) with clang into
# build-fuzz/ and runs it for N seconds (default 60): scripts/fuzz-engine.sh
# TARGET [SECONDS]. Its seeds are the committed corpus
# engine/tests/fuzz/corpus/NAME/ and, when the folder has a NAME_seeds
# program, the files that program writes (NAME is TARGET without _fuzzer);
# NAME.dict beside them is the fuzzer's dictionary.
# New inputs go to a scratch folder, so the committed corpus stays as it is;
# a failing input is kept in build-fuzz/crashes/ for replay.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:?usage: fuzz-engine.sh TARGET [SECONDS]}
seconds=${2:-60}
name=${target%_fuzzer}
bash "$root/scripts/install-deps.sh" program tests clang
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOCKORA_BUILD_FUZZERS=ON >/dev/null
cmake --build "$root/build-fuzz" -j "$(nproc)" --target "$target"
bin="$root/build-fuzz/engine/tests/fuzz"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/new" "$scratch/seeds" "$root/build-fuzz/crashes"
corpora=("$scratch/new")
if [[ -d "$root/engine/tests/fuzz/corpus/$name" ]]; then
  corpora+=("$root/engine/tests/fuzz/corpus/$name")
fi
# The list is read whole first: grep -q leaving early would end cmake with
# SIGPIPE, and pipefail would take that for no seeds program.
targets=$(cmake --build "$root/build-fuzz" --target help)
if grep -q "^${name}_seeds:" <<<"$targets"; then
  cmake --build "$root/build-fuzz" -j "$(nproc)" --target "${name}_seeds"
  "$bin/${name}_seeds" "$scratch/seeds" >/dev/null
  corpora+=("$scratch/seeds")
fi
options=()
if [[ -f "$root/engine/tests/fuzz/$name.dict" ]]; then
  options+=(-dict="$root/engine/tests/fuzz/$name.dict")
fi
cd "$scratch"
"$bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
  "${options[@]}" -artifact_prefix="$root/build-fuzz/crashes/" "${corpora[@]}"
