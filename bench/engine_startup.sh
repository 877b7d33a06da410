#!/usr/bin/env bash
# Whole-process wall time of `viduza-dazo --version` and `viduza-dazo --help`: the desktop and
# the agent start the engine every few seconds. Uses hyperfine when installed, else a loop.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
engine=${1:-$root/build/engine/viduza-dazo}
runs=${RUNS:-500}
[[ -x "$engine" ]] || { echo "engine not built: $engine" >&2; exit 1; }
export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N --warmup 20 --runs "$runs" "$engine --version" "$engine --help"
  exit 0
fi
for args in --version --help; do
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$engine" "$args" >/dev/null; done
  end=$(date +%s%N)
  awk -v t=$((end - start)) -v n="$runs" -v a="$args" 'BEGIN { printf "%-10s %.3f ms per run (%d runs)\n", a, t / n / 1e6, n }'
done
