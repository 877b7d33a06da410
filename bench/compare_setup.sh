# The set-up shared by the side-by-side scripts (transcribe_compare.sh, import_compare.sh,
# search_limit_compare.sh, assemble_compare.sh, codec_compare.sh, desktop_compare.sh, library_compare.sh):
# sourced, never run. Sourcing it sets `root` (the source tree) and `build` (the first argument, else
# root/build) and defines the steps below; measuring the processes is compare_measure.py's part or the
# script's own.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
bench_dir=$root/bench

# Stops unless every given program is built (executable).
require_built() {
  local f
  for f in "$@"; do [[ -x "$f" ]] || { echo "not built: $f" >&2; exit 1; }; done
}

# Stops unless every given tool is on the PATH.
require_tools() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }; done
}

# Every recording these steps make is the same on each run: the synthesizer is deterministic and
# sox runs with -R (its dither from a fixed seed), so that what is measured over them stays the same.

# The folder `work`: $WORK when it is set, kept between runs so that what a script generates there
# is made once; else a fresh one, removed when the script exits.
make_work_dir() {
  if [[ -n "${WORK:-}" ]]; then
    work=$WORK
    mkdir -p "$work"
  else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
  fi
}

# lowest <a> <b>: the lower of two numbers; an empty <b> (nothing measured yet) gives <a>.
lowest() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# ratio <a> <b> [digits]: a / b with two decimals, or as many as given.
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { printf "%.*f", d, a / b }'; }

# best <rounds> <command...>: the lowest wall-clock seconds of the command's rounds, its output discarded.
best() {
  local n=$1 least= i t0 t1
  shift
  for ((i = 0; i < n; i++)); do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    least=$(lowest "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" "$least")
  done
  printf '%.3f' "$least"
}

# loop_speech <text file> <seconds> <out.wav>: the text read by espeak-ng, 24 kHz mono 16-bit with
# 0.8 s of silence after it, repeated to at least the asked length and cut there.
loop_speech() {
  local text=$1 seconds=$2 out=$3 tmp once repeats
  tmp=$(mktemp -d)
  espeak-ng -s 165 -w "$tmp/speech.wav" -f "$text"
  sox -R "$tmp/speech.wav" -r 24000 -c 1 -b 16 -e signed-integer "$tmp/speech24.wav" pad 0 0.8
  once=$(soxi -D "$tmp/speech24.wav")
  repeats=$(python3 -c "import math; print(math.ceil($seconds / $once))")
  sox -R "$tmp/speech24.wav" "$out" repeat "$repeats" trim 0 "$seconds"
  rm -rf "$tmp"
}

# make_speech <minutes> <out.wav>: espeak-ng speech at 24 kHz mono, one sentence and a second of
# silence, repeated to exactly the asked length.
make_speech() {
  local minutes=$1 out=$2 tmp
  tmp=$(mktemp -d)
  local text="this is a test of the speech recognizer on this computer and we will finish the budget before the meeting"
  espeak-ng -v en-us -s 130 -w "$tmp/s.wav" "$text"
  sox -R "$tmp/s.wav" -r 24000 "$tmp/sentence.wav" pad 0 1
  local seconds reps
  seconds=$(soxi -D "$tmp/sentence.wav")
  reps=$(python3 -c "import math,sys;print(math.ceil($minutes*60/float(sys.argv[1])))" "$seconds")
  sox -R "$tmp/sentence.wav" "$out" repeat $((reps - 1)) trim 0 $((minutes * 60))
  rm -rf "$tmp"
}

# make_engine_home <home> [KEY=VALUE...]: the engine's folders under <home> with the enrolled
# speaker "Me" (a placeholder sample and a one-value embedding), and <home>/engine.env naming the
# storage, audio and recording roots, then the given settings.
make_engine_home() {
  local home=$1
  shift
  mkdir -p "$home/a/speakers" "$home/s/speakers"
  printf 'RIFF' >"$home/a/speakers/Me.wav"
  printf '{"speaker_id":"Me","model":"m","vector":[1]}' >"$home/s/speakers/Me.embedding.json"
  {
    echo "VIDUZA_DAZO_STORAGE_ROOT=$home/s"
    echo "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=$home/a"
    echo "VIDUZA_DAZO_RECORDING_ROOT=$home/r"
    local setting
    for setting in "$@"; do echo "$setting"; done
  } >"$home/engine.env"
}
