// `speaker candidates` on the built engine: a saved run with one unknown voice gives its
// sample, and the preview clip lands in the user's private runtime folder.

#include <sys/stat.h>

#include <fstream>

#include "common/json.hpp"
#include "e2e/engine_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;

class SpeakerCandidates : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                            << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n";
    const fs::path source = home() / "s/runs/R/sources/microphone";
    fs::create_directories(source / "captures");
    std::ofstream(source / "source.json") << "\"microphone\"";
    std::ofstream(source / "captures/capture-000001.json")
        << R"({"capture_start_ms":2000,"source_audio":{"audio_id":"a","relative_path":"r","content_type":"audio/wav"},)"
        << R"("text":"hello","segments":[{"speaker_id":"UNKNOWN_1","start_ms":1000,"end_ms":9000,"text":"hello"}]})";
    const fs::path audios = home() / "a/runs/R/sources/microphone/audios";
    fs::create_directories(audios);
    const auto wav = vd::test::make_wav(std::vector<std::int16_t>(16000 * 10, 500), 16000);
    std::ofstream(audios / "capture-000001.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  vd::SubprocessResult candidates(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--config", config().string(), "speaker", "candidates", "R"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, {"XDG_RUNTIME_DIR=" + runtime().string()});
  }
  fs::path config() const { return home() / "engine.env"; }
  fs::path runtime() const { return home() / "runtime"; }
};

TEST_F(SpeakerCandidates, TheUnknownVoiceIsProposedWithAPrivatePreview) {
  const fs::path preview = runtime() / "viduza-dazo/speaker-candidates/R/microphone-unknown-1-000001-1000.wav";
  auto text = candidates();
  ASSERT_EQ(text.exit_code, 0) << text.stderr_data;
  EXPECT_EQ(text.stdout_data, "microphone\tUNKNOWN_1\t1\t1000\t" + preview.string() + "\n");

  auto json = candidates({"--json"});
  ASSERT_EQ(json.exit_code, 0) << json.stderr_data;
  EXPECT_EQ(json.stdout_data, "{\n  \"sample_duration_ms\": 6000,\n  \"entries\": [\n    {\n"
                              "      \"source\": \"microphone\",\n      \"unknown_speaker\": \"UNKNOWN_1\",\n"
                              "      \"capture_index\": 1,\n      \"capture_start_ms\": 2000,\n"
                              "      \"sample_start_ms\": 1000,\n      \"sample_start_in_run_ms\": 3000,\n"
                              "      \"sample_duration_ms\": 6000,\n      \"adjustable_start_in_run_ms\": 3000,\n"
                              "      \"adjustable_end_in_run_ms\": 11000,\n      \"text\": \"hello\",\n"
                              "      \"preview_path\": \"" + preview.string() + "\"\n    }\n  ]\n}\n");

  struct stat st {};
  ASSERT_EQ(::stat(preview.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(preview.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::file_size(preview), 44u + 6 * 16000 * 2);

  auto other = run({"--config", config().string(), "speaker", "candidates", "nope"},
                   {"XDG_RUNTIME_DIR=" + runtime().string()});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_EQ(other.stdout_data, "");
  EXPECT_EQ(other.stderr_data, "speaker candidate storage failed: transcription run was not found: nope\n");
}

}  // namespace
