#!/usr/bin/env bash
# Soak of `recorder run` on a private PulseAudio: MINUTES (default 30) of recording the
# microphone with speech played once a minute, and now and then a `rotate`, or a `pause` with a
# `resume` 20 s later. Afterwards it checks that every minute of the run is covered by chunks
# or by a gap row, that no chunk file lacks its index row (and `partial/` is empty), and that
# the recorder's RSS at the end is within 10% of its RSS after the first minute.
#
#   bench/recorder_soak.sh [build dir]          MINUTES=3 for a short check
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
engine=$build/engine/viduza-dazo
minutes=${MINUTES:-30}
[[ -x "$engine" ]] || { echo "not built: $engine" >&2; exit 1; }
for tool in pulseaudio pactl paplay espeak-ng sox python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
work=$(mktemp -d)
source "$root/bench/recorder_pulse.sh"
rec=$work/rec
trap '[[ -n "${recorder_pid:-}" ]] && kill "$recorder_pid" 2>/dev/null; pulse_stop; rm -rf "$work"' EXIT
pulse_start
speech_make
speech_loop 60

mkdir -p "$rec"
printf '{"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[{"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]}' \
  >"$rec/sources.json"
config=$work/config.env
printf 'VIDUZA_DAZO_STORAGE_ROOT=%s\nVIDUZA_DAZO_AUDIO_STORAGE_ROOT=%s\nVIDUZA_DAZO_RECORDING_ROOT=%s\nVIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED=%s\n' \
  "$work/s" "$work/a" "$rec" "${COMPRESSION:-1}" >"$config"

start_ms=$(date +%s%3N)
"$engine" recorder run --config "$config" 2>"$work/recorder.err" &
recorder_pid=$!
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$recorder_pid/status"; }
ctl() { "$engine" recorder "$1" --config "$config" >/dev/null; }

sleep 60
rss_first=$(rss)
echo "RSS after the first minute: $rss_first KiB"
for ((minute = 2; minute <= minutes; minute++)); do
  case $((minute % 7)) in
    3) ctl rotate && echo "minute $minute: rotate" ;;
    5) ctl pause && echo "minute $minute: pause" && sleep 20 && ctl resume && echo "minute $minute: resume" ;;
  esac
  sleep $((minute % 7 == 5 ? 40 : 60))
done
rss_end=$(rss)
echo "RSS at the end: $rss_end KiB"
kill -INT "$recorder_pid"
wait "$recorder_pid"
recorder_pid=
end_ms=$(date +%s%3N)

python3 - "$rec" "$start_ms" "$end_ms" "$rss_first" "$rss_end" <<'PY'
import os, sqlite3, sys
rec, start, end, rss_first, rss_end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
db = sqlite3.connect(f"file:{rec}/index.sqlite3?mode=ro", uri=True)
chunks = db.execute("SELECT start_unix_ms, end_unix_ms, relative_path FROM recording_chunks WHERE source='microphone'").fetchall()
gaps = db.execute("SELECT start_unix_ms, end_unix_ms, reason FROM recording_events WHERE source='microphone'").fetchall()
spans = sorted([(s, e) for s, e, _ in chunks] + [(s, e) for s, e, _ in gaps])
first = min(s for s, _ in spans)
last = max(e for _, e in spans)
holes, reach = [], first
for s, e in spans:
    if s > reach + 1:
        holes.append((reach, s))
    reach = max(reach, e)
uncovered_minutes = sorted({(h[0] - first) // 60000 for h in holes})
indexed = {os.path.normpath(p) for _, _, p in chunks}
files = []
for d, _, names in os.walk(os.path.join(rec, "chunks")):
    for n in names:
        if n.endswith((".wav", ".opus")):
            files.append(os.path.relpath(os.path.join(d, n), rec))
orphans = [f for f in files if f not in indexed]
partial = os.listdir(os.path.join(rec, "partial")) if os.path.isdir(os.path.join(rec, "partial")) else []
growth = (rss_end - rss_first) / rss_first
print(f"chunks {len(chunks)}, gap rows {len(gaps)} ({', '.join(sorted({r for _, _, r in gaps})) or 'none'})")
print(f"recorded span {(last - first) / 60000:.1f} min of a {(end - start) / 60000:.1f} min run; holes {len(holes)}")
print(f"orphaned chunk files {len(orphans)}, partial files {len(partial)}")
print(f"RSS growth {growth * 100:+.1f}% ({rss_first} -> {rss_end} KiB)")
ok = not holes and not orphans and not partial and abs(growth) <= 0.10
print("soak: " + ("passed" if ok else "FAILED"))
sys.exit(0 if ok else 1)
PY
