#pragma once
// A small saved conversation written file by file for relabel tests: a mixed run with a
// microphone source (two 10 s captures with voice features) and an application source (one
// 5 s capture), their merged transcripts, the run's final transcript and metadata, and a
// voice library holding "alice" registered from the microphone of this run.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/conversation_library/speaker_names.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "common/json.hpp"
#include "domain/speech.hpp"
#include "support/wav_bytes.hpp"

namespace vd::test {

class SavedRun {
 public:
  static constexpr std::uint64_t kStart = 1741912200000;  // the microphone's recording start
  static constexpr std::uint64_t kAppStart = 1741912201000;
  static constexpr const char* kApp = "application:com.example.Meet";

  SavedRun(std::filesystem::path text_root, std::filesystem::path audio_root, std::string run_id)
      : text_root_(std::move(text_root)), audio_root_(std::move(audio_root)), run_id_(std::move(run_id)) {}

  std::filesystem::path run_dir() const { return text_root_ / "runs" / run_id_; }
  std::filesystem::path source_dir(const std::string& dir) const { return run_dir() / "sources" / dir; }
  std::filesystem::path audio_dir(const std::string& dir) const {
    return audio_root_ / "runs" / run_id_ / "sources" / dir / "audios";
  }
  std::string app_dir() const;

