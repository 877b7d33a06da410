#!/usr/bin/env bash
# Side by side: assembling a 480-second capture window from eight 60-second Ogg Opus chunks
# into one 24 kHz mono 16-bit WAV file. Ours (bench_assemble, one process run) against
# ffmpeg's concat demuxer decoding the same chunks to the same WAV. Wall seconds and peak RSS
# of the whole process, each the lowest of RUNS rounds (default 3); the two take turns.
# The audio is espeak-ng speech looped to 480 s with sox, stored by our codec as the recorder
# stores it. Then the same speech as an M4A voice memo, imported by us and converted by ffmpeg.
#
#   bench/assemble_compare.sh [build dir]      WORK=<dir> keeps the chunks between runs
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/compare_setup.sh"
bench=$build/bench/bench_assemble
runs=${RUNS:-3}
require_built "$bench"
require_tools espeak-ng sox soxi ffmpeg python3
make_work_dir

speech=$work/speech480.wav
if [[ ! -s "$speech" ]]; then
  cat >"$work/text.txt" <<'TEXT'
Good morning everyone, thanks for joining. Let's start with a quick update on the release.
The build is green again after yesterday's fix, and the installer now checks the disk space
before it copies anything. We still have two open questions: how long we keep the old
recordings, and whether the summary should list the action items first.
TEXT
  loop_speech "$work/text.txt" 481 "$speech"
fi
export VD_BENCH_ASSEMBLE_DIR=$work/root
export VD_BENCH_ASSEMBLE_WAV=$speech
VD_BENCH_ASSEMBLE_OUT=$work/warmup.wav "$bench"  # writes the chunks on the first run
ls "$work/root/chunks"/*.opus | sed "s/'/'\\\\''/g; s/^/file '/; s/$/'/" >"$work/list.txt"

# "<wall seconds> <peak RSS kB>" of one run.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" ||
    { cat "$work/stderr.txt" >&2; exit 1; }
  cat "$work/time.txt"
}

t_ours="" m_ours="" t_ffmpeg="" m_ffmpeg=""
for ((round = 1; round <= runs; round++)); do
  read -r t m < <(measure env VD_BENCH_ASSEMBLE_OUT="$work/ours.wav" "$bench")
  t_ours=$(lowest "$t" "$t_ours"); m_ours=$(lowest "$m" "$m_ours")
  read -r t m < <(measure ffmpeg -nostdin -v error -f concat -safe 0 -i "$work/list.txt" -ar 24000 -ac 1 \
    -c:a pcm_s16le -y "$work/ffmpeg.wav")
  t_ffmpeg=$(lowest "$t" "$t_ffmpeg"); m_ffmpeg=$(lowest "$m" "$m_ffmpeg")
  echo "round $round: ours ${t_ours}s ${m_ours}kB, ffmpeg ${t_ffmpeg}s ${m_ffmpeg}kB (lowest so far)" >&2
done

out_bytes=$(stat -c %s "$work/ours.wav")
echo "output: ours $out_bytes bytes ($(soxi -D "$work/ours.wav") s), ffmpeg $(stat -c %s "$work/ffmpeg.wav") bytes ($(soxi -D "$work/ffmpeg.wav") s)"
printf '%-40s %10s %12s\n' "480 s window from 8 Opus chunks" "wall s" "peak RSS kB"
printf '%-40s %10s %12s\n' "ours (bench_assemble)" "$t_ours" "$m_ours"
printf '%-40s %10s %12s\n' "ffmpeg concat + decode" "$t_ffmpeg" "$m_ffmpeg"
limit_kb=$(( out_bytes / 1024 + 10 * 1024 ))
echo "time ours / ffmpeg: $(ratio "$t_ours" "$t_ffmpeg" 3) (target below 1)"
echo "peak RSS ours: ${m_ours} kB; output + 10 MB: ${limit_kb} kB (target at most that)"
"$bench" --benchmark_filter=BM_Assemble480s --benchmark_min_time=1 2>/dev/null | grep BM_ || true

# M4A import: the same 480 s of speech as a 48 kHz AAC voice memo, converted to the 16 kHz mono
# 16-bit WAV an import makes. Ours (bench_assemble importing it once) against ffmpeg.
m4a=$work/memo480.m4a
[[ -s "$m4a" ]] || ffmpeg -nostdin -v error -i "$speech" -ar 48000 -ac 1 -c:a aac -b:a 96k -y "$m4a"
t_ours="" m_ours="" t_ffmpeg="" m_ffmpeg=""
for ((round = 1; round <= runs; round++)); do
  read -r t m < <(measure env VD_BENCH_IMPORT_M4A="$m4a" VD_BENCH_ASSEMBLE_OUT="$work/ours16.wav" "$bench")
  t_ours=$(lowest "$t" "$t_ours"); m_ours=$(lowest "$m" "$m_ours")
  read -r t m < <(measure ffmpeg -nostdin -v error -i "$m4a" -ar 16000 -ac 1 -c:a pcm_s16le -y "$work/ffmpeg16.wav")
  t_ffmpeg=$(lowest "$t" "$t_ffmpeg"); m_ffmpeg=$(lowest "$m" "$m_ffmpeg")
  echo "import round $round: ours ${t_ours}s ${m_ours}kB, ffmpeg ${t_ffmpeg}s ${m_ffmpeg}kB (lowest so far)" >&2
done
echo "output: ours $(stat -c %s "$work/ours16.wav") bytes, ffmpeg $(stat -c %s "$work/ffmpeg16.wav") bytes"
printf '%-40s %10s %12s\n' "480 s M4A (AAC) to 16 kHz WAV" "wall s" "peak RSS kB"
printf '%-40s %10s %12s\n' "ours (bench_assemble import)" "$t_ours" "$m_ours"
printf '%-40s %10s %12s\n' "ffmpeg decode + resample" "$t_ffmpeg" "$m_ffmpeg"
echo "import time ours / ffmpeg: $(ratio "$t_ours" "$t_ffmpeg" 3) (target at most 1)"
VD_BENCH_IMPORT_M4A=$m4a "$bench" --benchmark_filter=BM_ImportM4a --benchmark_min_time=1 2>/dev/null | grep BM_ || true
