// The conversation library and a capture's audio through the probe, against the real engine in a
// managed profile holding fixture runs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "adapters/audio_codec/audio_codec.hpp"
#include "probe_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

constexpr const char* kCompleted = "20250115T090000_000+0900-4242-1";
const fs::path kFixture = fs::path(VD_SOURCE_DIR) / "tests/e2e/fixtures/transcript_library";

class ProbeLibrary : public vd::desktop_test::Probe {
 protected:
  void SetUp() override {
    ok("connection");  // start-up makes the managed profile
    fs::copy(kFixture, profile() / "data", fs::copy_options::recursive);
  }

  static std::string id_args(const std::string& id) { return R"({"id":")" + id + "\"}"; }

  const Value* entry_of(const Value& list, const std::string& id) {
    for (const Value& e : *list.as_array()) {
      if (*e.find("run_id") == Value(id)) return &e;
    }
    return nullptr;
  }
};

TEST_F(ProbeLibrary, ListDetailSearchRenameAndDelete) {
  const Value list = ok("list_transcripts");
  ASSERT_TRUE(list.is_array());
  ASSERT_NE(entry_of(list, kCompleted), nullptr);
  EXPECT_EQ(*entry_of(list, kCompleted)->find("title"), Value("Weekly sync"));

  const Value detail = ok("transcript_detail", id_args(kCompleted));
  std::size_t lines = 0;
  {
    std::ifstream in(profile() / "data/runs" / kCompleted / "transcript.jsonl");
    for (std::string line; std::getline(in, line);) lines += line.find_first_not_of(" \t\r") != std::string::npos;
  }
  ASSERT_TRUE(detail.find("segments")->is_array());
  EXPECT_EQ(detail.find("segments")->as_array()->size(), lines);
  EXPECT_GT(lines, 0u);
  EXPECT_EQ(*detail.find("entry")->find("run_id"), Value(kCompleted));

  // A run without a final transcript has no segments.
  const Value incomplete = ok("transcript_detail", id_args("20250117T110000_000+0900-4242-3"));
  EXPECT_EQ(*incomplete.find("has_final_transcript"), Value(false));
  EXPECT_EQ(*incomplete.find("segments"), Value(vd::json::Array{}));

  const Value found = ok("search_transcripts", R"({"query":"budget"})");
  ASSERT_TRUE(found.find("conversations")->is_array());
  ASSERT_FALSE(found.find("conversations")->as_array()->empty());
  EXPECT_EQ(*found.find("conversations")->as_array()->front().find("run_id"), Value(kCompleted));

  EXPECT_EQ(ok("transcript_file_path", R"({"id":")" + std::string(kCompleted) + R"(","target":"transcript"})"),
            Value((profile() / "data/runs" / kCompleted / "transcript.jsonl").string()));
  EXPECT_EQ(failure("transcript_file_path", R"({"id":")" + std::string(kCompleted) + R"(","target":"audio"})"),
            "Unknown copy target.");
  const Value text = ok("transcript_text", id_args(kCompleted));
  ASSERT_TRUE(text.is_string());
  EXPECT_NE(text.as_string()->find("Budget first"), std::string::npos);

  // A title that reads like an option is a title.
  EXPECT_TRUE(ok("rename_transcript", R"({"id":")" + std::string(kCompleted) + R"(","title":"  --help "})").is_null());
  EXPECT_EQ(*entry_of(ok("list_transcripts"), kCompleted)->find("title"), Value("--help"));

  EXPECT_TRUE(ok("delete_transcript", id_args(kCompleted)).is_null());
  EXPECT_EQ(entry_of(ok("list_transcripts"), kCompleted), nullptr);
  const std::string gone = failure("transcript_detail", id_args(kCompleted));
  EXPECT_EQ(gone.rfind("CLI failed: ", 0), 0u) << gone;
  EXPECT_NE(gone.find("transcription run was not found"), std::string::npos) << gone;
}

// A 16-bit mono WAV of `samples`.
std::string wav_of(const std::vector<int16_t>& samples, uint32_t rate) {
  return vd::test::make_wav_text(samples, rate);
}

