#include <gtest/gtest.h>

#include <string>

#include "adapters/performance/field_builders.hpp"
#include "diagnostics/operation_ids.hpp"
#include "support/wav_bytes.hpp"

namespace vd::performance {
namespace {

std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A 16-bit PCM WAV file holding `samples` samples over all channels; an optional chunk before "fmt ".
std::string wav(uint32_t samples, uint16_t channels, uint32_t rate, bool extra_chunk = false) {
  std::string file = vd::test::wav_header_text(samples * 2u, rate, channels) + std::string(samples * 2u, '\0');
  if (extra_chunk) {
    file.insert(12, "LIST" + le(3, 4) + "abc" + std::string(1, '\0'));
    file.replace(4, 4, le(file.size() - 8, 4));
  }
  return file;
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

namespace vd::performance {
namespace {

TEST(CorrelationFields, HashesOnlySafeIds) {
  diagnostics::Correlation c{.attempt_id = "attempt-1-2", .scope_id = "scope one", .previous_request_id = "3-4"};
  const Fields f = correlation_fields(c);
  EXPECT_EQ(f.attempt_hash, request_hash("attempt-1-2"));
  EXPECT_FALSE(f.scope_hash.has_value());
  EXPECT_EQ(f.previous_request_hash, request_hash("3-4"));
  EXPECT_FALSE(f.invocation_hash.has_value());
  EXPECT_EQ(json::to_compact(f).find("status"), std::string::npos);
}

TEST(HttpFields, InvocationHeaderStates) {
  struct Case {
    std::optional<std::string> header;
    InvocationStatus status;
    bool hashed;
  };
  const Case cases[] = {
      {std::nullopt, InvocationStatus::missing, false},
      {"12-34", InvocationStatus::present, true},
      {"not-an-id", InvocationStatus::invalid, false},
      {std::string("12-34\x7f"), InvocationStatus::invalid, false},
  };
  for (const Case& c : cases) {
    platform::http::Response r;
    r.status = 503;
    if (c.header) r.headers.push_back({"X-Zozovezor-Invocation-Id", *c.header});
    const Fields f = http_fields(r);
    EXPECT_EQ(f.http_status, 503);
    EXPECT_EQ(f.invocation_status, c.status) << c.header.value_or("<none>");
    EXPECT_EQ(f.invocation_hash.has_value(), c.hashed);
    if (c.hashed) {
      EXPECT_EQ(*f.invocation_hash, request_hash(*c.header));
    }
  }
}

}  // namespace
}  // namespace vd::performance
