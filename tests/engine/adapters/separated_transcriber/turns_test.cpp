#include "adapters/separated_transcriber/turns.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/audio_codec/audio_codec.hpp"
#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "common/wav_header.hpp"
#include "application/ports/performance.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_openai.hpp"
#include "support/fake_span_recorder.hpp"
#include "support/fake_turn_recognizer.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters::separated_transcriber {
namespace {

using namespace std::chrono_literals;
using performance::Stage;
using test::FakeTurnRecognizer;
using platform::secrets::SecretError;

// 24 kHz mono; sample i holds i % 30000, so any clip shows where it was cut from.
std::vector<std::uint8_t> capture_wav(std::size_t frames, std::uint32_t rate = 24000) {
  std::vector<std::int16_t> s(frames);
  for (std::size_t i = 0; i < frames; ++i) s[i] = static_cast<std::int16_t>(i % 30000);
  return test::make_wav(s, rate);
}

std::vector<std::int16_t> samples_of(const ports::RecordedAudio& a) {
  return test::wav_samples(std::string(a.bytes.begin(), a.bytes.end())).value();
}

std::string text_of(const Result<std::vector<std::string>, TranscriberError>& r) {
  if (!r.ok()) return r.error().text();
  std::string out;
  for (const auto& t : r.value()) out += "[" + t + "]";
  return out;
}

TEST(TurnClips, RangesPlacedEndToEnd) {
  const auto wav = capture_wav(48000);
  auto clip = clip_samples(wav, {{0, 500}, {1000, 1500}});
  ASSERT_TRUE(clip.ok()) << clip.error().text();
  EXPECT_EQ(clip->media_type, "audio/wav");
  auto s = samples_of(*clip);
  ASSERT_EQ(s.size(), 24000u);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[11999], 11999);
  EXPECT_EQ(s[12000], 24000);
  EXPECT_EQ(s[23999], 35999 % 30000);

  // An end past the capture is cut to its last frame; a start there is an empty range.
  auto tail = clip_samples(wav, {{1900, 5000}});
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(samples_of(*tail).size(), 48000u - 45600u);
  struct Case {
    std::vector<TimeRange> ranges;
    std::string expected;
  };
  const Case failures[] = {
      {{{2000, 2500}}, "failed to send transcription request: invalid turn range: start_ms=2000 end_ms=2500"},
      {{{0, 10}, {700, 700}}, "failed to send transcription request: invalid turn range: start_ms=700 end_ms=700"},
      {{{0, 0}}, "failed to send transcription request: invalid turn range: start_ms=0 end_ms=0"},
  };
  for (const auto& c : failures) EXPECT_EQ(clip_samples(wav, c.ranges).error().text(), c.expected);

  auto truncated = wav;
  truncated.resize(44 + 2 * 1000);
  EXPECT_EQ(clip_samples(truncated, {{0, 100}}).error().text(),
            "failed to send transcription request: unexpected end of wav samples");
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'w', 'a', 'v', 'e', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(clip_samples(junk, {{0, 100}}).error().text(),
            "failed to send transcription request: failed to read wav: no RIFF tag found");
}

TEST(TurnClips, FloatSamplesKeepTheirFormat) {
  // 32-bit float stereo at 8 kHz: frame i holds (i, -i) in both channels.
  const std::uint32_t frames = 8000;
  const auto header = wav::header(wav::Format{wav::kFormatFloat, 2, 8000, 32}, frames * 8);
  std::vector<std::uint8_t> wav(header.begin(), header.end());
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (float f : {static_cast<float>(i), -static_cast<float>(i)}) {
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      test::put_le(wav, bits, 4);
    }
  }
  auto clip = clip_samples(wav, {{500, 501}, {100, 102}});
  ASSERT_TRUE(clip.ok()) << clip.error().text();
  auto view = audio_codec::parse_wav(clip->bytes);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->format, (audio_codec::WavFormat{2, 8000, 32, audio_codec::WavSampleFormat::Float}));
  ASSERT_EQ(view->data.size(), (8u + 16u) * 8);  // frames 4000..4007, then 800..815
  const auto frame = [&](std::size_t i) {
    float f[2];
    std::memcpy(f, view->data.data() + i * 8, 8);
    return std::pair{f[0], f[1]};
  };
  EXPECT_EQ(frame(0), (std::pair{4000.0f, -4000.0f}));
  EXPECT_EQ(frame(7), (std::pair{4007.0f, -4007.0f}));
  EXPECT_EQ(frame(8), (std::pair{800.0f, -800.0f}));
  EXPECT_EQ(frame(23), (std::pair{815.0f, -815.0f}));
}

