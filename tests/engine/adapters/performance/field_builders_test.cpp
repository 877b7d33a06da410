#include <gtest/gtest.h>

#include <string>

#include "adapters/performance/field_builders.hpp"

namespace vd::performance {
namespace {

std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A 16-bit PCM WAV file holding `samples` samples over all channels; an optional chunk before "fmt ".
std::string wav(uint32_t samples, uint16_t channels, uint32_t rate, bool extra_chunk = false) {
  std::string data(samples * 2u, '\0');
  std::string body = "WAVE";
  if (extra_chunk) body += "LIST" + le(3, 4) + "abc" + std::string(1, '\0');
  body += "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * 2u, 4) +
          le(channels * 2u, 2) + le(16, 2);
  body += "data" + le(data.size(), 4) + data;
  return "RIFF" + le(body.size(), 4) + body;
}

TEST(AudioFields, DurationRoundsUpFromPerChannelSamples) {
  struct Case {
    uint32_t samples;
    uint16_t channels;
    uint32_t rate;
    uint64_t ms;
  };
  for (const Case& c : {Case{48000, 2, 16000, 1500}, Case{48001, 2, 16000, 1500}, Case{16001, 1, 16000, 1001},
                        Case{0, 1, 48000, 0}}) {
    const std::string bytes = wav(c.samples, c.channels, c.rate, c.samples == 16001);
    const Fields f = audio_fields(bytes);
    EXPECT_EQ(f.audio_bytes, bytes.size());
    EXPECT_EQ(f.sample_rate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.audio_ms, c.ms) << c.samples;
  }
}

TEST(AudioFields, UnreadableHeadersGiveOnlyTheByteCount) {
  std::string zero_channels = wav(100, 1, 16000);
  zero_channels[22] = 0;
  for (const std::string& bytes : {std::string("not a wav file"), std::string(), wav(100, 1, 16000).substr(0, 30),
                                   zero_channels}) {
    const Fields f = audio_fields(bytes);
    EXPECT_EQ(f.audio_bytes, bytes.size());
    EXPECT_FALSE(f.sample_rate || f.channels || f.audio_ms);
  }
  std::string rate_zero = wav(100, 1, 0);
  const Fields f = audio_fields(rate_zero);
  EXPECT_EQ(f.sample_rate, 0u);
  EXPECT_FALSE(f.audio_ms);
}

}  // namespace
}  // namespace vd::performance
