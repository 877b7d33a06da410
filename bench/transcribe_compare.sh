#!/usr/bin/env bash
# Side by side, one run each: transcribing recorded speech on the device path (`viduza-dazo
# transcribe` over a recorded range, one fixed speaker, no speaker separation: slot, read-back
# and assembly of the range, the on-device helper, merging, storage, title) against the
# on-device helper alone on the same assembled WAV (the capture audio the run saved) and
# against `pocketsphinx_continuous` on the same WAV with the same model. The recording is
# espeak-ng speech seeded into a fresh recording index as 60-second chunks. The run cuts the
# range into its usual capture windows (480 s with 15 s overlap: one capture for eight
# minutes, two for ten); the helper and pocketsphinx_continuous are timed on those same
# capture WAVs, one run each, as the run made them.
#
# Every row runs under `taskset -c` for each processor set in CPU_SETS, so the helper's
# decoders (one per processor it may use) and pocketsphinx_continuous share the same cores.
# Prints wall seconds, CPU seconds (user + system, with children) and peak RSS, and the
# engine's wall time as a share of the helper's 300-second limit.
#
#   bench/transcribe_compare.sh [build dir]        MINUTES=<n> (default 8), CPU_SETS="0,1 0-3" (default)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/compare_setup.sh"
engine=$build/engine/viduza-dazo
helper=$build/on-device-models/viduza-dazo-apple-models
seed=$build/bench/bench_transcribe_seed
require_built "$engine" "$helper" "$seed"
require_tools espeak-ng sox soxi python3 taskset pocketsphinx_continuous
minutes=${MINUTES:-8}
make_work_dir

make_speech "$minutes" "$work/long.wav"
make_engine_home "$work/home"
start=$(( $(date +%s%3N) - (minutes + 2) * 60000 ))
end=$("$seed" "$work/home/r" "$work/long.wav" "$start")

PYTHONPATH=$bench_dir python3 - "$engine" "$helper" "$work" "$start" "$end" "${CPU_SETS:-0,1 0-3}" <<'PY'
import json, os, subprocess, sys
from compare_measure import measure as run_measured

engine, helper, work, start, end, cpu_sets = sys.argv[1:7]
model = "/usr/share/pocketsphinx/model/en-us"
env = {"PATH": "/usr/bin:/bin"}
limit_s = 300.0

def measure(cpus, argv, home=None):
    run = run_measured(["taskset", "-c", cpus] + argv, dict(env, HOME=home) if home else env, keep_stderr=False)
    if run.returncode != 0:
        sys.exit(f"{argv[0]} failed ({run.returncode}): {run.out[-2000:]}")
    return run

def row(name, run, note=""):
    print(f"{name:32}{run.wall:10.2f}{run.cpu:10.2f}{run.peak_kib / 1024:14.1f}  {note}")

print(f"audio: {(int(end) - int(start)) / 1000:.0f} s of recorded speech")
for cpus in cpu_sets.split():
    home = os.path.join(work, "home")  # each run keeps its captures under its own run id
    config = os.path.join(home, "engine.env")
    e = run_measured(["taskset", "-c", cpus, engine, "--config", config, "transcribe", "--from-unix-ms", start,
                      "--to-unix-ms", end, "--json", "--processing-location", "local", "--transcription-language",
                      "en", "--microphone-fixed-speaker", "Me"], dict(env, HOME=home), keep_stderr=True)
    result = json.loads(e.out)
    if result.get("status") != "completed":
        # Shown, not hidden: a capture past the helper's limit is what this bench watches for.
        failures = [l for l in e.err.splitlines() if "transcription failed" in l]
        print(f"\ntaskset -c {cpus}: engine run {result.get('status')} after {e.wall:.2f} s wall, {e.cpu:.2f} s cpu: "
              + "; ".join(failures))
    audios = os.path.join(home, "a", "runs", result["run_id"], "sources", "microphone", "audios")
    captures = sorted(os.path.join(audios, c) for c in os.listdir(audios) if c.endswith(".wav"))
    h_wall = h_cpu = p_wall = p_cpu = 0.0
    h_peak = p_peak = 0
    h_words = p_words = 0
    for capture in captures:
        req, res = os.path.join(work, "req.json"), os.path.join(work, "res.json")
        json.dump({"mode": "transcribe", "language": "en", "audio_path": capture}, open(req, "w"))
        h = measure(cpus, [helper, req, res])
        h_wall, h_cpu, h_peak = h_wall + h.wall, h_cpu + h.cpu, max(h_peak, h.peak_kib)
        h_words += len(json.load(open(res))["text"].split())
        # pocketsphinx_continuous reads 16 kHz mono only; the helper converts as it reads.
        pcm = os.path.join(work, "capture-16k.wav")
        subprocess.run(["sox", "-R", capture, "-r", "16000", "-c", "1", "-b", "16", pcm], check=True)
        p = measure(cpus, ["/usr/bin/pocketsphinx_continuous", "-infile", pcm, "-hmm", model + "/en-us",
                           "-lm", model + "/en-us.lm.bin", "-dict", model + "/cmudict-en-us.dict",
                           "-logfn", "/dev/null"])
        p_wall, p_cpu, p_peak = p_wall + p.wall, p_cpu + p.cpu, max(p_peak, p.peak_kib)
        p_words += len(p.out.split())
    print(f"\ntaskset -c {cpus} ({len(captures)} capture(s))")
    print(f"{'':32}{'wall s':>10}{'cpu s':>10}{'peak RSS MiB':>14}")
    row("engine transcribe (local)", e, f"{100 * e.wall / limit_s:.1f}% of the {limit_s:.0f} s limit")
    print(f"{'  helper alone, same WAV':32}{h_wall:10.2f}{h_cpu:10.2f}{h_peak / 1024:14.1f}  ({h_words} words)")
    print(f"{'  pocketsphinx_continuous':32}{p_wall:10.2f}{p_cpu:10.2f}{p_peak / 1024:14.1f}  ({p_words} words)")
    print(f"engine/pocketsphinx_continuous wall {e.wall / p_wall:.2f}, engine's own work beyond the helper: "
          f"wall {e.wall - h_wall:+.2f} s, cpu {e.cpu - h_cpu:+.2f} s")
PY
