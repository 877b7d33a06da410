// Clips cut at exact sample boundaries, from files (WAV read in place, Opus decoded) and bytes.

#include "adapters/audio_clipper/audio_clipper.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "common/wav_header.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using audio_clipper::clip_bytes;
using audio_clipper::resolve_sample_range;
using audio_clipper::SampleRange;

constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kMs = 1'000'000;

// Sample i holds i (mod 2^15), so every clip shows where it was cut.
std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i % 32768);
  return s;
}

// A WAV of any integer or float format with the given raw little-endian sample bytes.
Bytes wav_of(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& data) {
  const auto header = wav::header(wav::Format{tag, channels, rate, bits}, static_cast<std::uint32_t>(data.size()));
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<std::int16_t> samples_of(const ports::RecordedAudio& audio) {
  EXPECT_EQ(audio.media_type, "audio/wav");
  auto view = audio_codec::parse_wav(audio.bytes);
  EXPECT_TRUE(view.ok());
  EXPECT_EQ(view->format.bits_per_sample, 16);
  return audio_codec::read_wav_pcm16(*view).value();
}

void write(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(AudioClipperRange, FramesRoundDownAndTheEndIsChecked) {
  // At 24 kHz, 1.00004 s starts at frame 24000 and 0.5 s is 12000 frames.
  EXPECT_EQ(resolve_sample_range(48000, 24000, 1, 1'000'040'000, kSecond / 2).value(), (SampleRange{24000, 36000}));
  EXPECT_EQ(resolve_sample_range(96000, 24000, 2, kSecond, kSecond).value(), (SampleRange{48000, 96000}));
  // Ending exactly at the end succeeds; one frame more fails with the three numbers.
  EXPECT_TRUE(resolve_sample_range(48000, 24000, 1, kSecond, kSecond).ok());
  auto over = resolve_sample_range(48000, 24000, 1, kSecond, kSecond + kSecond / 24000 + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(),
            "requested sample exceeds source wav: requested_start_ms=1000 requested_duration_ms=1000 "
            "available_duration_ms=2000");
  // Durations far past any source fail rather than wrap.
  EXPECT_FALSE(resolve_sample_range(48000, 24000, 1, ~std::uint64_t{0}, ~std::uint64_t{0}).ok());
}

class AudioClipper : public ::testing::Test {
 protected:
  test::TempDir dir_;
  WavAudioClipper clipper_;
};

TEST_F(AudioClipper, FileAndBytesGiveTheExactWindow) {
  const Bytes wav = audio_codec::write_wav_pcm16(1, 24000, ramp(48000)).value();
  const fs::path file = dir_.path() / "source.wav";
  write(file, wav);
  auto from_file = clipper_.clip_wav_segment_ns(file, 1'000'040'000, kSecond / 2);
  ASSERT_TRUE(from_file.ok()) << from_file.error().text();
  const auto samples = samples_of(*from_file);
  ASSERT_EQ(samples.size(), 12000u);
  EXPECT_EQ(samples.front(), static_cast<std::int16_t>(24000 % 32768));
  EXPECT_EQ(samples.back(), static_cast<std::int16_t>(35999 % 32768));
  EXPECT_EQ(clip_bytes(wav, 1'000'040'000, kSecond / 2).value(), *from_file);

  // Random windows: the file reader agrees with the in-memory one, sample for sample.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 50; ++i) {
    const std::uint64_t start = rng() % (2 * kSecond);
    const std::uint64_t length = rng() % (2 * kSecond - start);
    auto a = clipper_.clip_wav_segment_ns(file, start, length);
    auto b = clip_bytes(wav, start, length);
    ASSERT_EQ(a.ok(), b.ok());
    if (!a.ok()) continue;
    ASSERT_EQ(*a, *b);
    const auto s = samples_of(*a);
    const std::uint64_t first = start * 24000 / kSecond;
    ASSERT_EQ(s.size(), length * 24000 / kSecond);
    if (!s.empty()) {
      EXPECT_EQ(s.front(), static_cast<std::int16_t>(first % 32768));
    }
  }
}

TEST_F(AudioClipper, ZeroLengthAndWindowsPastTheEnd) {
  const Bytes wav = audio_codec::write_wav_pcm16(1, 24000, ramp(24000)).value();
  const fs::path file = dir_.path() / "source.wav";
  write(file, wav);
  auto empty = clipper_.clip_wav_segment(file, 500, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->bytes.size(), 44u);
  auto past = clipper_.clip_wav_segment(file, 500, 501);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(),
            "requested sample exceeds source wav: requested_start_ms=500 requested_duration_ms=501 "
            "available_duration_ms=1000");
  auto missing = clipper_.clip_wav_segment(dir_.path() / "none.wav", 0, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "failed to read source wav: No such file or directory");
}

TEST_F(AudioClipper, SamplesAreConvertedTo16Bits) {
  struct Case {
    const char* name;
    std::uint16_t tag;
    std::uint16_t bits;
    Bytes data;
    std::vector<std::int16_t> expected;
  };
  auto f32 = [](std::initializer_list<float> values) {
    Bytes b;
    for (float v : values) {
      std::uint8_t raw[4];
      std::memcpy(raw, &v, 4);
      b.insert(b.end(), raw, raw + 4);
    }
    return b;
  };
  const std::vector<Case> cases = {
      {"24-bit", 1, 24, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00}, {32767, -32768, 1}},
      {"8-bit unsigned", 1, 8, {0xFF, 0x80, 0x00}, {127 << 8, 0, -32768}},
      {"32-bit int", 1, 32, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00}, {32767, 1}},
      {"float", 3, 32, f32({1.5f, -1.0f, 0.5f, -0.25f, 0.000015f}), {32767, -32768, 16384, -8192, 0}},
  };
  for (const auto& c : cases) {
    const Bytes wav = wav_of(c.tag, 1, 8000, c.bits, c.data);
    const std::uint64_t length = c.expected.size() * kSecond / 8000;
    auto clip = clip_bytes(wav, 0, length);
    ASSERT_TRUE(clip.ok()) << c.name << ": " << clip.error().text();
    EXPECT_EQ(samples_of(*clip), c.expected) << c.name;
  }
  auto f64 = clip_bytes(wav_of(3, 1, 8000, 64, Bytes(16, 0)), 0, 0);
  ASSERT_FALSE(f64.ok());
  EXPECT_TRUE(f64.error().text().starts_with("failed to read source wav: ")) << f64.error().text();
}

TEST_F(AudioClipper, StereoStaysStereo) {
  std::vector<std::int16_t> interleaved;
  for (int i = 0; i < 16000; ++i) {
    interleaved.push_back(static_cast<std::int16_t>(i));
    interleaved.push_back(static_cast<std::int16_t>(-i));
  }
  const fs::path file = dir_.path() / "stereo.wav";
  write(file, audio_codec::write_wav_pcm16(2, 16000, interleaved).value());
  auto clip = clipper_.clip_wav_segment(file, 250, 10);
  ASSERT_TRUE(clip.ok()) << clip.error().text();
  auto view = audio_codec::parse_wav(clip->bytes).value();
  EXPECT_EQ(view.format.channels, 2);
  EXPECT_EQ(view.format.sample_rate, 16000u);
  const auto s = samples_of(*clip);
  ASSERT_EQ(s.size(), 320u);
  EXPECT_EQ(s[0], 4000);
  EXPECT_EQ(s[1], -4000);
}

TEST_F(AudioClipper, OpusExtensionIsReadThroughTheCodec) {
  const Bytes wav = audio_codec::write_wav_pcm16(1, 24000, ramp(24000)).value();
  // A WAV named .opus passes through the codec unchanged.
  const fs::path disguised = dir_.path() / "wav-inside.opus";
  write(disguised, wav);
  EXPECT_EQ(clipper_.clip_wav_segment(disguised, 100, 200).value(), clip_bytes(wav, 100 * kMs, 200 * kMs).value());
  // A real Ogg Opus file is decoded, then cut at exact frames.
  const fs::path opus = dir_.path() / "chunk.opus";
  write(opus, audio_codec::encode(wav).value());
  auto clip = clipper_.clip_wav_segment(opus, 100, 250);
  ASSERT_TRUE(clip.ok()) << clip.error().text();
  EXPECT_EQ(samples_of(*clip).size(), 6000u);
}

TEST_F(AudioClipper, TruncatedSourceEndsTheClipEarly) {
  Bytes wav = audio_codec::write_wav_pcm16(1, 8000, ramp(8000)).value();
  wav.resize(44 + 2 * 6000);  // header still declares 8000 samples
  const fs::path file = dir_.path() / "short.wav";
  write(file, wav);
  auto clip = clipper_.clip_wav_segment(file, 500, 500);
  ASSERT_TRUE(clip.ok()) << clip.error().text();
  const auto s = samples_of(*clip);
  ASSERT_EQ(s.size(), 2000u);
  EXPECT_EQ(s.front(), 4000);
  EXPECT_EQ(clip_bytes(wav, 500 * kMs, 500 * kMs).value(), *clip);

  // A window that starts after the data ends is out of range, and the source ends with its
  // data (750 ms), not at the header's length or the window's start.
  auto past = clipper_.clip_wav_segment(file, 800, 100);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(),
            "requested sample exceeds source wav: requested_start_ms=800 requested_duration_ms=100 "
            "available_duration_ms=750");
  // A window past the header's length too: the source holds 750 ms, whatever its header claims.
  for (const auto& beyond : {clipper_.clip_wav_segment(file, 900, 500), clip_bytes(wav, 900 * kMs, 500 * kMs),
                             clipper_.clip_wav_segment(file, 500, 600)}) {
    ASSERT_FALSE(beyond.ok());
    EXPECT_NE(beyond.error().text().find("available_duration_ms=750"), std::string::npos) << beyond.error().text();
  }
}

}  // namespace
}  // namespace vd::adapters
