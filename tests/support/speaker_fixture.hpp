#pragma once
// What the speaker tests of the engine and of the desktop stand on: a stand-in for the runtime's
// voice embedder, and a completed conversation of ten seconds of microphone audio from 1 000 000
// (Unix ms), saved in a managed profile as the engine saves one: an unknown speaker for eight
// seconds ("hello"), then another for two ("bye"), in one capture whose audio is the given WAV file.

#include <filesystem>
#include <fstream>
#include <string>

namespace vd::test {

// The embedder worker: answers one embedding whose first value is the clip's length, so a test can
// tell clips apart.
inline constexpr const char* kClipLengthEmbedder = R"PY(import base64, json, sys
req = json.load(sys.stdin)
wav = base64.b64decode(req["wav_base64"])
json.dump({"speaker_name": req["speaker_name"], "model": "fake-voice", "vector": [len(wav), 1.0]}, sys.stdout)
)PY";

inline constexpr const char* kTwoVoicesRunId = "20250314T093000_250+0900-4242-1";

// Writes the run under `profile`'s data/ and audio/ folders; answers the run's folder.
inline std::filesystem::path write_two_voices_run(const std::filesystem::path& profile, const std::string& wav) {
  namespace fs = std::filesystem;
  const std::string run_id = kTwoVoicesRunId;
  auto put = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  const fs::path run_dir = profile / "data/runs" / run_id;
  put(run_dir / "metadata.json", R"({"started_at_unix_ms":1000000})");
  put(run_dir / "transcript.jsonl",
      R"({"source":"microphone","speaker_id":"UNKNOWN_1","start_ms":1000000,"end_ms":1008000,"text":"hello"})"
      "\n"
      R"({"source":"microphone","speaker_id":"UNKNOWN_2","start_ms":1008000,"end_ms":1010000,"text":"bye"})"
      "\n");
  put(run_dir / "sources/microphone/source.json", "\"microphone\"");
  put(run_dir / "sources/microphone/metadata.json", R"({"started_at_unix_ms":1000000})");
  put(run_dir / "sources/microphone/captures/capture-000001.json",
      R"({"capture_start_ms":0,"source_audio":{"audio_id":"a","relative_path":"r","content_type":"audio/wav"},)"
      R"("text":"hello bye","segments":[{"speaker_id":"UNKNOWN_1","start_ms":0,"end_ms":8000,"text":"hello"},)"
      R"({"speaker_id":"UNKNOWN_2","start_ms":8000,"end_ms":10000,"text":"bye"}]})");
  put(run_dir / "sources/microphone/captures/capture-000001.audio.json",
      R"({"capture_start_ms":0,"duration_ms":10000,"relative_path":"runs/)" + run_id +
          R"(/sources/microphone/audios/capture-000001.wav"})");
  put(profile / "audio/runs" / run_id / "sources/microphone/audios/capture-000001.wav", wav);
  return run_dir;
}

}  // namespace vd::test
