// Playback reads of stored captures: the size bound, raw reads, and processed microphone audio
// accepted only with a receipt that matches both files.

#include "adapters/playback_audio/playback_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "common/hash.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::playback_audio {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes tone(std::size_t frames, double hz, std::int16_t amplitude = 8000) {
  std::vector<std::int16_t> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 24000.0));
  }
  return audio_codec::write_wav_pcm16(1, 24000, samples).value();
}

void write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}
void write(const fs::path& path, const std::string& text) { write(path, Bytes(text.begin(), text.end())); }

std::string sha(const Bytes& b) { return sha256_hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); }

class PlaybackAudio : public ::testing::Test {
 protected:
  // A run's microphone capture and its echo directory.
  fs::path capture() const { return dir_.path() / "run/sources/microphone/audios/capture-1.wav"; }
  fs::path echo_dir() const { return dir_.path() / "run/sources/microphone/echo-cancellation/capture-1"; }

  void write_receipt(const Bytes& original, const Bytes& processed, const std::string& audio_file_member = "") {
    std::string json = "{" + audio_file_member + R"("original_sha256":")" + sha(original) + R"(","sha256":")" +
                       sha(processed) + R"(","model":"x"})";
    write(echo_dir() / "result.json", json);
  }

  test::TempDir dir_;
  Bytes raw_ = tone(24000, 440);
  Bytes processed_ = tone(24000, 220);
};

TEST_F(PlaybackAudio, SizeBoundIsExact) {
  const fs::path file = dir_.path() / "big.bin";
  write(file, Bytes(kMaxCaptureBytes, 0));
  auto at_limit = read_bounded(file, kMaxCaptureBytes);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().text();
  EXPECT_EQ(at_limit->size(), kMaxCaptureBytes);
  { std::ofstream(file, std::ios::binary | std::ios::app).put('\0'); }
  auto over = read(file, "recording");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "Audio capture exceeds the playback size limit");

  auto missing = read(dir_.path() / "nope.wav", "recording");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, PlaybackAudioError::Kind::Io);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST_F(PlaybackAudio, OpusIsDecodedAndWavPassesThrough) {
  const fs::path wav = dir_.path() / "chunk.wav";
  const fs::path opus = dir_.path() / "chunk.opus";
  write(wav, raw_);
  write(opus, audio_codec::encode(raw_).value());
  EXPECT_EQ(read(wav, "recording").value(), raw_);
  auto decoded = read(opus, "recording");
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  auto view = audio_codec::parse_wav(*decoded).value();
  EXPECT_EQ(view.sample_count(), 24000u);
  EXPECT_EQ(view.format.sample_rate, 24000u);
}

TEST_F(PlaybackAudio, RawAudioUnlessAMicrophoneCaptureHasAReceipt) {
  write(capture(), raw_);
  write(echo_dir() / "processed.wav", processed_);
  // No receipt: raw, even with a processed file present.
  EXPECT_EQ(read(capture(), "microphone").value(), raw_);
  write_receipt(raw_, processed_);
  EXPECT_EQ(read(capture(), "microphone").value(), processed_);
  // Other source names, and files outside microphone/audios, are never processed.
  EXPECT_EQ(read(capture(), "recording").value(), raw_);
  EXPECT_EQ(read(capture(), "application:org.example.Call").value(), raw_);
  const fs::path app_capture = dir_.path() / "run/sources/app/audios/capture-1.wav";
  write(app_capture, raw_);
  write(dir_.path() / "run/sources/app/echo-cancellation/capture-1/result.json", std::string("not json"));
  EXPECT_EQ(read(app_capture, "microphone").value(), raw_);
}

TEST_F(PlaybackAudio, ReceiptFormsAndProcessedFileNames) {
  write(capture(), raw_);
  const Bytes opus = audio_codec::encode(processed_).value();
  const Bytes opus_wav = audio_codec::decode(opus).value();
  write(echo_dir() / "processed.opus", opus);
  write_receipt(raw_, opus_wav, R"("audio_file":"processed.opus",)");
  EXPECT_EQ(read(capture(), "microphone").value(), opus_wav);

  // The array form: audio_file, original_sha256, sha256.
  write(echo_dir() / "processed.wav", processed_);
  write(echo_dir() / "result.json", R"([null,")" + sha(raw_) + R"(",")" + sha(processed_) + R"("])");
  EXPECT_EQ(read(capture(), "microphone").value(), processed_);

  for (const char* name : {"processed.flac", "../capture-1/processed.wav", "other.wav", "sub/processed.wav"}) {
    write_receipt(raw_, processed_, std::string(R"("audio_file":")") + name + "\",");
    auto r = read(capture(), "microphone");
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().text(), "Processed microphone audio does not match this capture") << name;
  }
}

TEST_F(PlaybackAudio, ReceiptThatDoesNotBelongFailsTheRead) {
  write(capture(), raw_);
  write(echo_dir() / "processed.wav", processed_);
  const std::string mismatch = "Processed microphone audio does not match this capture";

  // Made from a previous version of the capture.
  write_receipt(tone(24000, 330), processed_);
  EXPECT_EQ(read(capture(), "microphone").error().text(), mismatch);
  // The processed file changed after the receipt.
  write_receipt(raw_, tone(24000, 110));
  EXPECT_EQ(read(capture(), "microphone").error().text(), mismatch);
  // Missing hashes.
  write(echo_dir() / "result.json", std::string(R"({"sha256":"00"})"));
  EXPECT_EQ(read(capture(), "microphone").error().text(),
            "Invalid processed audio receipt: missing field `original_sha256` at line 1 column 15");
  write(echo_dir() / "result.json", std::string("{oops"));
  auto broken = read(capture(), "microphone");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().text().starts_with("Invalid processed audio receipt: ")) << broken.error().text();
  EXPECT_EQ(broken.error().kind, PlaybackAudioError::Kind::InvalidReceipt);
}

TEST_F(PlaybackAudio, DurationsMayDifferByOneMillisecondAtMost) {
  write(capture(), raw_);
  struct Case {
    std::size_t extra_frames;
    bool ok;
  };
  for (const Case c : {Case{12, true}, Case{48, false}}) {  // 0.5 ms and 2 ms at 24 kHz
    const Bytes longer = tone(24000 + c.extra_frames, 220);
    write(echo_dir() / "processed.wav", longer);
    write_receipt(raw_, longer);
    auto r = read(capture(), "microphone");
    EXPECT_EQ(r.ok(), c.ok) << c.extra_frames;
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), "Processed microphone audio does not match this capture");
    }
  }
}

TEST_F(PlaybackAudio, UnreadableReceiptOrProcessedFileIsAnError) {
  write(capture(), raw_);
  write_receipt(raw_, processed_);  // processed.wav missing
  auto missing = read(capture(), "microphone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, PlaybackAudioError::Kind::Io);

  write(echo_dir() / "result.json", std::string(kMaxReceiptBytes + 1, ' '));
  EXPECT_EQ(read(capture(), "microphone").error().kind, PlaybackAudioError::Kind::TooLarge);
}

}  // namespace
}  // namespace vd::adapters::playback_audio
