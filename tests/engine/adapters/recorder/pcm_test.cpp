// PCM conversions and the buffer arithmetic of a live session's drains.
#include "adapters/recorder/pcm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "adapters/recorder/microphone.hpp"
#include "platform/resample/soxr_module.hpp"
#include "support/pulse_server.hpp"

namespace vd::adapters {
namespace {

using ports::RecorderError;

std::vector<std::int16_t> wav_samples(const ports::RecordedAudio& audio) {
  auto wav = test::read_wav(audio.bytes);
  EXPECT_TRUE(wav);
  if (!wav) return {};
  EXPECT_EQ(wav->rate, 24000);
  EXPECT_EQ(wav->channels, 1);
  return {wav->samples.begin(), wav->samples.end()};
}

TEST(Pcm, DownmixTruncatesTheMeanAndDropsPartialFrames) {
  const std::vector<std::int16_t> three = {1, 2, 4, -3, 0, 0, 9};
  EXPECT_EQ(downmix_to_mono(three, 3), (std::vector<std::int16_t>{2, -1}));
  const std::vector<std::int16_t> loud = {32767, 32767, -32768, -32767};
  EXPECT_EQ(downmix_to_mono(loud, 2), (std::vector<std::int16_t>{32767, -32767}));
  EXPECT_EQ(downmix_to_mono(three, 1), three);
}

// A tone of `hz` at `rate`, `seconds` long, at half of full scale.
std::vector<std::int16_t> tone(double hz, std::uint32_t rate, double seconds) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
  }
  return out;
}

// The RMS of `got` against the tone of `hz` at `rate` (0 Hz: against silence), its first and last
// `edge` samples left out.
double rms_off(const std::vector<std::int16_t>& got, double hz, std::uint32_t rate, std::size_t edge) {
  double sum = 0;
  for (std::size_t i = edge; i + edge < got.size(); ++i) {
    const double want = hz == 0 ? 0.0 : 16384 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    sum += (got[i] - want) * (got[i] - want);
  }
  return std::sqrt(sum / static_cast<double>(got.size() - 2 * edge));
}

TEST(Pcm, ResampleKeepsTheBandAndFoldsNothingBack) {
  const std::vector<std::int16_t> three = {5, -7, 9};
  EXPECT_EQ(resample_mono_pcm(three, 24000, 24000), three);
  EXPECT_TRUE(resample_mono_pcm({}, 48000, 24000).empty());
  // floor(N * target / source) samples.
  EXPECT_EQ(resample_mono_pcm(std::vector<std::int16_t>(44100, 100), 44100, 24000).size(), 24000u);
  EXPECT_EQ(resample_mono_pcm(std::vector<std::int16_t>(1001, 100), 44100, 24000).size(), 544u);
  // A 1 kHz tone keeps its level and its place in time; a 15 kHz one, above 24 kHz's Nyquist
  // frequency, is gone (linear interpolation folds it back to 9 kHz at nearly its level).
  for (const std::uint32_t source : {44100u, 48000u, 96000u}) {
    SCOPED_TRACE(source);
    EXPECT_LT(rms_off(resample_mono_pcm(tone(1000, source, 1), source, 24000), 1000, 24000, 500), 0.01 * 16384);
    EXPECT_LT(rms_off(resample_mono_pcm(tone(15000, source, 1), source, 24000), 0, 24000, 500), 0.001 * 16384);
  }
  // Up from 16 kHz, a tone stays itself.
  EXPECT_LT(rms_off(resample_mono_pcm(tone(1000, 16000, 1), 16000, 24000), 1000, 24000, 500), 0.01 * 16384);
}

