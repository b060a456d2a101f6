#!/usr/bin/env bash
# Builds the engine and its test programs (not the program) with clang under
# the address and undefined-behaviour sanitizers into build-asan/ and runs
# them: scripts/test-sanitized.sh [ctest options, e.g. -R Name]. Any report
# fails its test; undefined behaviour ends the process instead of going on.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" program tests clang
out="$root/build-asan"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTOCKORA_BUILD_APP=OFF "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$out" -j "$(nproc)"
# Leaks count: what the engine keeps for the whole process stays reachable
# from its statics, so whatever is reported was lost. Options already set in
# the environment come after these and win.
asan="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
asan+=":strict_string_checks=1"
export ASAN_OPTIONS="$asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --test-dir "$out" -j "$(nproc)" --output-on-failure --no-tests=error "$@"
