// The preview of a voice sample chosen from a WAV file, through the headless probe: the section
// is cut in the desktop and answered as WAV bytes; bad choices are refused with the messages the
// registration form shows.

#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "desktop/probe_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;

// A 16 kHz mono 16-bit WAV of `seconds` whose samples count up, so that any section is unique.
std::string wav_bytes(int seconds) {
  const std::uint32_t rate = 16000;
  std::vector<std::int16_t> samples(rate * static_cast<std::uint32_t>(seconds));
  for (std::uint32_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 7);
  return vd::test::make_wav_text(samples, rate);
}

class SpeakerPreview : public vd::desktop_test::Probe {
 protected:
  void SetUp() override {
    ok("connection");
    std::ofstream(wav(), std::ios::binary) << source_;
  }
  fs::path wav() const { return home() / "Interview.WAV"; }
  std::string args(const std::string& path, std::uint64_t start, std::uint64_t duration) {
    return R"({"path":)" + vd::json::Value(path).to_compact() + R"(,"startSecond":)" + std::to_string(start) +
           R"(,"durationMs":)" + std::to_string(duration) + "}";
  }
  std::string source_ = wav_bytes(3);
};

TEST_F(SpeakerPreview, SectionOfTheChosenFile) {
  const vd::json::Value answer = ok("preview_speaker_audio", args(wav().string(), 1, 500));
  const vd::json::Array* items = answer.as_array();
  ASSERT_NE(items, nullptr);
  std::string clip;
  for (const vd::json::Value& b : *items) clip.push_back(static_cast<char>(*b.as_u64()));
  ASSERT_GT(clip.size(), 44u);
  EXPECT_EQ(clip.substr(0, 4), "RIFF");
  EXPECT_EQ(clip.substr(8, 4), "WAVE");
  // Half a second from the first second on: 8000 samples of the source, unchanged.
  const std::string expected = source_.substr(44 + 16000 * 2, 8000 * 2);
  ASSERT_GE(clip.size(), expected.size());
  EXPECT_EQ(clip.substr(clip.size() - expected.size()), expected);
  // The last whole sample window of the file is still inside it.
  EXPECT_EQ(probe("preview_speaker_audio", args(wav().string(), 2, 1000)).exit_code, 0);
}

TEST_F(SpeakerPreview, RefusedChoices) {
  struct Case {
    std::string path;
    std::uint64_t start;
    std::uint64_t duration;
    std::string error;
  };
  const std::string path = wav().string();
  const std::vector<Case> cases = {
      {"Interview.wav", 0, 500, "Select an absolute WAV file path."},
      {(home() / "Interview.mp3").string(), 0, 500, "Select an absolute WAV file path."},
      {path, 0, 0, "Sample duration must be between 0.001 and 60 seconds."},
      {path, 0, 60001, "Sample duration must be between 0.001 and 60 seconds."},
  };
  for (const Case& c : cases) EXPECT_EQ(failure("preview_speaker_audio", args(c.path, c.start, c.duration)), c.error) << c.path;
  // Sections past the end are refused, also a start so large that counting it in nanoseconds
  // would wrap around to the file's beginning.
  for (std::uint64_t start : {std::uint64_t{3}, std::numeric_limits<std::uint64_t>::max(), std::uint64_t{18446744074}}) {
    const auto r = probe("preview_speaker_audio", args(path, start, 500));
    EXPECT_EQ(r.exit_code, 1) << start;
    EXPECT_EQ(r.stdout_data, "") << start;
  }
  EXPECT_EQ(probe("preview_speaker_audio", args((home() / "missing.wav").string(), 0, 500)).exit_code, 1);
  // Only a regular file is read: a FIFO named like a WAV file, which nothing writes to, is refused
  // at once instead of holding the command for good; so is a folder.
  ASSERT_EQ(::mkfifo((home() / "Pipe.wav").c_str(), 0600), 0);
  fs::create_directory(home() / "Folder.wav");
  for (const char* name : {"Pipe.wav", "Folder.wav"}) {
    EXPECT_EQ(failure("preview_speaker_audio", args((home() / name).string(), 0, 500)),
              "failed to read source wav: not a regular file")
        << name;
  }
}

}  // namespace