TEST(Pcm, NormalizeStereo48kTakesTheFrameMeanAt24k) {
  // Left a 500 Hz tone, right silent: the mono mean is the tone at half its level.
  const auto left = tone(500, 48000, 1);
  std::vector<std::int16_t> stereo(2 * left.size());
  for (std::size_t f = 0; f < left.size(); ++f) stereo[2 * f] = static_cast<std::int16_t>(2 * (left[f] / 2));
  auto mono = normalize_pcm_format(stereo, 2, 48000);
  ASSERT_EQ(mono.size(), 24000u);
  for (auto& v : mono) v = static_cast<std::int16_t>(2 * v);
  EXPECT_LT(rms_off(mono, 500, 24000, 500), 0.01 * 16384);
}

TEST(Pcm, FloatSamplesSaturateAndTruncate) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (auto c : {Case{1.0f, 32767}, Case{-1.0f, -32768}, Case{0.99999f, 32767}, Case{-0.5f, -16384},
                 Case{2.5f, 32767}, Case{-7.0f, -32768}, Case{0.0000305f, 0}, Case{-0.0000610f, -1}}) {
    EXPECT_EQ(sample_from_f32(c.in), c.out) << c.in;
  }
  std::vector<std::uint8_t> bytes(16);
  const float frames[] = {0.5f, -0.5f, 1.0f, 0.0f};
  std::memcpy(bytes.data(), frames, sizeof frames);
  auto stereo = decode_interleaved_f32_buffer(bytes, 2);
  ASSERT_TRUE(stereo.ok());
  EXPECT_EQ(stereo.value(), (std::vector<std::int16_t>{0, 16383}));
  EXPECT_TRUE(decode_interleaved_f32_buffer(bytes, 0).value().empty());
  auto odd = decode_interleaved_f32_buffer(std::span<const std::uint8_t>(bytes.data(), 6), 1);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().text(),
            "failed to decode captured audio: application audio byte count is not aligned to f32 samples: 6");
}

TEST(Pcm, EncodeWavWritesTheCanonicalHeader) {
  auto wav = encode_wav(std::vector<std::int16_t>{1, -2, 300}, 1, 24000);
  ASSERT_TRUE(wav.ok());
  EXPECT_EQ(wav.value().media_type, "audio/wav");
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
      0xC0, 0x5D, 0, 0, 0x80, 0xBB, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 6, 0, 0, 0, 1, 0, 0xFE, 0xFF, 44, 1};
  EXPECT_EQ(wav.value().bytes, expected);
  // The samples lie after the header, where the chunk writer takes them from.
  EXPECT_EQ(wav.value().pcm, (ports::PcmLayout{1, 24000, 44}));
}

TEST(Pcm, DrainBufferedTakesEverythingOrNothing) {
  SampleBuffer buffer;
  auto empty = drain_buffered_pcm(buffer, 2, 48000);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value());

  buffer.samples.assign(9600, 100);  // 100 ms of 48 kHz stereo
  auto some = drain_buffered_pcm(buffer, 2, 48000);
  ASSERT_TRUE(some.ok());
  ASSERT_TRUE(some.value());
  EXPECT_EQ(wav_samples(*some.value()).size(), 2400u);
  EXPECT_TRUE(buffer.samples.empty());

  buffer.poisoned = true;
  auto poisoned = drain_buffered_pcm(buffer, 1, 24000);
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error().text(), "sample buffer was poisoned");
}

// The buffered audio ends when its newest samples came in: its delay behind now is its length
// and the time since then, whenever the buffer is looked at.
TEST(Pcm, BufferedDelayIsTheLengthAndTheAgeOfTheNewestSamples) {
  using namespace std::chrono;
  SampleBuffer buffer;
  EXPECT_EQ(buffered_delay(buffer, 2, 48000), nanoseconds(0));
  const std::vector<std::int16_t> ten_ms(960, 7);  // 10 ms of 48 kHz stereo
  RecorderErrorChannel errors;
  ingest_microphone_callback_samples(ten_ms, buffer, errors);
  const auto fresh = buffered_delay(buffer, 2, 48000);
  EXPECT_GE(fresh, milliseconds(10));
  {
    std::lock_guard lock(buffer.mutex);
    buffer.appended -= milliseconds(250);
  }
  const auto aged = buffered_delay(buffer, 2, 48000);
  EXPECT_GE(aged, milliseconds(260));
  EXPECT_EQ(buffered_delay(buffer, 0, 48000), nanoseconds(0));
}