TEST(TurnClips, DurationAndIdentificationClips) {
  std::vector<std::int16_t> stereo(1000000);
  EXPECT_EQ(wav_duration_ms(test::make_wav(stereo, 44100, 2)).value(), 11337u);
  auto zero_rate = test::make_wav(std::vector<std::int16_t>(10), 24000);
  std::memset(zero_rate.data() + 24, 0, 4);
  EXPECT_FALSE(wav_duration_ms(zero_rate).ok());
  EXPECT_FALSE(clip_samples(zero_rate, {{0, 1}}).ok());

  const auto wav = capture_wav(24000 * 3);
  auto items = identification_audio(wav, {{"B", 0, 299}, {"A", 1000, 1300}, {"C", 2000, 2500}, {"C", 2400, 2600}});
  ASSERT_TRUE(items.ok()) << items.error().text();
  ASSERT_EQ(items->size(), 2u);  // B has 299 ms: no clip
  EXPECT_EQ(std::get<0>((*items)[0]), "A");
  EXPECT_EQ(std::get<2>((*items)[0]), 300u);
  EXPECT_EQ(samples_of(std::get<1>((*items)[0])).size(), 7200u);
  EXPECT_EQ(std::get<0>((*items)[1]), "C");
}

// Turns recognised by OpenAI through the loopback fake, end to end.
class OwnKeyTurns : public ::testing::Test {
 protected:
  OwnKeyTurns() {
    fake_.answer_transcription([this](const test::ReceivedRequest& r, httplib::Response& res) {
      const int now = ++in_flight_;
      for (int seen = max_in_flight_.load(); now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
      }
      const std::size_t frames = (r.form.at(0).data.size() - 44) / 2;
      // The first turn of each batch answers last.
      if (frames == 24000 || frames == 2400) std::this_thread::sleep_for(300ms);
      --in_flight_;
      if (frames == failing_frames_) return test::reply_json(res, 401, "{}");
      test::reply_json(res, 200, R"({"text":"  turn-)" + std::to_string(frames) + R"( "})");
    });
  }
  Result<std::vector<std::string>, TranscriberError> run(const std::vector<std::vector<TimeRange>>& turns) {
    const std::string base = fake_.base_url();
    OwnKeyTurnRecognizer recognizer({client_, base, "sk-turns", &no_keyring_});
    TurnContext context{.language = "ja", .keywords = {"Zozovezor"}};
    return transcribe_turns(recognizer, capture_, turns, context);
  }

  test::FakeOpenAi fake_;
  platform::http::Client client_{{.timeout = 330s}};
  application_identity::SecretLookup no_keyring_ = [](std::string_view, std::string_view)
      -> Result<std::string, SecretError> { return fail(SecretError{SecretError::Kind::NotFound, ""}); };
  std::vector<std::uint8_t> capture_ = capture_wav(24000 * 4);
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::size_t failing_frames_ = 0;
};

