#!/usr/bin/env bash
# Side by side, in one run: `recorder run` recording the microphone and two applications,
# against three `parec` processes recording the same three streams for the same time, on a
# private PulseAudio server whose sinks run at 44.1 kHz.
#
# The microphone is the monitor of a null sink fed with a tone; the two applications are
# copies of paplay, installed under their own desktop entries, playing speech into a second
# null sink. parec takes the microphone source and, for each application, a monitor stream of
# that application's sink input: what the recorder's tap follows.
#
# Reported for each side: CPU seconds (user + system) per hour of recording of all three
# streams, and peak RSS (the recorder's own; the sum of the three parec processes' peaks).
# Samples are counted: for the recorder, the samples in every finalized chunk against the time
# the chunks span (24 kHz, chunks stored as WAV), and the gaps the index holds; for parec, the
# samples it wrote against the time it ran (44.1 kHz).
#
#   bench/recorder_apps_compare.sh [build dir]     DURATION=<s> (default 180)  WORK=<dir> keeps files
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
engine=$build/engine/viduza-dazo
duration=${DURATION:-180}
rate=44100
[[ -x "$engine" ]] || { echo "not built: $engine" >&2; exit 1; }
for tool in pulseaudio pactl paplay parec espeak-ng sox python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
if [[ -n "${WORK:-}" ]]; then
  work=$WORK
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d)
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n "${WORK:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

# ---- the private sound server
mkdir -p "$work/pulse/runtime" "$work/pulse/state" "$work/pulse/config" "$work/home"
chmod 700 "$work/pulse/runtime"
socket=$work/pulse/native
cat >"$work/pulse/bench.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=vd_room rate=$rate channels=1
load-module module-null-sink sink_name=vd_out rate=$rate channels=2
set-default-sink vd_out
set-default-source vd_room.monitor
PA
pulse_env=(HOME="$work/home" XDG_RUNTIME_DIR="$work/pulse/runtime" XDG_STATE_HOME="$work/pulse/state"
           XDG_CONFIG_HOME="$work/pulse/config" PULSE_RUNTIME_PATH="$work/pulse/runtime"
           PULSE_STATE_PATH="$work/pulse/state")
env -i PATH=/usr/bin:/bin "${pulse_env[@]}" pulseaudio -n -F "$work/pulse/bench.pa" --daemonize=no \
  --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes -vvvv >"$work/pulse/daemon.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$socket
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.2; done
pactl info >/dev/null || { echo "sound server did not start" >&2; exit 1; }

# ---- audio: a tone for the room, speech for the applications, longer than the run
seconds=$((duration + 60))
sox -n -r $rate -c 1 -b 16 "$work/tone.wav" synth "$seconds" sine 440 vol 0.3
say() {
  espeak-ng -s 165 -w "$work/$1.raw.wav" "$2"
  sox "$work/$1.raw.wav" -r $rate -c 2 -b 16 "$work/$1.one.wav" pad 0 0.5
  local one repeats
  one=$(soxi -D "$work/$1.one.wav")
  repeats=$(python3 -c "import math; print(math.ceil($seconds / $one))")
  sox "$work/$1.one.wav" "$work/$1.wav" repeat "$repeats" trim 0 "$seconds"
}
say speech_a "Good morning everyone, thanks for joining. The build is green again after yesterday's fix."
say speech_b "We still have two open questions: how long we keep the old recordings, and the summary order."

# ---- two applications: copies of paplay under their own desktop entries
data=$work/data
mkdir -p "$data/applications" "$work/apps/app-a/bin" "$work/apps/app-b/bin"
for id in a b; do
  cp /usr/bin/paplay "$work/apps/app-$id/bin/app-$id"
  printf '[Desktop Entry]\nType=Application\nName=App %s\nExec=%s %%U\n' "${id^^}" \
    "$work/apps/app-$id/bin/app-$id" >"$data/applications/org.example.App${id^^}.desktop"
done

"$(command -v paplay)" --device=vd_room "$work/tone.wav" & pids+=($!)
"$work/apps/app-a/bin/app-a" --device=vd_out "$work/speech_a.wav" & pids+=($!)
"$work/apps/app-b/bin/app-b" --device=vd_out "$work/speech_b.wav" & pids+=($!)
sleep 1