  static void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static void put_wav(const std::filesystem::path& path, std::uint64_t ms) {
    const auto wav = make_wav(std::vector<std::int16_t>(ms * 8, 0), 8000);
    put(path, std::string(wav.begin(), wav.end()));
  }
  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string voice(const std::string& label, const std::vector<float>& v) {
    return R"({"speaker":")" + label + R"(","model":"wespeaker","duration_ms":4000,"f32le":")" +
           domain::encode_f32le(v) + "\"}";
  }
  static std::string evidence(const std::string& key, int turn) {
    return R"("diarization":{"capture_turn":[")" + key + "\"," + std::to_string(turn) +
           R"(],"speaker_scope":"old-scope","single_turn":true})";
  }

  void write() const {
    // Microphone: two captures of 10 s with voice features.
    const std::string mic = source_dir("microphone").string();
    put(source_dir("microphone") / "source.json", "\"microphone\"");
    put(source_dir("microphone") / "metadata.json",
        R"({"started_at_unix_ms":)" + std::to_string(kStart) + R"(,"recording_duration_ms":20000})");
    put(source_dir("microphone") / "captures/capture-000001.json",
        R"({"speaker_features":{"capture_key":"mic-1","duration_ms":10000,)"
        R"("turns":[{"anonymous_speaker":"SPEAKER_00","start_ms":0,"end_ms":4500},)"
        R"({"anonymous_speaker":"SPEAKER_01","start_ms":4500,"end_ms":10000}],"voices":[)" +
            voice("SPEAKER_00", {1, 0, 0}) + "," + voice("SPEAKER_01", {0, 0, 1}) +
            R"(]},"capture_start_ms":0,"source_audio":{"audio_id":"x","relative_path":"x","content_type":"audio/wav"},)"
            R"("text":"good morning everyone thanks for joining","segments":[)"
            R"({)" + evidence("mic-1", 0) + R"(,"speaker_id":"SPEAKER_00","start_ms":0,"end_ms":4000,"text":"good morning everyone "},)"
            R"({)" + evidence("mic-1", 1) + R"(,"speaker_id":"SPEAKER_01","start_ms":5000,"end_ms":9000,"text":"thanks for joining"}]})");
    put(source_dir("microphone") / "captures/capture-000002.json",
        R"({"speaker_features":{"capture_key":"mic-2","duration_ms":10000,)"
        R"("turns":[{"anonymous_speaker":"SPEAKER_00","start_ms":0,"end_ms":10000}],"voices":[)" +
            voice("SPEAKER_00", {0.9f, 0.1f, 0}) +
            R"(]},"capture_start_ms":10000,"source_audio":{"audio_id":"x","relative_path":"x","content_type":"audio/wav"},)"
            R"("text":"next topic is the budget","segments":[)"
            R"({)" + evidence("mic-2", 0) + R"(,"speaker_id":"SPEAKER_00","start_ms":1000,"end_ms":5000,"text":"next topic is the budget"}]})");
    put_wav(audio_dir("microphone") / "capture-000001.wav", 10000);
    put_wav(audio_dir("microphone") / "capture-000002.wav", 10000);
    put(source_dir("microphone") / "transcript.jsonl",
        R"({"speaker_id":"SPEAKER_00","start_ms":0,"end_ms":4000,"text":"good morning everyone "})" "\n"
        R"({"speaker_id":"SPEAKER_01","start_ms":5000,"end_ms":9000,"text":"thanks for joining"})" "\n"
        R"({"speaker_id":"SPEAKER_00","start_ms":11000,"end_ms":15000,"text":"next topic is the budget"})" "\n");

    // Application: one capture of 5 s, no voice features.
    put(source_dir(app_dir()) / "source.json", std::string("\"") + kApp + "\"");
    put(source_dir(app_dir()) / "metadata.json",
        R"({"started_at_unix_ms":)" + std::to_string(kAppStart) + R"(,"recording_duration_ms":5000})");
    put(source_dir(app_dir()) / "captures/capture-000001.json",
        R"({"capture_start_ms":0,"source_audio":{"audio_id":"x","relative_path":"x","content_type":"audio/wav"},)"
        R"("text":"remote hello","segments":[{"speaker_id":"SPEAKER_00","start_ms":0,"end_ms":3000,"text":"remote hello"}]})");
    put_wav(audio_dir(app_dir()) / "capture-000001.wav", 5000);
    put(source_dir(app_dir()) / "transcript.jsonl",
        R"({"speaker_id":"SPEAKER_00","start_ms":0,"end_ms":3000,"text":"remote hello"})" "\n");

    put(run_dir() / "transcript.jsonl", final_transcript());
    put(run_dir() / "metadata.json", metadata());
  }

  std::string final_transcript() const {
    auto at = [](std::uint64_t base, std::uint64_t ms) { return std::to_string(base + ms); };
    return R"({"source":"microphone",)" + evidence("mic-1", 0) + R"(,"speaker_id":"SPEAKER_00","start_ms":)" +
           at(kStart, 0) + R"(,"end_ms":)" + at(kStart, 4000) + R"(,"text":"good morning everyone "})" "\n" +
           R"({"source":")" + kApp + R"(","speaker_id":"SPEAKER_00","start_ms":)" + at(kAppStart, 0) +
           R"(,"end_ms":)" + at(kAppStart, 3000) + R"(,"text":"remote hello"})" "\n" +
           R"({"source":"microphone",)" + evidence("mic-1", 1) + R"(,"speaker_id":"SPEAKER_01","start_ms":)" +
           at(kStart, 5000) + R"(,"end_ms":)" + at(kStart, 9000) + R"(,"text":"thanks for joining"})" "\n" +
           R"({"source":"microphone",)" + evidence("mic-2", 0) + R"(,"speaker_id":"SPEAKER_00","start_ms":)" +
           at(kStart, 11000) + R"(,"end_ms":)" + at(kStart, 15000) + R"(,"text":"next topic is the budget"})" "\n";
  }

  std::string metadata() const {
    auto settings = [](const std::string& source, std::uint64_t duration) {
      return R"({"source":")" + source + R"(","recording_duration_ms":)" + std::to_string(duration) +
             R"(,"transcription_model":"gpt-transcribe","transcription_language":"en","fixed_speaker":null,)"
             R"("known_speakers":[],"speaker_identification":{"mode":"all"},"diarization_max_speakers":null,)"
             R"("speaker_output_filter":{"mode":"all"}})";
    };
    return R"({"mode":"mixed","title":"Old title","summary":"Old summary","started_at_unix_ms":)" +
           std::to_string(kStart) + R"(,"recording_duration_ms":20000,"source_settings":[)" +
           settings("microphone", 20000) + "," + settings(kApp, 5000) + R"(],"source_outcomes":[)"
           R"({"source":"microphone","status":"completed","started_at_unix_ms":)" + std::to_string(kStart) +
           R"(},{"source":")" + kApp + R"(","status":"completed","started_at_unix_ms":)" +
           std::to_string(kAppStart) + "}]}\n";
  }

  // "alice" (voice [1, 0, 0]) registered from this run's microphone; "carol" added directly.
  void write_voice_library() const {
    adapters::FileSystemSpeakerStore store(text_root_, audio_root_);
    const auto wav = make_wav(std::vector<std::int16_t>(8000 * 6, 0), 8000);
    for (const auto& [id, vec] : {std::pair<std::string, std::vector<float>>{"alice", {1, 0, 0}},
                                  std::pair<std::string, std::vector<float>>{"carol", {0, 1, 0}}}) {
      auto embedding = domain::KnownSpeakerEmbedding::create(id, "wespeaker", vec);
      auto created = store.create_sample(id, id == "alice" ? "Alice" : "Carol", wav, *embedding);
      if (!created.ok()) std::abort();
    }
    auto names = adapters::SpeakerNames::load(store.speaker_dir());
    if (!names.ok()) std::abort();
    names->set_origin("alice", adapters::RegistrationOrigin{run_id_, "microphone", 0, 6000});
    if (!names->save(store.speaker_dir()).ok()) std::abort();
  }

 private:
  std::filesystem::path text_root_;
  std::filesystem::path audio_root_;
  std::string run_id_;
};

inline std::string SavedRun::app_dir() const {
  return domain::TranscriptSource::application("com.example.Meet").as_storage_dir_name();
}

}  // namespace vd::test