TEST_F(OwnKeyTurns, ARecordedCaptureTranscribedTurnByTurn) {
  auto r = run({{{0, 500}, {1000, 1500}}, {{2000, 2600}}, {{3000, 3100}}});
  EXPECT_EQ(text_of(r), "[turn-24000][turn-14400][turn-2400]");
  EXPECT_LE(max_in_flight_.load(), 2);

  auto seen = fake_.transcription_requests();
  ASSERT_EQ(seen.size(), 3u);
  // The two-range turn went out as one clip of both ranges back to back.
  std::vector<std::int16_t> expected;
  for (int i = 0; i < 12000; ++i) expected.push_back(static_cast<std::int16_t>(i));
  for (int i = 24000; i < 36000; ++i) expected.push_back(static_cast<std::int16_t>(i % 30000));
  bool found = false;
  for (const auto& req : seen) {
    EXPECT_EQ(req.header("Authorization"), "Bearer sk-turns");
    ASSERT_EQ(req.form.size(), 6u);
    EXPECT_EQ(req.form[3].name + "=" + req.form[3].data, "languages[]=ja");
    EXPECT_EQ(req.form[4].name + "=" + req.form[4].data, "keywords[]=Zozovezor");
    EXPECT_EQ(req.form[5].name, "prompt");  // turns allow the Japanese instruction
    if (test::wav_samples(req.form[0].data) == expected) found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(OwnKeyTurns, AFailedTurnEndsTheCallAfterItsBatch) {
  failing_frames_ = 24000;  // turn 0 is refused, turn 1 succeeds, turn 2 never starts
  auto r = run({{{0, 500}, {1000, 1500}}, {{2000, 2600}}, {{3000, 3100}}});
  EXPECT_EQ(text_of(r), "transcription api returned 401: OpenAI rejected the BYOK request");
  EXPECT_EQ(fake_.transcription_requests().size(), 2u);

  EXPECT_EQ(text_of(run({})), "");
  EXPECT_EQ(fake_.transcription_requests().size(), 2u);
}

// Turns recognised by the product cloud through its loopback fake, after the proof of members.
TEST(CloudTurns, MembersProvedThenEachTurnSentAsASpeechTurn) {
  test::FakeCloud cloud;
  ::setenv(account_auth::kApiBaseOverrideVariable, cloud.api_base().c_str(), 1);
  cloud_api::set_session_lookup([](std::string_view, std::string_view) -> Result<std::string, SecretError> {
    return std::string("session-tok");
  });
  cloud.script("proof", {200, R"({"hashes":["h0","h1"]})"});
  cloud.set_default("submission", {200, R"({"text":" heard "})"});

  test::TempDir state;
  const auto capture = capture_wav(24000 * 2);
  auto attempt = RecoveryAttempt::begin(state.path(), capture, domain::CloudAsrMode::Quality);
  ASSERT_TRUE(attempt.ok() && attempt->has_value());
  platform::http::Client client({.timeout = 330s});
  CloudTurnRecognizer recognizer(client, domain::CloudAsrMode::Quality);
  TurnContext context{.language = "en", .keywords = {"Zozo"}, .state_directory = state.path(), .recovery = &**attempt};
  auto r = transcribe_turns(recognizer, capture, {{{0, 500}, {1000, 1500}}, {{1500, 1600}}}, context);
  ::unsetenv(account_auth::kApiBaseOverrideVariable);
  cloud_api::set_session_lookup(nullptr);
  EXPECT_EQ(text_of(r), "[heard][heard]");

  auto proofs = cloud.requests_of("proof");
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(base64_decode(proofs[0].header("x-audio-members")).value(), "[[[0,12000],[24000,36000]],[[36000,38400]]]");
  auto admissions = cloud.requests_of("admission");
  ASSERT_EQ(admissions.size(), 2u);
  for (const auto& a : admissions) {
    auto described = json::parse(a.body);
    ASSERT_TRUE(described.ok());
    EXPECT_EQ(*described->find("context")->as_string(), "speech_turn");
  }
  // The proof went out before any turn.
  auto all = cloud.requests();
  EXPECT_NE(all.front().path.find("recovery-proof"), std::string::npos);
}

TEST(TurnRecognition, ProofOfMembersOnlyForTheCloudWithARecoveryAttempt) {
  const auto capture = capture_wav(24000);
  const RecoveryAttempt attempt{};
  const std::vector<std::vector<TimeRange>> turns = {{{0, 100}, {200, 300}}, {{500, 2000}}};
  FakeTurnRecognizer cloud;
  cloud.which = TurnRecognizer::Kind::Cloud;
  EXPECT_EQ(text_of(transcribe_turns(cloud, capture, turns, {.recovery = &attempt})), "[f4800][f12000]");
  ASSERT_EQ(cloud.proofs.size(), 1u);
  using Members = std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>;
  EXPECT_EQ(cloud.proofs[0], (Members{{{0, 2400}, {4800, 7200}}, {{12000, 24000}}}));

  EXPECT_EQ(text_of(transcribe_turns(cloud, capture, turns, {})), "[f4800][f12000]");  // no attempt
  EXPECT_EQ(text_of(transcribe_turns(cloud, capture, {}, {.recovery = &attempt})), "");
  EXPECT_EQ(cloud.proofs.size(), 1u);
  const std::vector<std::uint8_t> junk(64, 'x');
  EXPECT_EQ(text_of(transcribe_turns(cloud, junk, turns, {.recovery = &attempt})), "asr_invalid_input");

  for (auto kind : {TurnRecognizer::Kind::OwnKey, TurnRecognizer::Kind::OnDevice}) {
    FakeTurnRecognizer other;
    other.which = kind;
    EXPECT_TRUE(transcribe_turns(other, capture, turns, {.recovery = &attempt}).ok());
    EXPECT_TRUE(other.proofs.empty());
  }
}

TEST(TurnRecognition, UnreadableAudioAndCrashedWorkers) {
  FakeTurnRecognizer r;
  const std::vector<std::uint8_t> junk(64, 'x');
  EXPECT_EQ(text_of(transcribe_turns(r, junk, {{{0, 100}}}, {})),
            "failed to send transcription request: failed to read wav: no RIFF tag found");
  EXPECT_EQ(r.calls.load(), 0);

  r.answer = [](std::span<const std::uint8_t> clip) -> Result<std::string, TranscriberError> {
    if (FakeTurnRecognizer::frames(clip) == 2400) throw std::runtime_error("boom");
    return "f" + std::to_string(FakeTurnRecognizer::frames(clip));
  };
  EXPECT_EQ(text_of(transcribe_turns(r, capture_wav(24000), {{{0, 50}}, {{0, 100}}, {{0, 200}}}, {})),
            "failed to send transcription request: ASR worker thread panicked");
  EXPECT_EQ(r.calls.load(), 2);
}

TEST(TurnRecognition, TurnSpansNestAndNameTheirBatch) {
  for (auto [kind, model] : {std::pair{TurnRecognizer::Kind::OwnKey, performance::Model::gpt_transcribe},
                             std::pair{TurnRecognizer::Kind::Cloud, performance::Model::gpt_transcribe},
                             std::pair{TurnRecognizer::Kind::OnDevice, performance::Model::apple_speech}}) {
    auto trace = std::make_shared<test::FakeSpanRecorder>();
    FakeTurnRecognizer r;
    r.which = kind;
    std::vector<std::vector<TimeRange>> turns;
    for (std::uint64_t i = 0; i < 5; ++i) turns.push_back({{i * 100, i * 100 + 50}});
    auto result = performance::Context::make(trace).enter([&] {
      return performance::measure(Stage::capture, [&] { return transcribe_turns(r, capture_wav(24000), turns, {}); });
    });
    ASSERT_TRUE(result.ok());
    auto turn_spans = trace->of(Stage::turn);
    ASSERT_EQ(turn_spans.size(), 5u);
    std::vector<std::uint64_t> indexes;
    for (const auto& s : turn_spans) {
      indexes.push_back(*s.fields.turn_index);
      EXPECT_EQ(s.fields.parallelism, 2u);
      EXPECT_EQ(s.parent, trace->of(Stage::capture).at(0).id);
      EXPECT_EQ(s.outcome, performance::Outcome::succeeded);
    }
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    // Turns of a later batch name the spans of the batch before.
    for (const auto& s : turn_spans) {
      if (*s.fields.turn_index < 2) {
        EXPECT_TRUE(s.dependencies.empty());
      } else {
        ASSERT_EQ(s.dependencies.size(), 2u);
      }
    }
    for (const auto& s : trace->of(Stage::asr)) {
      EXPECT_EQ(s.fields.model, model);
      EXPECT_EQ(s.fields.audio_bytes, 44u + 2400u);
    }
    EXPECT_EQ(trace->of(Stage::preprocess).size(), 5u);
  }
}

// English speech from espeak-ng as 22,050 Hz mono samples.
std::vector<std::int16_t> speech(const test::TempDir& dir, const std::string& text) {
  const auto path = dir / "speech.wav";
  Subprocess p{.argv = {"/usr/bin/espeak-ng", "-v", "en-us", "-s", "130", "-w", path.string(), text},
               .env = {"PATH=/usr/bin:/bin"}};
  auto made = p.run();
  EXPECT_TRUE(made.ok() && made->succeeded());
  auto bytes = read_file(path);
  return bytes.ok() ? test::wav_samples(*bytes).value_or(std::vector<std::int16_t>{}) : std::vector<std::int16_t>{};
}

// A reader saying "go forward ten meters" (PocketSphinx's own test recording), as 22,050 Hz mono
// samples: real speech, whose words the recognizer gets, where a synthetic voice's come out
// only roughly.
std::vector<std::int16_t> reader(const test::TempDir& dir) {
  const auto path = dir / "reader.wav";
  Subprocess p{.argv = {"/usr/bin/sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                        "/usr/share/pocketsphinx/test/data/goforward.raw", "-r", "22050", path.string()},
               .env = {"PATH=/usr/bin:/bin"}};
  auto made = p.run();
  EXPECT_TRUE(made.ok() && made->succeeded());
  auto bytes = read_file(path);
  return bytes.ok() ? test::wav_samples(*bytes).value_or(std::vector<std::int16_t>{}) : std::vector<std::int16_t>{};
}

TEST(OnDeviceTurns, EachTurnRecognisedByTheHelper) {
  test::TempDir dir;
  auto first = reader(dir);
  const auto second = speech(dir, "good morning everyone");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const std::uint64_t first_ms = first.size() * 1000 / 22050;
  first.insert(first.end(), 22050 / 2, 0);
  first.insert(first.end(), second.begin(), second.end());
  const auto capture = test::make_wav(first, 22050);
  const std::uint64_t total_ms = first.size() * 1000 / 22050;

  auto trace = std::make_shared<test::FakeSpanRecorder>();
  OnDeviceTurnRecognizer recognizer;
  auto r = performance::Context::make(trace).enter([&] {
    return transcribe_turns(recognizer, capture, {{{0, first_ms}}, {{first_ms + 500, total_ms}}}, {.language = "en"});
  });
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  // Each turn gives its own words: the reader's in the first, the synthetic voice's (recognised
  // only roughly) in the second.
  EXPECT_NE((*r)[0].find("forward"), std::string::npos) << (*r)[0];
  EXPECT_FALSE((*r)[1].empty());
  EXPECT_EQ((*r)[1].find("forward"), std::string::npos) << (*r)[1];
  // The turn's recognition span holds the helper's own asr span.
  std::size_t nested = 0;
  for (const auto& outer : trace->of(Stage::asr)) {
    if (outer.fields.model != performance::Model::apple_speech) continue;
    for (const auto& inner : trace->of(Stage::asr)) nested += inner.parent == outer.id;
  }
  EXPECT_EQ(nested, 2u);
}

}  // namespace
}  // namespace vd::adapters::separated_transcriber
