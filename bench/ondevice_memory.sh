#!/usr/bin/env bash
# Peak memory and time of the on-device helper recognising one capture: a MINUTES-long recording
# (default 8, the length of one capture window) of espeak-ng speech, as the engine hands it over,
# run under `taskset -c` on the first 1, 2 and 4 processors and on all of them (CPU_COUNTS, default
# "1 2 4 all"). Each row is the median of RUNS rounds (default 3) of wall seconds, CPU seconds
# (user + system) and peak resident memory, and the wall time as a share of the helper's
# 300-second limit. The machine may be busy with other work: the CPU seconds say more than the
# wall seconds then.
#
#   bench/ondevice_memory.sh [build dir]        MINUTES=<n>, CPU_COUNTS="1 2 4 all", RUNS=<n>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/compare_setup.sh"
helper=$build/on-device-models/viduza-dazo-apple-models
require_built "$helper"
require_tools espeak-ng sox soxi python3 taskset nproc
minutes=${MINUTES:-8}
make_work_dir
make_speech "$minutes" "$work/capture.wav"

PYTHONPATH=$bench_dir python3 - "$helper" "$work" "${CPU_COUNTS:-1 2 4 all}" "${RUNS:-3}" "$(nproc)" <<'PY'
import json, os, statistics, sys
from compare_measure import measure

helper, work, counts, runs, cpus = sys.argv[1], sys.argv[2], sys.argv[3].split(), int(sys.argv[4]), int(sys.argv[5])
request = os.path.join(work, "request.json")
result = os.path.join(work, "result.json")
with open(request, "w") as f:
    json.dump({"mode": "transcribe", "language": "en", "audio_path": os.path.join(work, "capture.wav")}, f)

print(f"{'processors':>10}{'wall s':>10}{'CPU s':>10}{'peak MiB':>10}{'of 300 s':>10}{'words':>8}")
for count in counts:
    n = cpus if count == "all" else min(int(count), cpus)
    walls, cpu, peak = [], [], []
    for _ in range(runs):
        run = measure(["taskset", "-c", f"0-{n - 1}", helper, request, result], {"PATH": "/usr/bin:/bin"})
        if run.returncode != 0:
            sys.exit(f"the helper failed ({run.returncode}): {run.err[-2000:]}")
        walls.append(run.wall)
        cpu.append(run.cpu)
        peak.append(run.peak_kib / 1024)
    words = len(json.load(open(result))["text"].split())
    wall = statistics.median(walls)
    label = f"{n}" + (" (all)" if count == "all" else "")
    print(f"{label:>10}{wall:10.1f}{statistics.median(cpu):10.1f}{statistics.median(peak):10.0f}"
          f"{100 * wall / 300:9.1f}%{words:8}", flush=True)
PY
