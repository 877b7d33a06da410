#!/usr/bin/env bash
# Side by side: CPU seconds to encode one hour of 24 kHz mono speech to Opus at 24 kbit/s,
# unconstrained VBR, complexity 10, 20 ms frames, and to decode it back to 24 kHz PCM:
# our codec (bench_codec, 60-second chunks as the recorder stores them) against
# `ffmpeg -c:a libopus` and opusenc/opusdec on the same audio. Each figure is the lowest of
# RUNS rounds (default 3). The speech is espeak-ng output looped to an hour with sox.
#
#   bench/codec_compare.sh [build dir]      WORK=<dir> keeps the generated audio between runs
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/compare_setup.sh"
bench=$build/bench/bench_codec
runs=${RUNS:-3}
require_built "$bench"
require_tools espeak-ng sox soxi ffmpeg opusenc opusdec python3
make_work_dir

hour=$work/hour.wav
if [[ ! -s "$hour" ]]; then
  cat >"$work/text.txt" <<'TEXT'
Good morning everyone, thanks for joining. Let's start with a quick update on the release.
The build is green again after yesterday's fix, and the installer now checks the disk space
before it copies anything. We still have two open questions: how long we keep the old
recordings, and whether the summary should list the action items first. Maria, could you
walk us through the numbers from last week? Sure. We had about four hundred sessions, most of
them shorter than twenty minutes, and the average transcript was ready in under a minute.
TEXT
  loop_speech "$work/text.txt" 3600 "$hour"
fi
echo "audio: $(soxi -D "$hour") s, $(soxi -r "$hour") Hz, $(soxi -c "$hour") channel(s)"

# CPU seconds (user + system) of one run of a command.
cpu() {
  /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" ||
    { cat "$work/stderr.txt" >&2; exit 1; }
  awk '{ printf "%.3f", $1 + $2 }' "$work/time.txt"
}

# Our codec: the benchmark's process CPU time inside its timed loop (the WAV is already in
# memory there, as it is in the recorder).
ours() {
  VD_BENCH_CODEC_WAV=$hour "$bench" --benchmark_filter="^$1/" --benchmark_format=json 2>"$work/stderr.txt" |
    python3 -c "import json,sys; b=json.load(sys.stdin)['benchmarks'][0]; assert 'error_occurred' not in b, b; print('%.3f' % b['cpu_time'])"
}

# The tools take turns within each round, so that a busy machine weighs on all of them alike.
enc_ours="" enc_ffmpeg="" enc_opusenc="" dec_ours="" dec_opusdec="" dec_ffmpeg=""
for ((round = 1; round <= runs; round++)); do
  enc_ours=$(lowest "$(ours BM_EncodeHour)" "$enc_ours")
  enc_ffmpeg=$(lowest "$(cpu ffmpeg -nostdin -v error -i "$hour" -c:a libopus -b:a 24k -vbr on -compression_level 10 \
    -frame_duration 20 -application audio -y "$work/ffmpeg.opus")" "$enc_ffmpeg")
  enc_opusenc=$(lowest "$(cpu opusenc --quiet --bitrate 24 --vbr --comp 10 --framesize 20 "$hour" "$work/opusenc.opus")" \
    "$enc_opusenc")
  dec_ours=$(lowest "$(ours BM_DecodeHour)" "$dec_ours")
  dec_opusdec=$(lowest "$(cpu opusdec --quiet --rate 24000 "$work/opusenc.opus" "$work/opusdec.wav")" "$dec_opusdec")
  dec_ffmpeg=$(lowest "$(cpu ffmpeg -nostdin -v error -i "$work/ffmpeg.opus" -ar 24000 -f s16le -y "$work/ffmpeg.pcm")" \
    "$dec_ffmpeg")
  echo "round $round: encode ours $enc_ours ffmpeg $enc_ffmpeg opusenc $enc_opusenc;" \
    "decode ours $dec_ours opusdec $dec_opusdec ffmpeg $dec_ffmpeg (lowest so far)" >&2
done

printf '%-34s %10s\n' "one hour, CPU seconds" "seconds"
printf '%-34s %10s\n' "encode: ours (60 s chunks)" "$enc_ours"
printf '%-34s %10s\n' "encode: ffmpeg -c:a libopus" "$enc_ffmpeg"
printf '%-34s %10s\n' "encode: opusenc" "$enc_opusenc"
printf '%-34s %10s\n' "decode: ours (60 s chunks)" "$dec_ours"
printf '%-34s %10s\n' "decode: opusdec --rate 24000" "$dec_opusdec"
printf '%-34s %10s\n' "decode: ffmpeg (native decoder)" "$dec_ffmpeg"
echo "encode ours / ffmpeg: $(ratio "$enc_ours" "$enc_ffmpeg" 3) (target at most 1.05)"
echo "decode ours / opusdec: $(ratio "$dec_ours" "$dec_opusdec" 3) (target below 1)"
