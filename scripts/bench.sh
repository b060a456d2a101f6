#!/usr/bin/env bash
# Builds the engine benchmark and runs it against SQLite and LMDB; the report
# (machine, then the tables) goes to stdout and to build-bench/results.md.
#   bash scripts/bench.sh [--quick] [--runs N] [--sizes N,N,...]
# The full run builds up to 10,000,000 orders per engine and needs about
# 5 GB of free disk beside the build folder; --quick needs a few hundred MB.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh" program bench
out="$root/build-bench"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOCKORA_BUILD_BENCH=ON -DSTOCKORA_BUILD_TESTS=OFF -DSTOCKORA_BUILD_APP=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target stockora_bench

data="$out/data"
rm -rf "$data"
mkdir -p "$data"
need_kib=$((6 * 1024 * 1024))
for a in "$@"; do
  if [ "$a" = --quick ]; then need_kib=$((512 * 1024)); fi
done
free_kib=$(df -Pk "$data" | awk 'NR==2 {print $4}')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "bench: $((free_kib / 1024)) MiB free under $data, $((need_kib / 1024)) MiB needed (--quick needs less)" >&2
  exit 1
fi
disk=$(df -P "$data" | awk 'NR==2 {print $1}')
dev=$(basename "$disk")
model=$(lsblk -dno MODEL "/dev/${dev%%[0-9]*}" 2>/dev/null | xargs || true)
rota=$(cat "/sys/block/${dev%%[0-9]*}/queue/rotational" 2>/dev/null || echo "?")
{
  echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
       "$(free -g | awk '/^Mem:/ {print $2}') GiB RAM, disk $disk ($(findmnt -no FSTYPE -T "$data")," \
       "${model:-model unknown}, rotational=$rota), kernel $(uname -r)."
  echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'), SQLite $(pkg-config --modversion sqlite3)," \
       "LMDB $(pkg-config --modversion lmdb), arguments: ${*:-none}."
  echo
  "$out/bench/stockora_bench" --dir "$data" "$@"
} | tee "$out/results.md"
rm -rf "$data"