// A session over a hand-filled buffer (no sound server): the drain's exact length, silence
// padding within the grace, and the refusal beyond it that leaves the buffer untouched.
class Drain : public ::testing::Test {
 protected:
  std::unique_ptr<MicrophoneRecordingSession> session(std::uint32_t rate, std::uint16_t channels) {
    shared_ = std::make_shared<MicrophoneRecordingSession::Shared>();
    return std::make_unique<MicrophoneRecordingSession>(
        nullptr, shared_, "src", "Test Mic", diagnostics::LineLogger(nullptr, false), rate, channels);
  }
  std::shared_ptr<MicrophoneRecordingSession::Shared> shared_;
};

TEST_F(Drain, ExactLengthPaddingAndShortfall) {
  auto s = session(24000, 1);
  const auto second = domain::ExactDuration::from_seconds(1);

  shared_->buffer.samples.assign(9600, 7);  // 0.4 s
  auto short_drain = s->drain_wav_chunk(second);
  ASSERT_FALSE(short_drain.ok());
  EXPECT_EQ(short_drain.error().text(),
            "recording callback did not provide enough samples: expected_samples=24000 available_samples=9600");
  EXPECT_EQ(shared_->buffer.samples.size(), 9600u);

  shared_->buffer.samples.resize(12000, 7);  // 0.5 s: the rest is silence
  auto padded = s->drain_wav_chunk(second);
  ASSERT_TRUE(padded.ok()) << padded.error().text();
  const auto samples = wav_samples(padded.value());
  ASSERT_EQ(samples.size(), 24000u);
  EXPECT_EQ(samples[11999], 7);
  EXPECT_EQ(samples[12000], 0);
  EXPECT_TRUE(shared_->buffer.samples.empty());

  auto silence = s->drain_wav_chunk(domain::ExactDuration::from_millis(200));
  ASSERT_TRUE(silence.ok());
  EXPECT_EQ(wav_samples(silence.value()), std::vector<std::int16_t>(4800, 0));

  // Later samples stay in order for the next drain.
  for (int i = 0; i < 3000; ++i) shared_->buffer.samples.push_back(static_cast<std::int16_t>(i));
  auto first = s->drain_wav_chunk(domain::ExactDuration::from_millis(100));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(wav_samples(first.value()).back(), 2399);
  EXPECT_EQ(shared_->buffer.samples.front(), 2400);
}

