#!/usr/bin/env bash
# Side by side on one private PulseAudio source with speech playing: CPU seconds per hour of
# audio and peak RSS of `recorder run` recording the microphone only (WAV chunks, then Ogg Opus
# chunks), against `parec` writing the same source's PCM, and `parec | ffmpeg -c:a libopus`
# at the recorder's Opus settings. Each runs for SECONDS (default 120) and is then stopped with
# SIGINT, as the recorder's own orderly stop.
#
#   bench/recorder_compare.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
engine=$build/engine/viduza-dazo
seconds=${SECONDS_PER_RUN:-120}
[[ -x "$engine" ]] || { echo "not built: $engine" >&2; exit 1; }
for tool in pulseaudio pactl parec paplay ffmpeg espeak-ng sox /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
work=$(mktemp -d)
source "$root/bench/recorder_pulse.sh"
trap 'pulse_stop; rm -rf "$work"' EXIT
pulse_start
speech_make
speech_loop 0

# Runs the command under GNU time for $seconds, stops the measured process (the one named
# by $2, a child of time) with SIGINT, and prints "cpu_seconds peak_rss_kib".
measure() {
  local name=$1 target=$2; shift 2
  /usr/bin/time -f "%U %S %M" -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  local timer=$!
  sleep "$seconds"
  local pid
  pid=$(pgrep -n -f "$target" || true)
  [[ -n "$pid" ]] && kill -INT "$pid"
  wait "$timer" || true
  awk '{ printf "%.3f %d", $1 + $2, $3 }' "$work/$name.time"
}

profile() {
  local compression=$1
  mkdir -p "$work/rec-$compression"
  printf '{"version":1,"revision":1,"saved_at_unix_ms":1,"sources":[{"source":{"source":"microphone"},"display_name":"Microphone","enabled":true}]}' \
    >"$work/rec-$compression/sources.json"
  printf 'VIDUZA_DAZO_STORAGE_ROOT=%s\nVIDUZA_DAZO_AUDIO_STORAGE_ROOT=%s\nVIDUZA_DAZO_RECORDING_ROOT=%s\nVIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED=%s\n' \
    "$work/s" "$work/a" "$work/rec-$compression" "$compression" >"$work/config-$compression.env"
  echo "$work/config-$compression.env"
}

report() {
  local label=$1 figures=$2
  awk -v l="$label" -v s="$seconds" '{ printf "%-28s %8.2f CPU s per audio-hour   peak RSS %6.1f MiB\n", l, $1 * 3600 / s, $2 / 1024 }' <<<"$figures"
}

echo "each run: $seconds s of the private source with speech playing"
report "recorder run (WAV)" "$(measure rec-wav "recorder run --config $work/config-0.env" \
  "$engine" recorder run --config "$(profile 0)")"
report "recorder run (Ogg Opus)" "$(measure rec-opus "recorder run --config $work/config-1.env" \
  "$engine" recorder run --config "$(profile 1)")"
report "parec (PCM)" "$(measure parec-pcm "parec --device=vd_sink.monitor --rate=24000 --channels=1 --format=s16le --latency-msec=40 --raw" \
  parec --device=vd_sink.monitor --rate=24000 --channels=1 --format=s16le --latency-msec=40 --raw)"
report "parec | ffmpeg libopus" "$(measure parec-opus "parec --device=vd_sink.monitor --rate=24000 --channels=1 --format=s16le --latency-msec=40 --raw --client-name=opus" \
  bash -c "parec --device=vd_sink.monitor --rate=24000 --channels=1 --format=s16le --latency-msec=40 --raw --client-name=opus | ffmpeg -loglevel error -f s16le -ar 24000 -ac 1 -i - -c:a libopus -b:a 24k -vbr on -compression_level 10 -frame_duration 20 -application audio -y $work/parec.opus")"
chunks=$(find "$work/rec-0/chunks" "$work/rec-1/chunks" -type f \( -name '*.wav' -o -name '*.opus' \) 2>/dev/null | wc -l)
echo "recorder chunk files written: $chunks"
