#!/usr/bin/env bash
# Whole-process start-up of the engine's quick queries, side by side with /bin/true: the desktop
# and the agent start the engine for every query and poll several of them every few seconds.
# Each round runs every command once, interleaved, so that load on the machine hits all of them
# alike; the figure is each command's median wall-clock time and its ratio to /bin/true's.
#
#   bench/engine_startup.sh [engine]        RUNS=<rounds> (default 300)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
engine=${1:-$root/build/engine/viduza-dazo}
runs=${RUNS:-300}
[[ -x "$engine" ]] || { echo "engine not built: $engine" >&2; exit 1; }
command -v python3 >/dev/null || { echo "missing tool: python3" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_STATE_HOME=$work/home/state \
  XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config
mkdir -p "$HOME"

# One library with a single saved run (for `transcript path`), and an empty one.
"$engine" config initialize --root "$work/one" >/dev/null
"$engine" config initialize --root "$work/empty" >/dev/null
run_id=20250101T100000_000+0900-1-1
mkdir -p "$work/one/data/runs/$run_id/sources/microphone"
printf '"microphone"' >"$work/one/data/runs/$run_id/sources/microphone/source.json"
cat >"$work/one/data/runs/$run_id/metadata.json" <<'JSON'
{"mode": "mixed", "title": "Meeting", "started_at_unix_ms": 1735700000000,
 "source_settings": [{"source": "microphone", "recording_duration_ms": 4000}],
 "source_outcomes": [{"source": "microphone", "started_at_unix_ms": 1735700000000, "status": "completed"}]}
JSON
printf '{"source":"microphone","speaker_id":"alice","start_ms":0,"end_ms":3500,"text":"hello"}\n' \
  >"$work/one/data/runs/$run_id/transcript.jsonl"

python3 - "$runs" "$engine" "$work" "$run_id" <<'PY'
import os, statistics, sys, time
runs, engine, work, run_id = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
commands = [
    ("/bin/true", ["/bin/true"]),
    ("--version", [engine, "--version"]),
    ("transcript path", [engine, "transcript", "path", run_id, "--config", f"{work}/one/settings.json"]),
    ("recorder status --json", [engine, "recorder", "status", "--json"]),
    ("config show --json", [engine, "config", "show", "--json", "--config", f"{work}/empty/settings.json"]),
    ("transcript list --json", [engine, "transcript", "list", "--json", "--config", f"{work}/empty/settings.json"]),
]
null = os.open(os.devnull, os.O_WRONLY)
def once(argv):
    t0 = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status = os.waitpid(pid, 0)
    return time.perf_counter_ns() - t0, os.waitstatus_to_exitcode(status)
# Warm the page cache. `recorder status` exits 1 when no recorder runs; the others must succeed.
for name, argv in commands:
    _, code = once(argv)
    if code != 0 and name != "recorder status --json":
        sys.exit(f"{name}: exit status {code}")
times = {name: [] for name, _ in commands}
for _ in range(runs):
    for name, argv in commands:
        times[name].append(once(argv)[0])
base = statistics.median(times["/bin/true"])
print(f"{'':26} {'median ms':>10} {'x /bin/true':>12}   ({runs} interleaved rounds)")
for name, _ in commands:
    m = statistics.median(times[name])
    print(f"{name:26} {m / 1e6:10.2f} {m / base:12.2f}")
PY
