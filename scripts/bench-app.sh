#!/usr/bin/env bash
# Builds the benchmark of the program at scale and runs it: a seeded data set of ten
# years (built once into build-bench-app/data and kept), then each operation in a
# child process of its own. The report (machine, data set, table) goes to stdout and
# to build-bench-app/results.md.
#   bash scripts/bench-app.sh [--quick] [--runs N] [--only report,save,...] [--regenerate]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" program bench
out="$root/build-bench-app"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOCKORA_BUILD_BENCH=ON -DSTOCKORA_BUILD_TESTS=OFF -DSTOCKORA_BUILD_APP=ON >/dev/null
cmake --build "$out" -j "$(nproc)" --target stockora_app_bench

data="$out/data"
mkdir -p "$data"
disk=$(df -P "$data" | awk 'NR==2 {print $1}')
{
  echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
       "$(free -g | awk '/^Mem:/ {print $2}') GiB RAM, disk $disk ($(findmnt -no FSTYPE -T "$data")), kernel $(uname -r)," \
       "load average $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'), Qt $(pkg-config --modversion Qt6Widgets 2>/dev/null || echo '?')," \
       "arguments: ${*:-none}."
  echo
  "$out/bench/app/stockora_app_bench" --dir "$data" "$@"
} | tee "$out/results.md"