TEST_F(ProbeLibrary, CaptureAudioIsTheSavedSamplesAndItsWaveformHas240Peaks) {
  const Value detail = ok("transcript_detail", id_args(kCompleted));
  std::string path;
  for (const Value& f : *detail.find("audio_files")->as_array()) {
    if (*f.find("source") == Value("application:us.zoom.xos") && *f.find("capture_index") == Value(1)) {
      path = *f.find("path")->as_string();
    }
  }
  ASSERT_FALSE(path.empty());
  std::vector<int16_t> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(9000 * std::sin(i / 7.0));
  const std::string wav = wav_of(samples, 16000);
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << wav;

  const std::string args =
      R"({"id":")" + std::string(kCompleted) + R"(","source":"application:us.zoom.xos","captureIndex":1})";
  const Value audio = ok("transcript_audio", args);
  ASSERT_TRUE(audio.is_array());
  std::string bytes;
  for (const Value& b : *audio.as_array()) bytes.push_back(static_cast<char>(*b.as_u64()));
  EXPECT_EQ(bytes, wav);

  const Value waveform = ok("transcript_waveform", args);
  ASSERT_EQ(waveform.find("peaks")->as_array()->size(), 240u);
  EXPECT_EQ(mode_of(state() / "waveforms"), 0700u);
  EXPECT_EQ(ok("transcript_waveform", args), waveform) << "the second call reads the cache";

  // A compressed capture decodes to the samples the engine's decoder gives, close to the original.
  std::string opus_path;
  for (const Value& f : *detail.find("audio_files")->as_array()) {
    if (*f.find("source") == Value("microphone") && *f.find("capture_index") == Value(1)) opus_path = *f.find("path")->as_string();
  }
  ASSERT_EQ(fs::path(opus_path).extension(), ".opus");
  const std::vector<std::uint8_t> wav_bytes(wav.begin(), wav.end());
  auto opus = vd::adapters::audio_codec::encode(wav_bytes);
  ASSERT_TRUE(opus.ok());
  fs::create_directories(fs::path(opus_path).parent_path());
  std::ofstream(opus_path, std::ios::binary).write(reinterpret_cast<const char*>(opus->data()), static_cast<std::streamsize>(opus->size()));
  const Value decoded = ok("transcript_audio", R"({"id":")" + std::string(kCompleted) + R"(","source":"microphone","captureIndex":1})");
  std::vector<std::uint8_t> answer_bytes;
  for (const Value& b : *decoded.as_array()) answer_bytes.push_back(static_cast<std::uint8_t>(*b.as_u64()));
  EXPECT_EQ(answer_bytes, *vd::adapters::audio_codec::decode(*opus));
  auto view = vd::adapters::audio_codec::parse_wav(answer_bytes);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->format.sample_rate, 16000u);
  auto pcm = vd::adapters::audio_codec::read_wav_pcm16(*view);
  ASSERT_TRUE(pcm.ok());
  ASSERT_EQ(pcm->size(), samples.size());
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    signal += double(samples[i]) * samples[i];
    noise += (double(samples[i]) - (*pcm)[i]) * (double(samples[i]) - (*pcm)[i]);
  }
  EXPECT_GT(10 * std::log10(signal / noise), 10.0) << "the decoded capture is the capture";

  EXPECT_EQ(ok("audio_file_action", R"({"id":")" + std::string(kCompleted) +
                                        R"(","target":{"kind":"original","source":"application:us.zoom.xos","capture_index":1},"action":"copy"})"),
            Value(path));
  EXPECT_EQ(failure("transcript_audio", R"({"id":")" + std::string(kCompleted) +
                                            R"(","source":"application:us.zoom.xos","captureIndex":7})"),
            "Audio source is not present in this run");
  EXPECT_EQ(failure("transcript_audio", R"({"id":")" + std::string(kCompleted) +
                                            R"(","source":"microphone","captureIndex":-1})"),
            "invalid args `captureIndex`: expected an unsigned integer");
}

}  // namespace
