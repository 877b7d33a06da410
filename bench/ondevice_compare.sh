#!/usr/bin/env bash
# Side by side: English recognition of the pocketsphinx-testdata recordings (and, with
# ESPEAK_MINUTES=N, N minutes of espeak-ng speech) through viduza-dazo-apple-models against
# `pocketsphinx_continuous` on the same audio with the same model. Prints, per tool, the word
# error rate against the reference transcripts, the CPU seconds (user + system of the tool's
# process, the lowest of RUNS rounds per file, default 3) and the real-time factor (CPU
# seconds per second of audio). Both load the model once per file, as the helper does per request.
# Then the engine's on-device transcription of a MINUTES-long capture (default 8) without speaker
# separation, beside the helper alone and `pocketsphinx_continuous` on the same capture, on 2 and
# on 4 cores (CPU_SETS, default "0,1 0-3"), through
# bench/transcribe_compare.sh.
#
#   bench/ondevice_compare.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
helper=$build/on-device-models/viduza-dazo-apple-models
[[ -x "$helper" ]] || { echo "not built: $helper" >&2; exit 1; }
for tool in pocketsphinx_continuous python3 sox; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
data=/usr/share/pocketsphinx/test/data/librivox
model=/usr/share/pocketsphinx/model/en-us
[[ -f "$data/transcription" ]] || { echo "missing pocketsphinx-testdata" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Reference transcripts: "<id> <words>" per line.
sed -E 's/<\/?s>//g; s/^ *(.*[^ ]) *\(([^)]*)\)$/\2 \1/' "$data/transcription" >"$work/ref.txt"
while read -r id _; do echo "$data/$id.wav"; done <"$work/ref.txt" >"$work/files.txt"

if [[ "${ESPEAK_MINUTES:-0}" != 0 ]]; then
  # One file of ESPEAK_MINUTES minutes: a spoken sentence and a second of silence, repeated.
  command -v espeak-ng >/dev/null || { echo "missing tool: espeak-ng" >&2; exit 1; }
  text="the meeting starts at nine and we will review the budget for the next quarter before lunch"
  espeak-ng -v en-us -s 150 -w "$work/es.wav" "$text"
  sox -R "$work/es.wav" -r 16000 "$work/sentence.wav" pad 0 1
  seconds=$(soxi -D "$work/sentence.wav")
  reps=$(python3 -c "import math,sys;print(math.ceil($ESPEAK_MINUTES*60/float(sys.argv[1])))" "$seconds")
  sox -R "$work/sentence.wav" "$work/espeak.wav" repeat $((reps - 1))
  { printf 'espeak'; for ((i = 0; i < reps; i++)); do printf ' %s' "$text"; done; echo; } >>"$work/ref.txt"
  echo "$work/espeak.wav" >>"$work/files.txt"
fi

PYTHONPATH="$root/bench" python3 - "$helper" "$model" "$work" "${RUNS:-3}" <<'PY'
import json, os, resource, subprocess, sys

from speech_wer import edits  # word-level edit distance

helper, model, work = sys.argv[1:4]
runs = int(sys.argv[4])
refs = {}
for line in open(os.path.join(work, "ref.txt")):
    parts = line.split()
    refs[parts[0]] = parts[1:]
files = [l.strip() for l in open(os.path.join(work, "files.txt")) if l.strip()]

def cpu_of(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return out, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

def helper_words(path):
    req, res = os.path.join(work, "req.json"), os.path.join(work, "res.json")
    with open(req, "w") as f:
        json.dump({"mode": "transcribe", "language": "en", "audio_path": path}, f)
    _, cpu = cpu_of([helper, req, res])
    return json.load(open(res))["text"].split(), cpu

def cli_words(path):
    out, cpu = cpu_of(["pocketsphinx_continuous", "-infile", path, "-hmm", model + "/en-us",
                       "-lm", model + "/en-us.lm.bin", "-dict", model + "/cmudict-en-us.dict",
                       "-logfn", "/dev/null"])
    return out.split(), cpu

audio_s = 0.0
totals = {"helper": [0, 0.0], "pocketsphinx_continuous": [0, 0.0]}
ref_words = 0
for path in files:
    key = os.path.splitext(os.path.basename(path))[0]
    ref = refs[key]
    ref_words += len(ref)
    audio_s += (os.path.getsize(path) - 44) / 32000.0
    for name, run in (("helper", helper_words), ("pocketsphinx_continuous", cli_words)):
        best = None
        for _ in range(runs):
            hyp, cpu = run(path)
            best = cpu if best is None else min(best, cpu)
        cpu = best
        totals[name][0] += edits(ref, hyp)
        totals[name][1] += cpu
print(f"{len(files)} files, {audio_s:.1f} s of audio, {ref_words} reference words")
print(f"{'tool':<26}{'WER':>8}{'CPU s':>10}{'RTF':>8}")
for name, (errs, cpu) in totals.items():
    print(f"{name:<26}{errs / ref_words:>8.3f}{cpu:>10.2f}{cpu / audio_s:>8.3f}")
h, c = totals["helper"][1], totals["pocketsphinx_continuous"][1]
print(f"CPU ratio helper/pocketsphinx_continuous: {h / c:.3f}")
PY

echo
MINUTES=${MINUTES:-8} "$root/bench/transcribe_compare.sh" "$build"
