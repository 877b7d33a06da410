#!/usr/bin/env bash
# Side by side: 200 clips embedded through the engine's speaker embedder against the same worker
# script run directly on the same request (and one clip per run), interleaved in one run.
# Prints the median wall time of each and the engine's ratio to the direct run.
#
#   bench/speaker_worker_compare.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/bench_speaker_worker
[[ -x "$bench" ]] || { echo "not built: $bench" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_enable_random_interleaving=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"].split("/")[0]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
for form in ("Batch", "Single"):
    engine, direct = median[form + "_Engine"], median[form + "_Direct"]
    print(f"{form:6}  engine {engine:8.0f} ms   direct {direct:8.0f} ms   ratio {engine / direct:.2f}x")
PY
