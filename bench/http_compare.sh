#!/usr/bin/env bash
# Side by side on loopback: our HTTP client (bench_http) against the curl command doing the
# same work, both talking to bench_http_server in its own process:
#   - 1,000 small GET requests: our client reusing its connection, curl with the 1,000
#     addresses in one invocation (so it reuses its connection too);
#   - one 200 MB upload streamed from a file (PUT): wall time and the uploader's peak RSS.
# Each figure is the lowest of RUNS rounds (default 5).
#
#   bench/http_compare.sh [build dir]       SIZE_MB=200 RUNS=5
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-200}
bench=$build/bench/bench_http
server=$build/bench/bench_http_server
for exe in "$bench" "$server"; do [[ -x "$exe" ]] || { echo "not built: $exe" >&2; exit 1; }; done
for tool in curl python3; do command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }; done

work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$server" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port=$(head -n1 "$work/port")
base="http://127.0.0.1:$port"

head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/upload.bin"
for _ in $(seq 1000); do printf 'url = "%s/small"\noutput = "/dev/null"\n' "$base"; done >"$work/small.curl"

# Runs a command RUNS times; prints the lowest wall time in seconds and the highest peak RSS in MB.
measure() {
  python3 - "$runs" "$@" <<'PY'
import os, subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best, rss = None, 0
for _ in range(runs):
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    best = wall if best is None else min(best, wall)
    rss = max(rss, usage.ru_maxrss / 1024)
print(f"{best:.3f} {rss:.1f}")
PY
}

export VD_BENCH_HTTP_BASE=$base VD_BENCH_HTTP_UPLOAD=$work/upload.bin

# Our figures come from inside the program (the work only, without process start) and from
# outside (the whole process, as curl is measured).
ours_small_json=$("$bench" --benchmark_filter=BM_SmallRequests --benchmark_repetitions="$runs" \
  --benchmark_format=json 2>/dev/null)
ours_small=$(python3 -c '
import json, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print("%.3f" % (min(b["real_time"] for b in runs) / 1000))' <<<"$ours_small_json")
read -r ours_small_proc _ < <(measure "$bench" --benchmark_filter=BM_SmallRequests --benchmark_min_time=0)
read -r curl_small _ < <(measure curl -s -K "$work/small.curl")

read -r ours_upload ours_upload_rss < <(measure "$bench" --benchmark_filter=BM_StreamedUpload)
read -r curl_upload curl_upload_rss < <(measure curl -s -o /dev/null -T "$work/upload.bin" \
  -H "Content-Type: application/octet-stream" "$base/upload")

python3 - "$ours_small" "$ours_small_proc" "$curl_small" "$ours_upload" "$ours_upload_rss" "$curl_upload" \
  "$curl_upload_rss" "$size_mb" "$runs" <<'PY'
import sys
os_, osp, cs, ou, our, cu, cur, mb, runs = sys.argv[1:]
os_, osp, cs, ou, our, cu, cur = map(float, (os_, osp, cs, ou, our, cu, cur))
print(f"HTTP on loopback, lowest of {runs} rounds")
print(f"{'case':<34}{'ours s':>10}{'curl s':>10}{'ratio':>8}{'ours RSS MB':>13}{'curl RSS MB':>13}")
print(f"{'1,000 small GETs (work only)':<34}{os_:>10.3f}{cs:>10.3f}{os_/cs:>8.2f}")
print(f"{'1,000 small GETs (whole process)':<34}{osp:>10.3f}{cs:>10.3f}{osp/cs:>8.2f}")
print(f"{mb + ' MB upload (whole process)':<34}{ou:>10.3f}{cu:>10.3f}{ou/cu:>8.2f}{our:>13.1f}{cur:>13.1f}")
PY
