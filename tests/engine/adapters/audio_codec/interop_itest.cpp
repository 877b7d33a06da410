// Our Ogg Opus against the reference tools: opusdec and ffprobe read what we write, and we
// read what opusenc writes, with the exact sample count both ways.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "common/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::audio_codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kFrames = 24000 * 2 + 37;

Bytes speechlike_wav() {
  std::vector<std::int16_t> s(kFrames);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 24000;
    s[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
  }
  return write_wav_pcm16(1, 24000, s).value();
}

void put(const std::filesystem::path& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes get(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

SubprocessResult run(std::vector<std::string> argv) {
  Subprocess p;
  p.argv = std::move(argv);
  p.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  p.time_limit = std::chrono::minutes(2);
  auto r = p.run();
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : SubprocessResult{};
}

bool have(const char* tool) { return std::filesystem::exists(tool); }

TEST(AudioCodecInterop, OpusdecAndFfprobeReadOurStream) {
  if (!have("/usr/bin/opusdec") || !have("/usr/bin/ffprobe")) GTEST_SKIP() << "opus-tools or ffmpeg missing";
  test::TempDir dir;
  put(dir / "ours.opus", encode(speechlike_wav()).value());
  auto dec = run({"/usr/bin/opusdec", "--quiet", "--rate", "24000", (dir / "ours.opus").string(),
                  (dir / "back.wav").string()});
  ASSERT_TRUE(dec.succeeded()) << dec.stderr_data;
  const Bytes back = get(dir / "back.wav");
  auto view = parse_wav(back);
  ASSERT_TRUE(view.ok()) << view.error().text;
  EXPECT_EQ(view->sample_count(), kFrames);

  auto probe = run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels", "-of",
                    "default=nw=1", (dir / "ours.opus").string()});
  ASSERT_TRUE(probe.succeeded()) << probe.stderr_data;
  EXPECT_EQ(probe.stdout_data, "codec_name=opus\nchannels=1\n");
}

TEST(AudioCodecInterop, WeDecodeOpusencOutputExactly) {
  if (!have("/usr/bin/opusenc")) GTEST_SKIP() << "opus-tools missing";
  test::TempDir dir;
  put(dir / "in.wav", speechlike_wav());
  auto enc = run({"/usr/bin/opusenc", "--quiet", "--bitrate", "24", "--comp", "10", "--framesize", "20",
                  (dir / "in.wav").string(), (dir / "theirs.opus").string()});
  ASSERT_TRUE(enc.succeeded()) << enc.stderr_data;
  auto wav = read(dir / "theirs.opus");
  ASSERT_TRUE(wav.ok()) << wav.error().text();
  auto view = parse_wav(*wav);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->format, (WavFormat{1, 24000, 16, WavSampleFormat::Int}));
  EXPECT_EQ(view->sample_count(), kFrames);
}

}  // namespace
}  // namespace vd::adapters::audio_codec
