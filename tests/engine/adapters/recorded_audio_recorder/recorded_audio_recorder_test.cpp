// The recorder over a complete WAV: windows cut at exact sample positions, the end of the
// recording refused with both ends in milliseconds, the boundary answered without waiting.

#include <gtest/gtest.h>

#include <numeric>

#include "adapters/recorded_audio_recorder/recorded_audio_recorder.hpp"
#include "support/fake_interrupt.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

using domain::ExactDuration;

ExactDuration ms(std::uint64_t v) { return ExactDuration::from_millis(v); }

// 48000 samples at 16 kHz (3 s), sample i holding i mod 30000.
std::unique_ptr<ports::RecordingSession> three_seconds() {
  std::vector<std::int16_t> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 30000);
  RecordedAudioRecorder recorder(test::make_wav(samples, 16000));
  auto session = recorder.start_recording();
  EXPECT_TRUE(session.ok());
  return std::move(session).value();
}

std::vector<std::int16_t> samples_of(const ports::RecordedAudio& audio) {
  std::vector<std::int16_t> out((audio.bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(audio.bytes[44 + 2 * i] | (audio.bytes[45 + 2 * i] << 8));
  }
  return out;
}

TEST(RecordedAudioRecorder, CapturesExactSampleRangesAtTheFilesOwnRate) {
  auto session = three_seconds();
  EXPECT_EQ(session->recorded_duration().value(), ExactDuration::from_seconds(3));

  auto window = session->capture_wav(ms(1000), ms(2000));
  ASSERT_TRUE(window.ok()) << window.error().text();
  EXPECT_EQ(window->media_type, "audio/wav");
  EXPECT_EQ(window->bytes.size(), 44u + 32000u * 2);
  EXPECT_EQ(window->bytes[24] | (window->bytes[25] << 8), 16000);  // rate in the header
  const auto got = samples_of(*window);
  EXPECT_EQ(got.front(), 16000);
  EXPECT_EQ(got.back(), 47999 % 30000);

  auto empty = session->capture_wav(ms(500), ms(0));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->bytes.size(), 44u);

  auto past = session->capture_wav(ms(2500), ms(1000));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(), "requested capture exceeds recorded audio: requested_end_ms=3500 available_end_ms=3000");
}

TEST(RecordedAudioRecorder, ReadsTheSamplesWhereTheDataChunkStarts) {
  // A chunk ahead of "data" moves the samples away from the canonical 44-byte offset.
  std::vector<std::int16_t> samples(1600);
  std::iota(samples.begin(), samples.end(), std::int16_t{-800});
  std::vector<std::uint8_t> wav = test::make_wav(samples, 16000);
  const std::uint8_t list[] = {'L', 'I', 'S', 'T', 6, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
  wav.insert(wav.begin() + 36, std::begin(list), std::end(list));
  RecordedAudioRecorder recorder(std::move(wav));
  auto session = recorder.start_recording();
  ASSERT_TRUE(session.ok()) << session.error().text();
  EXPECT_EQ((*session)->recorded_duration().value(), ms(100));
  auto window = (*session)->capture_wav(ms(50), ms(25));
  ASSERT_TRUE(window.ok());
  const std::vector<std::int16_t> expected(samples.begin() + 800, samples.begin() + 1200);
  EXPECT_EQ(samples_of(*window), expected);
}

TEST(RecordedAudioRecorder, BoundaryIsTheSmallerOfTheWindowAndTheRestWithoutWaiting) {
  auto session = three_seconds();
  const domain::CapturePolicy policy{ExactDuration::from_seconds(3600), ExactDuration::from_seconds(60), {}};
  struct Case {
    ExactDuration captured;
    bool stop;
    ports::CaptureBoundary expected;
  };
  const Case cases[] = {
      {ms(2500), false, {ms(500), ports::CaptureBoundaryKind::Reached}},
      {ms(4000), false, {ms(0), ports::CaptureBoundaryKind::Reached}},
      {ms(0), true, {ms(3000), ports::CaptureBoundaryKind::Interrupted}},
  };
  for (const auto& c : cases) {
    test::FakeInterrupt interrupt(c.stop);
    auto b = session->wait_for_capture_boundary(c.captured, policy, {}, interrupt);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, c.expected) << c.captured.seconds << "." << c.captured.nanos;
  }
  const domain::CapturePolicy short_window{ExactDuration::from_seconds(3600), ms(700), {}};
  test::FakeInterrupt no;
  EXPECT_EQ(session->wait_for_capture_boundary(ms(0), short_window, {}, no)->duration, ms(700));
}

TEST(RecordedAudioRecorder, RefusesOtherFormatsAndASecondStart) {
  const std::vector<std::int16_t> stereo(200, 1);
  RecordedAudioRecorder two_channels(test::make_wav(stereo, 16000, 2));
  EXPECT_EQ(two_channels.start_recording().error().text(),
            "failed to decode captured audio: expected mono 16-bit PCM WAV, got channels=2 bits=16 format=Int");

  auto wav24 = test::make_wav(std::vector<std::int16_t>(300, 0), 16000);
  wav24[34] = 24;  // bits per sample
  wav24[32] = 3;   // block align
  RecordedAudioRecorder deep(wav24);
  auto refused = deep.start_recording();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("channels=1 bits=24 format=Int"), std::string::npos) << refused.error().text();

  auto cut = test::make_wav(std::vector<std::int16_t>(400, 3), 16000);
  cut.resize(cut.size() - 2);  // the data chunk declares one sample more than it holds
  RecordedAudioRecorder truncated(cut);
  EXPECT_EQ(truncated.start_recording().error().text(), "failed to decode captured audio: data chunk is truncated");

  RecordedAudioRecorder garbage(std::vector<std::uint8_t>{'n', 'o', 'p', 'e'});
  EXPECT_EQ(garbage.start_recording().error().text().rfind("failed to decode captured audio: ", 0), 0u);

  RecordedAudioRecorder once(test::make_wav(std::vector<std::int16_t>(1600, 7), 16000));
  auto first = once.start_recording();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(once.start_recording().error().text(),
            "failed to decode captured audio: pre-recorded audio recorder can only be started once");
  EXPECT_TRUE((*first)->capture_wav(ms(0), ms(100)).ok());
}

}  // namespace
}  // namespace vd::adapters
