#!/usr/bin/env bash
# Runs every benchmark binary of the bench preset; figures go to bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p bench-results
for bin in build/bench/bench/bench_*; do
  [[ -x $bin ]] || continue
  name=$(basename "$bin")
  echo "== $name"
  "$bin" --benchmark_out="bench-results/$name.json" --benchmark_out_format=json
done
