// Decoding what the tap delivers and the bridge's error texts.
#include <gtest/gtest.h>

#include "adapters/core_audio_process_tap/process_tap_session.hpp"

namespace vd::adapters {
namespace {

TEST(ProcessTapDecode, FloatAndSixteenBitInputOthersRefused) {
  const std::vector<std::uint8_t> f32 = {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBF};  // 0.5, -1.0
  auto floats = decode_process_tap_bytes(f32, {48000, 32, true});
  ASSERT_TRUE(floats.ok());
  EXPECT_EQ(floats.value(), (std::vector<std::int16_t>{16384, -32768}));

  const std::vector<std::uint8_t> i16 = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80};
  auto ints = decode_process_tap_bytes(i16, {44100, 16, false});
  ASSERT_TRUE(ints.ok());
  EXPECT_EQ(ints.value(), (std::vector<std::int16_t>{1, -1, -32768}));

  auto odd = decode_process_tap_bytes(std::vector<std::uint8_t>(3), {44100, 16, false});
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().text(),
            "failed to decode captured audio: application audio byte count is not aligned to i16 samples: 3");

  for (const ProcessTapInputFormat format : {ProcessTapInputFormat{48000, 24, false}, ProcessTapInputFormat{48000, 16, true},
                                             ProcessTapInputFormat{48000, 64, true}}) {
    auto r = decode_process_tap_bytes(std::vector<std::uint8_t>(8), format);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "unsupported input sample format: unsupported process tap PCM format: bits_per_channel=" +
                                    std::to_string(format.bits_per_channel) +
                                    " is_float=" + (format.is_float ? "true" : "false"));
  }
}

TEST(ProcessTapDecode, ErrorBufferText) {
  EXPECT_EQ(ffi_error_message(nullptr), "unknown Core Audio process tap error");
  EXPECT_EQ(ffi_error_message(""), "unknown Core Audio process tap error");
  EXPECT_EQ(ffi_error_message("create process tap failed: Connection refused"),
            "create process tap failed: Connection refused");
  EXPECT_EQ(ffi_error_message("bad \xFF byte \xC3\xA9"), "bad \xEF\xBF\xBD byte \xC3\xA9");
}

TEST(ProcessTapDecode, BridgeArgumentChecks) {
  double rate = 0;
  std::uint32_t bits = 0;
  bool is_float = false;
  char error[16] = {};
  EXPECT_EQ(viduza_dazo_process_tap_create(nullptr, 2, 0, &rate, &bits, &is_float, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "process IDs and");  // truncated to the buffer, NUL-terminated
  char full[128] = {};
  const std::uint32_t ids[] = {1};
  EXPECT_EQ(viduza_dazo_process_tap_create(ids, 1, 1, &rate, &bits, &is_float, full, sizeof full), nullptr);
  EXPECT_STREQ(full, "only CATapUnmuted is supported");
  std::uint64_t dropped = 9;
  std::uint8_t byte = 0;
  EXPECT_EQ(viduza_dazo_process_tap_read(nullptr, &byte, 1, &dropped), 0u);
  viduza_dazo_process_tap_destroy(nullptr);
}

}  // namespace
}  // namespace vd::adapters
