#!/usr/bin/env bash
# Side by side: the interface's job poll against plain reads of the same files.
#   - `current_jobs` through the headless probe (a fresh process: start-up and a cold poll that
#     reads every file) over a desktop state folder with 1,000 ended jobs and 3 running ones
#   - cat of the same 4,006 job files (records, exit records, results, progress)
#   - the in-process figures of bench_jobs: a poll of the running desktop, the listing alone,
#     and the open/read/close floor
# Each shell figure is the lowest wall-clock time of RUNS rounds (default 5), files in the page cache.
#
#   bench/jobs_compare.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
probe=$build/desktop/bin/zozovezor-desktop-probe
runs=${RUNS:-5}
[[ -x "$probe" ]] || { echo "not built: $probe" >&2; exit 1; }
command -v python3 >/dev/null || { echo "missing tool: python3" >&2; exit 1; }
work=$(mktemp -d)
sleepers=()
cleanup() {
  for pid in "${sleepers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

state=$work/state
mkdir -p "$state/jobs"
echo null >"$state/connection.json"
for _ in 1 2 3; do
  sleep 3600 &
  sleepers+=("$!")
done

python3 - "$state" "${sleepers[@]}" <<'PY'
import json, os, sys, time
state, live = sys.argv[1], [int(p) for p in sys.argv[2:]]
btime = [int(l.split()[1]) for l in open('/proc/stat') if l.startswith('btime')][0]
hz = os.sysconf('SC_CLK_TCK')
def identity(pid):
    s = open('/proc/%d/stat' % pid).read()
    ticks = int(s[s.rfind(')') + 2:].split()[19])
    return ' '.join(time.ctime(btime + ticks // hz).split())
files = []
def put(path, text):
    with open(path, 'w') as f:
        f.write(text)
    files.append(path)
def job(n, pid, ident, ended):
    started = 1700000000000 + n * 60000
    jid = '%d-4242-%d' % (started, n)
    inp = {"kind": "file", "path": "/home/user/Recordings/meeting-%d.m4a" % n, "recorded_at": "2026-03-01T10:00:00+09:00"}
    progress = os.path.join(state, jid + '-progress.json')
    record = {"id": jid, "pid": pid, "identity": ident, "started_at": started, "input": inp,
              "request": {"input": inp, "settings": {"processing_location": "local", "pipeline": "default", "keywords": [], "microphone": None, "applications": []}}, "calendar_event": None,
              "log_path": os.path.join(state, jid + '.log'), "progress_path": progress, "state": "running",
              "exit_code": None, "progress": None, "outcome": None, "cancellation_requested": False}
    put(os.path.join(state, 'jobs', jid + '.json'), json.dumps(record, indent=2))
    put(progress, json.dumps({"schema_version": 1, "run_id": "20260301T100000_000+0900-%d-1" % n, "sources_total": 1,
                              "sources_queue_closed": 1, "queued": 1, "succeeded": 1, "failed": 0, "all_queued": True}))
    if ended:
        put(os.path.join(state, jid + '-exit.json'), '0')
        put(progress[:-len('json')] + 'result.json',
            json.dumps({"schema_version": 1, "process_id": pid, "run_id": "r", "finished_at_unix_ms": 1,
                        "exit_code": 0, "outcome": "succeeded"}) + '\n')
for n in range(1000):
    job(n, 100000 + n, "Mon Dec 14 14:06:21 2026", True)
for i, pid in enumerate(live):
    job(1000 + i, pid, identity(pid), False)
with open(os.path.join(state, '..', 'files'), 'w') as f:
    f.write('\n'.join(files) + '\n')
PY

# The lowest wall-clock milliseconds of RUNS rounds of a command.
best_ms() {
  local best=
  for _ in $(seq "$runs"); do
    local start end ms
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(((end - start) / 1000))
    if [[ -z "$best" || $ms -lt $best ]]; then best=$ms; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}
poll() { VIDUZA_DAZO_DESKTOP_STATE_DIR=$state "$probe" current_jobs; }
cat_all() { xargs -a "$work/files" cat; }

count=$(poll | python3 -c 'import json,sys; j=json.load(sys.stdin); print(len(j), sum(x["state"]=="running" for x in j))')
printf 'jobs listed, running: %s\n' "$count"
printf '%-48s %10s ms\n' "probe current_jobs (process start, cold poll)" "$(best_ms poll)"
printf '%-48s %10s ms\n' "cat of the same $(wc -l <"$work/files") files" "$(best_ms cat_all)"
if [[ -x "$build/bench/bench_jobs" ]]; then
  "$build/bench/bench_jobs" --benchmark_filter='CurrentJobs|SnapshotsOnly|ReadSameFiles'
fi