TEST_F(Drain, NormalisesTheDeviceFormatAndReportsQueuedErrorsFirst) {
  auto s = session(48000, 2);
  shared_->buffer.samples.assign(96000, 1000);
  shared_->errors.send(RecorderError::with_message(RecorderError::Kind::StreamCallback, "device lost"));
  auto failed = s->drain_wav_chunk(domain::ExactDuration::from_seconds(1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "stream callback failed: device lost");
  auto ok = s->drain_wav_chunk(domain::ExactDuration::from_seconds(1));
  ASSERT_TRUE(ok.ok());
  // A second of 48 kHz stereo at one level: a second at 24 kHz at that level, but for the filter's
  // settling at the chunk's edges.
  const std::vector<std::int16_t> mono = wav_samples(ok.value());
  ASSERT_EQ(mono.size(), 24000u);
  for (std::size_t i = 200; i + 200 < mono.size(); ++i) ASSERT_NEAR(mono[i], 1000, 2) << i;
  EXPECT_EQ(s->source_display_name("Microphone"), "Microphone \xC2\xB7 Test Mic");
}


// A stream cut into reads must resample like one piece: the filter carries over from read to
// read, so that 44.1 kHz input loses no sample per read and no read edge is heard.
TEST(StreamingResampler, PiecesGiveTheOutputOfTheWholeStream) {
  std::mt19937 rng(3);
  std::vector<std::int16_t> input(44100 * 3);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) * 0.031) + (rng() % 200) - 100);
  }
  for (const auto& [source, target] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {44100, 24000}, {48000, 24000}, {96000, 24000}, {16000, 24000}, {22050, 24000}, {24000, 24000}}) {
    SCOPED_TRACE(std::to_string(source) + " -> " + std::to_string(target));
    StreamingResampler whole(source, target);
    std::vector<std::int16_t> expected;
    whole.process(input, expected);
    whole.finish(expected);

    StreamingResampler pieces(source, target);
    std::vector<std::int16_t> got;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::min<std::size_t>(input.size() - at, rng() % 700);  // empty reads too
      pieces.process(std::span(input).subspan(at, n), got);
      at += n;
    }
    // All but the filter's last few tens of milliseconds come before the end of the stream.
    EXPECT_GE(got.size() + target / 20, expected.size());
    pieces.finish(got);
    EXPECT_EQ(got, expected);
    const double count = static_cast<double>(input.size()) * target / source;
    EXPECT_NEAR(static_cast<double>(got.size()), count, 1.0);
  }
}

// A finished stream of N input samples holds round(N * target / source) outputs, the nearest
// whole count to its duration; without libsoxr, the outputs whose positions lie before the last
// input sample. The lengths include one whose last output falls exactly on the last input sample
// (880237 at 44100 Hz) and ones whose duration ends just short of the next output.
TEST(StreamingResampler, AFinishedStreamHoldsItsDurationToTheNearestSample) {
  const bool soxr = platform::resample::soxr_module().ok();
  for (const std::uint64_t n : {1ull, 2ull, 441ull, 442ull, 1765ull, 880236ull, 880237ull, 880238ull}) {
    SCOPED_TRACE(n);
    std::vector<std::int16_t> input(n);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int16_t>(4000 * std::sin(i * 0.05));
    StreamingResampler r(44100, 24000);
    std::vector<std::int16_t> out;
    for (std::size_t at = 0; at < input.size(); at += 4410)
      r.process(std::span(input).subspan(at, std::min<std::size_t>(4410, input.size() - at)), out);
    r.finish(out);
    const std::uint64_t nearest = (n * 24000 * 2 + 44100) / (44100 * 2);
    const std::uint64_t before_last = ((n - 1) * 24000 + 44100 - 1) / 44100;
    EXPECT_EQ(out.size(), soxr ? nearest : before_last);
  }
}

TEST(StreamingResampler, MatchesOneShotResampling) {
  const auto input = tone(700, 44100, 0.1);
  const auto one_shot = resample_mono_pcm(input, 44100, 24000);
  StreamingResampler r(44100, 24000);
  std::vector<std::int16_t> streamed;
  for (std::size_t at = 0; at < input.size(); at += 441) r.process(std::span(input).subspan(at, 441), streamed);
  r.finish(streamed);
  ASSERT_EQ(one_shot.size(), 2400u);
  ASSERT_GE(streamed.size(), 2400u);
  for (std::size_t j = 0; j < 2400; ++j) ASSERT_EQ(streamed[j], one_shot[j]) << j;
  // Resampled read by read, each read on its own, reads of 300 lose the fraction of each read.
  std::vector<std::int16_t> restarted;
  for (std::size_t at = 0; at < input.size(); at += 300) {
    const auto part =
        resample_mono_pcm(std::span(input).subspan(at, std::min<std::size_t>(300, input.size() - at)), 44100, 24000);
    restarted.insert(restarted.end(), part.begin(), part.end());
  }
  EXPECT_EQ(restarted.size(), 2396u);
}

}  // namespace
}  // namespace vd::adapters
