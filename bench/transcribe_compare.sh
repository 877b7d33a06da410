#!/usr/bin/env bash
# Side by side, one run each: transcribing ten minutes of recorded speech on the device path
# (`viduza-dazo transcribe` over a recorded range: slot, read-back and assembly of the
# range, the on-device helper, merging, storage, title) against the on-device helper alone
# on the same assembled WAV (the capture audio the run saved). The recording is espeak-ng
# speech seeded into a fresh recording index as 60-second chunks. The run cuts the range into
# its usual capture windows (480 s with 15 s overlap: two captures for ten minutes); the helper
# alone is timed on those same capture WAVs, one helper run each, as the run made them.
#
# Prints wall seconds, CPU seconds (user + system, the engine with its helper child) and peak
# RSS: of the engine process itself and of the helper.
#
#   bench/transcribe_compare.sh [build dir]        MINUTES=<n> (default 10)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/compare_setup.sh"
engine=$build/engine/viduza-dazo
helper=$build/on-device-models/viduza-dazo-apple-models
seed=$build/bench/bench_transcribe_seed
require_built "$engine" "$helper" "$seed"
require_tools espeak-ng sox soxi python3
minutes=${MINUTES:-10}
make_work_dir

make_speech "$minutes" "$work/long.wav"
make_engine_home "$work/home"
start=$(( $(date +%s%3N) - (minutes + 2) * 60000 ))
end=$("$seed" "$work/home/r" "$work/long.wav" "$start")

PYTHONPATH=$bench_dir python3 - "$engine" "$helper" "$work" "$start" "$end" <<'PY'
import json, os, sys
from compare_measure import measure as run_measured

engine, helper, work, start, end = sys.argv[1:6]
home = os.path.join(work, "home")
env = {"HOME": home, "PATH": "/usr/bin:/bin"}

def measure(argv):
    """Stdout, wall, CPU of the process tree, peak RSS of the process and of its children (KiB)."""
    run = run_measured(argv, env, keep_stderr=False)
    return run.out, run.wall, run.cpu, {"self": run.peak_kib, "child": run.child_peak_kib}

out, e_wall, e_cpu, e_peaks = measure([engine, "--config", os.path.join(home, "engine.env"), "transcribe",
                                       "--from-unix-ms", start, "--to-unix-ms", end, "--json",
                                       "--processing-location", "local", "--transcription-language", "en",
                                       "--microphone-fixed-speaker", "Me"])
result = json.loads(out)
if result.get("status") != "completed":
    sys.exit("engine run did not complete: " + out)
audios = os.path.join(home, "a", "runs", result["run_id"], "sources", "microphone", "audios")
captures = sorted(c for c in os.listdir(audios) if c.endswith(".wav"))
h_wall = h_cpu = 0.0
h_peaks = {"self": 0}
words = 0
for capture in captures:
    req, res = os.path.join(work, "req.json"), os.path.join(work, "res.json")
    json.dump({"mode": "transcribe", "language": "en", "audio_path": os.path.join(audios, capture)}, open(req, "w"))
    _, wall, cpu, peaks = measure([helper, req, res])
    h_wall += wall
    h_cpu += cpu
    h_peaks["self"] = max(h_peaks["self"], peaks["self"])
    words += len(json.load(open(res))["text"].split())

print(f"audio: {(int(end) - int(start)) / 1000:.0f} s of recorded speech in {len(captures)} captures")
print(f"{'':28}{'wall s':>10}{'cpu s':>10}{'peak RSS MiB':>14}")
print(f"{'engine transcribe (total)':28}{e_wall:10.2f}{e_cpu:10.2f}{e_peaks['self'] / 1024:14.1f}  (engine process)")
print(f"{'  its helper child':28}{'':10}{'':10}{e_peaks['child'] / 1024:14.1f}")
print(f"{'helper alone, same WAV':28}{h_wall:10.2f}{h_cpu:10.2f}{h_peaks['self'] / 1024:14.1f}  ({words} words)")
print(f"engine's own work: wall +{100 * (e_wall - h_wall) / h_wall:.1f}%, cpu +{100 * (e_cpu - h_cpu) / h_cpu:.1f}%")
PY