# ---- the recorder's profile: microphone and both applications, chunks as WAV
engine_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$data" XDG_DATA_DIRS="$work/none"
            XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
            PULSE_SERVER="$PULSE_SERVER")
profile=$work/profile
"${engine_env[@]}" "$engine" config initialize --root "$profile" >/dev/null
"${engine_env[@]}" "$engine" config set-audio-compression --root "$profile" --enabled false >/dev/null
settings=$profile/settings.json
recording=$("${engine_env[@]}" "$engine" sources location --config "$settings" |
  python3 -c "import json,sys; print(json.load(sys.stdin)['recording_root'])")
mkdir -p "$recording"
"${engine_env[@]}" "$engine" sources save --path "$recording/sources.json" --expected-revision 0 --sources-json \
  '[{"source":{"source":"microphone"},"display_name":"Microphone","enabled":true},
    {"source":{"source":"application","bundle_id":"org.example.AppA"},"display_name":"App A","enabled":true},
    {"source":{"source":"application","bundle_id":"org.example.AppB"},"display_name":"App B","enabled":true}]' \
  >/dev/null

# ---- parec on the same three streams
sink_input_of() {  # the sink input whose client runs the program at $1
  pactl list sink-inputs | python3 -c "
import re, sys
text = sys.stdin.read()
for block in text.split('Sink Input #')[1:]:
    index = block.split()[0]
    if re.search(r'application.process.binary = \"' + re.escape('$1') + r'\"', block):
        print(index); break"
}
input_a=$(sink_input_of app-a)
input_b=$(sink_input_of app-b)
[[ -n "$input_a" && -n "$input_b" ]] || { echo "application streams not found" >&2; exit 1; }

parec_run() {  # name, then parec's own arguments
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/parec-$name.time" \
    parec --rate=$rate --channels=1 --format=s16le --raw --latency-msec=50 "$@" >"$work/parec-$name.raw" 2>/dev/null &
  parec_pids+=($!)
}

# ---- both sides at once, for the same time
parec_pids=()
/usr/bin/time -f "%e %U %S %M" -o "$work/recorder.time" \
  "${engine_env[@]}" "$engine" recorder run --config "$settings" 2>"$work/recorder.log" &
