#!/usr/bin/env bash
# What an open costs, warm and cold, beside reading the file once: builds
# files of 100,000 and 1,000,000 orders with the engine benchmark and times
# their opens, and those of any database files named after the options.
#   bash scripts/bench-open.sh [--runs N] [FILE...]
# The program's ten-year data set (bash scripts/bench-app.sh) lies at
# build-bench-app/data/Stockora.ovd.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" program bench
out="$root/build-bench"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOCKORA_BUILD_BENCH=ON -DSTOCKORA_BUILD_TESTS=OFF -DSTOCKORA_BUILD_APP=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target stockora_bench stockora_open_cost
files=()
for n in 100000 1000000; do
  dir="$out/open-cost/$n"
  mkdir -p "$dir"
  if [ ! -f "$dir/orders.ovd" ]; then
    "$out/bench/stockora_bench" --child stockora build "dir=$dir" "orders=$n" >/dev/null
  fi
  files+=("$dir/orders.ovd")
done
exec "$out/bench/stockora_open_cost" "${files[@]}" "$@"
