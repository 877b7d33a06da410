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
# ffmpeg decoding to the engine's own 16 kHz mono, for reference), the import's wall time as a
# multiple of ffmpeg's (goal: at most 3), and how many captures kept their bounds because
# on-device timing was unavailable or not worth running.
#
#   bench/import_compare.sh [build dir]        MINUTES=<n> (default 60), ENGINE=<another engine program>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
engine=${ENGINE:-$build/engine/viduza-dazo}
helper=$build/on-device-models/viduza-dazo-apple-models
fakes=$build/bench/bench_import_fakes
for f in "$engine" "$helper" "$fakes"; do [[ -x "$f" ]] || { echo "not built: $f" >&2; exit 1; }; done
for tool in espeak-ng sox soxi ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
minutes=${MINUTES:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

text="this is a test of the speech recognizer on this computer and we will finish the budget before the meeting"
espeak-ng -v en-us -s 130 -w "$work/s.wav" "$text"
sox "$work/s.wav" -r 24000 "$work/sentence.wav" pad 0 1
seconds=$(soxi -D "$work/sentence.wav")
reps=$(python3 -c "import math,sys;print(math.ceil($minutes*60/float(sys.argv[1])))" "$seconds")
sox "$work/sentence.wav" "$work/long.wav" repeat $((reps - 1)) trim 0 $((minutes * 60))
ffmpeg -nostdin -v error -y -i "$work/long.wav" -c:a aac -b:a 96k "$work/x.m4a"
rm -f "$work/long.wav" "$work/s.wav" "$work/sentence.wav"

mkdir -p "$work/home/a/speakers" "$work/home/s/speakers"
printf 'RIFF' >"$work/home/a/speakers/Me.wav"
printf '{"speaker_id":"Me","model":"m","vector":[1]}' >"$work/home/s/speakers/Me.embedding.json"
cat >"$work/home/engine.env" <<ENV
VIDUZA_DAZO_STORAGE_ROOT=$work/home/s
VIDUZA_DAZO_AUDIO_STORAGE_ROOT=$work/home/a
VIDUZA_DAZO_RECORDING_ROOT=$work/home/r
VIDUZA_DAZO_PROCESSING_MODE=byok
ENV

python3 - "$engine" "$fakes" "$work" "$minutes" <<'PY'
import json, os, resource, subprocess, sys, threading, time

engine, fakes, work, minutes = sys.argv[1:5]
home = os.path.join(work, "home")
services = subprocess.Popen([fakes], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
openai_url, pyannote_url = services.stdout.readline().split()

def hwm_kb(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0

def measure(argv, env):
    """Wall, CPU of the process and its children, peak RSS of the process (KiB), stdout, stderr."""
    peak = [0]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    done = threading.Event()
    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], hwm_kb(p.pid))
            time.sleep(0.05)
    t = threading.Thread(target=watch)
    t.start()
    out, err = p.communicate()
    wall = time.monotonic() - t0
    done.set()
    t.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if p.returncode != 0 and "transcribe" not in argv:
        sys.exit(f"{argv[0]} failed: {err}")
    return wall, cpu, peak[0], out, err

m4a = os.path.join(work, "x.m4a")
f_wall, f_cpu, f_peak, _, _ = measure(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", m4a, "-f", "wav",
                                       os.path.join(work, "x.wav")], {"PATH": "/usr/bin:/bin"})
# The same decoding to the engine's own format (16 kHz mono), for reference.
r_wall, r_cpu, r_peak, _, _ = measure(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", m4a, "-ar", "16000", "-ac",
                                       "1", "-f", "wav", os.path.join(work, "x.wav")], {"PATH": "/usr/bin:/bin"})
os.remove(os.path.join(work, "x.wav"))
env = {"HOME": home, "PATH": "/usr/bin:/bin", "OPENAI_API_KEY": "sk-bench", "PYANNOTE_API_KEY": "pk-bench",
       "VIDUZA_DAZO_OPENAI_BASE_URL": openai_url, "VIDUZA_DAZO_PYANNOTE_BASE_URL": pyannote_url}
e_wall, e_cpu, e_peak, out, err = measure([engine, "--config", os.path.join(home, "engine.env"), "transcribe",
                                           "--audio-file", m4a, "--recorded-at", "2026-03-01T10:00:00+00:00",
                                           "--transcription-language", "en", "--microphone-fixed-speaker", "Me",
                                           "--json"], env)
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
print(f"{'ffmpeg -i x.m4a -f wav':34}{f_wall:10.2f}{f_cpu:10.2f}{f_peak / 1024:14.1f}")
print(f"{'  the same, -ar 16000 -ac 1':34}{r_wall:10.2f}{r_cpu:10.2f}{r_peak / 1024:14.1f}")
print(f"{'viduza-dazo transcribe (own keys)':34}{e_wall:10.2f}{e_cpu:10.2f}{e_peak / 1024:14.1f}")
print(f"import wall = {e_wall / f_wall:.2f} x ffmpeg (goal: at most 3), {e_wall / r_wall:.2f} x ffmpeg to 16 kHz")
PY