recorder_pid=$!
pids+=($recorder_pid)
parec_run mic -d vd_room.monitor
parec_run app-a -d vd_out.monitor --monitor-stream="$input_a"
parec_run app-b -d vd_out.monitor --monitor-stream="$input_b"
started=$(date +%s.%N)
sleep "$duration"
# GNU time ignores SIGINT while it waits: signal the parec it started.
for p in "${parec_pids[@]}"; do pkill -INT -P "$p" 2>/dev/null || true; done
parec_elapsed=$(python3 -c "import time; print(time.time() - $started)")
# CPU seconds of the recorder's threads so far, by thread name, to show where its time goes.
engine_pid=$(pgrep -P "$recorder_pid" | head -1 || true)
if [[ -n "$engine_pid" ]]; then
  for task in /proc/"$engine_pid"/task/*; do
    echo "$(cat "$task/comm") $(awk '{ print $14 + $15 }' "$task/stat")"
  done >"$work/recorder-threads.txt" 2>/dev/null || true
fi
"${engine_env[@]}" "$engine" recorder shutdown --config "$settings" >/dev/null
wait "$recorder_pid" || { echo "recorder run failed:" >&2; cat "$work/recorder.log" >&2; exit 1; }
for p in "${parec_pids[@]}"; do wait "$p" 2>/dev/null || true; done

# ---- figures
python3 - "$work" "$recording" "$duration" "$parec_elapsed" <<'PY'
import json, os, sqlite3, sys, wave

work, recording, duration, parec_elapsed = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])

def times(path):
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 4:
                try:
                    return [float(p) for p in parts]
                except ValueError:
                    pass
    raise SystemExit("no figures in " + path)

# Recorder: CPU and peak RSS, then its chunks.
r_elapsed, r_user, r_sys, r_rss = times(os.path.join(work, "recorder.time"))
index = sqlite3.connect("file:" + os.path.join(recording, "index.sqlite3") + "?mode=ro", uri=True)
sources = {}
for source, bundle, start, end, path, silence in index.execute(
        "SELECT source, application_bundle_id, start_unix_ms, end_unix_ms, relative_path, silence_samples "
        "FROM recording_chunks "
        "WHERE state = 'finalized' ORDER BY source, application_bundle_id, start_unix_ms"):
    key = source if source == "microphone" else bundle
    if silence is not None:  # audio replaced by its count of silent samples
        frames, chunk_rate = silence, 24000
    else:
        with wave.open(os.path.join(recording, path)) as w:
            frames, chunk_rate = w.getnframes(), w.getframerate()
    s = sources.setdefault(key, {"chunks": 0, "samples": 0, "expected": 0, "first": start, "last": end,
                                 "rate": chunk_rate, "discontinuities": 0})
    if s["chunks"] and start != s["last"]:
        s["discontinuities"] += 1
    s["chunks"] += 1
    s["samples"] += frames
    s["expected"] += (end - start) * chunk_rate // 1000
    s["last"] = end
gaps = dict(((row[0] if row[0] == "microphone" else row[1]), row[2]) for row in index.execute(
    "SELECT source, application_bundle_id, COUNT(*) FROM recording_events GROUP BY 1, 2"))

hours = duration / 3600
print(f"run: {duration:.0f} s of three streams at 44.1 kHz, both sides at once")
print()
print(f"{'':24}{'CPU s / recording hour':>24}{'peak RSS MiB':>16}")
print(f"{'recorder run':24}{(r_user + r_sys) / hours:>24.1f}{r_rss / 1024:>16.1f}")
p_cpu, p_rss = 0.0, 0.0
parec_counts = {}
for name in ("mic", "app-a", "app-b"):
    ran, u, s_, rss = times(os.path.join(work, f"parec-{name}.time"))
    p_cpu += u + s_
    p_rss += rss
    parec_counts[name] = (os.path.getsize(os.path.join(work, f"parec-{name}.raw")) // 2, ran)
print(f"{'parec x3':24}{p_cpu / hours:>24.1f}{p_rss / 1024:>16.1f}")
ratio_cpu = (r_user + r_sys) / p_cpu if p_cpu else float("inf")
print(f"{'ratio':24}{ratio_cpu:>24.2f}{r_rss / p_rss:>16.2f}")
threads_file = os.path.join(work, "recorder-threads.txt")
if os.path.exists(threads_file):
    ticks = os.sysconf("SC_CLK_TCK")
    by_name = {}
    for line in open(threads_file):
        name, _, value = line.rstrip("\n").rpartition(" ")
        by_name.setdefault(name, []).append(int(value) / ticks)
    print()
    print("recorder CPU seconds by thread (before shutdown):")
    for name, values in sorted(by_name.items(), key=lambda kv: -sum(kv[1])):
        print(f"  {name:32}{' '.join(f'{v:.2f}' for v in sorted(values, reverse=True))}")
print()
print("recorder samples (finalized chunks):")
for key in ("microphone", "org.example.AppA", "org.example.AppB"):
    s = sources.get(key)
    if not s:
        print(f"  {key}: no chunks")
        continue
    print(f"  {key}: {s['chunks']} chunks, {s['samples']} samples at {s['rate']} Hz over "
          f"{(s['last'] - s['first']) / 1000:.1f} s; expected {s['expected']}, missing {s['expected'] - s['samples']}; "
          f"discontinuities {s['discontinuities']}; gaps in the index {gaps.get(key, 0)}")
print("  (chunk bounds are whole milliseconds: up to rate/1000 samples per chunk differ by rounding)")
print(f"parec samples at 44100 Hz (the run lasted {parec_elapsed:.1f} s):")
for name, (count, ran) in parec_counts.items():
    print(f"  {name}: {count} samples = {count / 44100:.2f} s of the {ran:.2f} s parec ran (its start-up included)")
PY
