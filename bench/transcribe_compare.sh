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
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
engine=$build/engine/viduza-dazo
helper=$build/on-device-models/viduza-dazo-apple-models
seed=$build/bench/bench_transcribe_seed
for f in "$engine" "$helper" "$seed"; do [[ -x "$f" ]] || { echo "not built: $f" >&2; exit 1; }; done
for tool in espeak-ng sox soxi python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
minutes=${MINUTES:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Speech: one sentence and a second of silence, repeated to the asked length, at 24 kHz.
text="this is a test of the speech recognizer on this computer and we will finish the budget before the meeting"
espeak-ng -v en-us -s 130 -w "$work/s.wav" "$text"
sox "$work/s.wav" -r 24000 "$work/sentence.wav" pad 0 1
seconds=$(soxi -D "$work/sentence.wav")
reps=$(python3 -c "import math,sys;print(math.ceil($minutes*60/float(sys.argv[1])))" "$seconds")
sox "$work/sentence.wav" "$work/long.wav" repeat $((reps - 1)) trim 0 $((minutes * 60))

mkdir -p "$work/home/a/speakers" "$work/home/s/speakers"
printf 'RIFF' >"$work/home/a/speakers/Me.wav"
printf '{"speaker_id":"Me","model":"m","vector":[1]}' >"$work/home/s/speakers/Me.embedding.json"
start=$(( $(date +%s%3N) - (minutes + 2) * 60000 ))
end=$("$seed" "$work/home/r" "$work/long.wav" "$start")
cat >"$work/home/engine.env" <<ENV
VIDUZA_DAZO_STORAGE_ROOT=$work/home/s
VIDUZA_DAZO_AUDIO_STORAGE_ROOT=$work/home/a
VIDUZA_DAZO_RECORDING_ROOT=$work/home/r
ENV

python3 - "$engine" "$helper" "$work" "$start" "$end" <<'PY'
import json, os, resource, subprocess, sys, threading, time

engine, helper, work, start, end = sys.argv[1:6]
home = os.path.join(work, "home")
env = {"HOME": home, "PATH": "/usr/bin:/bin"}

def hwm_kb(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0

def children_of(pid):
    """Children started by any thread of the process."""
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                out += [int(c) for c in open(f"/proc/{pid}/task/{task}/children").read().split()]
            except OSError:
                pass
    except OSError:
        pass
    return out

def measure(argv):
    """Wall, CPU of the process tree, peak RSS of the process and of its children (KiB)."""
    peaks = {"self": 0, "child": 0}
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    done = threading.Event()
    def watch():
        while not done.is_set():
            peaks["self"] = max(peaks["self"], hwm_kb(p.pid))
            for c in children_of(p.pid):
                peaks["child"] = max(peaks["child"], hwm_kb(c))
            time.sleep(0.02)
    t = threading.Thread(target=watch)
    t.start()
    out, _ = p.communicate()
    wall = time.monotonic() - t0
    done.set()
    t.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return out, wall, cpu, peaks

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
