# Shared by the recorder benchmark scripts (sourced): a private PulseAudio daemon in $work/pulse
# with one null sink whose monitor is the default source, and speech played into it.
# Needs: $work, $root. Sets PULSE_SERVER for the commands that follow.

pulse_start() {
  local dir=$work/pulse
  mkdir -p "$dir"
  cat >"$dir/test.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=vd_sink
set-default-sink vd_sink
set-default-source vd_sink.monitor
PA
  HOME=$dir XDG_RUNTIME_DIR=$dir PULSE_RUNTIME_PATH=$dir PULSE_STATE_PATH=$dir \
    pulseaudio -n -F "$dir/test.pa" --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no \
    --log-target=file:"$dir/daemon.log" </dev/null >/dev/null 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER=unix:$dir/native
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.2; done
  echo "private PulseAudio did not start" >&2
  return 1
}

pulse_stop() {
  if [[ -n "${speech_pid:-}" ]]; then
    pkill -P "$speech_pid" 2>/dev/null || true
    kill "$speech_pid" 2>/dev/null || true
    wait "$speech_pid" 2>/dev/null || true
  fi
  if [[ -n "${pulse_pid:-}" ]]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  speech_pid= pulse_pid=
  return 0
}

# Speech for the sink: espeak-ng output at 24 kHz.
speech_make() {
  espeak-ng -s 165 -w "$work/speech-raw.wav" \
    "Good morning everyone. The build is green again and the installer checks the disk space first." 2>/dev/null
  sox "$work/speech-raw.wav" -r 24000 -c 1 -b 16 -e signed-integer "$work/speech.wav"
}

# Plays the speech once every `$1` seconds (0: back to back) until stopped.
speech_loop() {
  local every=$1
  (while true; do
     paplay --device=vd_sink "$work/speech.wav" 2>/dev/null
     [[ "$every" -gt 0 ]] && sleep "$every"
   done) </dev/null >/dev/null 2>&1 &
  speech_pid=$!
}
