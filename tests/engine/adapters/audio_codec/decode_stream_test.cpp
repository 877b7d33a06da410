// The streaming Opus decode hands over exactly the samples that the whole-file decode returns,
// and stops at the format check when the caller declines the stream.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "adapters/audio_codec/audio_codec.hpp"

namespace vd::adapters::audio_codec {
namespace {

TEST(DecodeOpusStream, MatchesTheWholeFileDecodeSampleForSample) {
  std::mt19937 rng(3);
  const struct {
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t frames;
  } cases[] = {{1, 24000, 24000}, {1, 24000, 1}, {1, 16000, 16001}, {2, 48000, 48000 * 2 + 7}, {1, 8000, 333}};
  for (const auto& c : cases) {
    std::vector<std::int16_t> samples(c.frames * c.channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(6000 * std::sin(i * 0.03) + static_cast<int>(rng() % 400) - 200);
    }
    const auto opus = encode(write_wav_pcm16(c.channels, c.rate, samples).value()).value();
    const auto whole = read_wav_pcm16(parse_wav(decode(opus).value()).value()).value();
    std::vector<std::int16_t> streamed;
    std::size_t pieces = 0;
    auto format = decode_opus_stream(
        opus, [](const WavFormat&) { return true; },
        [&](std::span<const std::int16_t> piece) {
          streamed.insert(streamed.end(), piece.begin(), piece.end());
          ++pieces;
        });
    ASSERT_TRUE(format.ok()) << format.error().text();
    EXPECT_EQ(*format, (WavFormat{c.channels, c.rate, 16, WavSampleFormat::Int}));
    EXPECT_EQ(streamed, whole) << c.rate << " Hz, " << c.frames << " frames";
    EXPECT_EQ(streamed.size(), samples.size());

    std::size_t declined_pieces = 0;
    auto declined = decode_opus_stream(
        opus, [](const WavFormat&) { return false; }, [&](std::span<const std::int16_t>) { ++declined_pieces; });
    ASSERT_TRUE(declined.ok());
    EXPECT_EQ(declined_pieces, 0u);
  }
  const std::vector<std::uint8_t> wav = write_wav_pcm16(1, 24000, std::vector<std::int16_t>(10, 1)).value();
  EXPECT_EQ(decode_opus_stream(wav, [](const WavFormat&) { return true; }, [](std::span<const std::int16_t>) {})
                .error()
                .kind,
            Error::Kind::Format);
}

TEST(DecodeOpusStream, RefusesACutStreamLikeTheWholeFileDecode) {
  const auto opus =
      encode(write_wav_pcm16(1, 24000, std::vector<std::int16_t>(24000, 100)).value()).value();
  for (std::size_t keep : {opus.size() / 2, opus.size() - 1}) {
    const std::vector<std::uint8_t> cut(opus.begin(), opus.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_FALSE(decode(cut).ok());
    EXPECT_FALSE(decode_opus_stream(cut, [](const WavFormat&) { return true; }, [](std::span<const std::int16_t>) {})
                     .ok())
        << keep;
  }
}

}  // namespace
}  // namespace vd::adapters::audio_codec
