#!/usr/bin/env bash
# Builds the engine benchmark and runs it against SQLite and LMDB; the report
# (machine, then the tables) goes to stdout and to build-bench/results.md.
#   bash scripts/bench.sh [--quick] [--runs N]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
out="$root/build-bench"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOCKORA_BUILD_APP=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target stockora_bench

data="$out/data"
rm -rf "$data"
mkdir -p "$data"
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
