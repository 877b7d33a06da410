#!/usr/bin/env bash
# Side by side, one run each: importing an M4A file with the user's own keys (`viduza-dazo
# transcribe --audio-file`, one fixed speaker: decoding, captures, recognition by the OpenAI
# service, speech timing by the on-device helper, merging, storage, summary) against decoding
# the same file alone (`ffmpeg -i x.m4a -f wav`). The services are loopback fakes that answer
# at once (bench_import_fakes), so the import's cost beyond decoding is the engine's own work
# and the on-device timing. The file is espeak-ng speech (one sentence and a second of
# silence, repeated), encoded as AAC by ffmpeg.
#
# Prints wall seconds, CPU seconds (user + system, with children) and peak RSS of each (and of
# ffmpeg decoding to the engine's own 16 kHz mono, for reference), the import's wall and CPU
# time as multiples of ffmpeg's (goal: wall at most 3), and how many captures kept their bounds
# because on-device timing was unavailable or not worth running.
#
#   bench/import_compare.sh [build dir]        MINUTES=<n> (default 60), ENGINE=<another engine program>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/compare_setup.sh"
engine=${ENGINE:-$build/engine/viduza-dazo}
require_built "$engine" "$build/on-device-models/viduza-dazo-apple-models" "$build/bench/bench_import_fakes"
require_tools espeak-ng sox soxi ffmpeg python3
minutes=${MINUTES:-60}
make_work_dir

make_speech "$minutes" "$work/long.wav"
ffmpeg -nostdin -v error -y -i "$work/long.wav" -c:a aac -b:a 96k "$work/x.m4a"
rm -f "$work/long.wav"
make_engine_home "$work/home" VIDUZA_DAZO_PROCESSING_MODE=byok

PYTHONPATH=$bench_dir python3 - "$engine" "$build/bench/bench_import_fakes" "$work" "$minutes" <<'PY'
import json, os, subprocess, sys
from compare_measure import measure

engine, fakes, work, minutes = sys.argv[1:5]
home = os.path.join(work, "home")
services = subprocess.Popen([fakes], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
openai_url, pyannote_url = services.stdout.readline().split()

def decode(argv):
    run = measure(argv, {"PATH": "/usr/bin:/bin"})
    if run.returncode != 0:
        sys.exit(f"{argv[0]} failed: {run.err}")
    return run

m4a = os.path.join(work, "x.m4a")
f = decode(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", m4a, "-f", "wav", os.path.join(work, "x.wav")])
# The same decoding to the engine's own format (16 kHz mono), for reference.
r = decode(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", m4a, "-ar", "16000", "-ac", "1", "-f", "wav",
            os.path.join(work, "x.wav")])
os.remove(os.path.join(work, "x.wav"))
env = {"HOME": home, "PATH": "/usr/bin:/bin", "OPENAI_API_KEY": "sk-bench", "PYANNOTE_API_KEY": "pk-bench",
       "VIDUZA_DAZO_OPENAI_BASE_URL": openai_url, "VIDUZA_DAZO_PYANNOTE_BASE_URL": pyannote_url}
e = measure([engine, "--config", os.path.join(home, "engine.env"), "transcribe", "--audio-file", m4a,
             "--recorded-at", "2026-03-01T10:00:00+00:00", "--transcription-language", "en",
             "--microphone-fixed-speaker", "Me", "--json"], env)
out, err = e.out, e.err
services.stdin.close()
services.wait()
try:
    result = json.loads(out)
except ValueError:
    sys.exit("engine run gave no answer: " + out + err)
if result.get("status") != "completed":
    sys.exit("engine run did not complete: " + out + err[-2000:])
captures = (result.get("progress") or {}).get("succeeded", "?")
untimed = err.count("speech_timing_unavailable")

print(f"audio: {minutes} min of speech, M4A (AAC 96 kbit/s), {captures} captures, "
      f"{untimed} kept their bounds (speech_timing_unavailable)")
print(f"{'':34}{'wall s':>10}{'cpu s':>10}{'peak RSS MiB':>14}")
print(f"{'ffmpeg -i x.m4a -f wav':34}{f.wall:10.2f}{f.cpu:10.2f}{f.peak_kib / 1024:14.1f}")
print(f"{'  the same, -ar 16000 -ac 1':34}{r.wall:10.2f}{r.cpu:10.2f}{r.peak_kib / 1024:14.1f}")
print(f"{'viduza-dazo transcribe (own keys)':34}{e.wall:10.2f}{e.cpu:10.2f}{e.peak_kib / 1024:14.1f}")
print(f"import wall = {e.wall / f.wall:.2f} x ffmpeg (goal: at most 3), {e.wall / r.wall:.2f} x ffmpeg to 16 kHz; "
      f"cpu = {e.cpu / f.cpu:.2f} x ffmpeg")
PY
