#include "adapters/separated_transcriber/separated_transcriber.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "application/ports/performance.hpp"
#include "support/fake_diarizer.hpp"
#include "support/fake_embedder.hpp"
#include "support/fake_span_recorder.hpp"
#include "support/fake_turn_recognizer.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters::separated_transcriber {
namespace {

using domain::DiarizationSegment;
using performance::Stage;

// 16 kHz mono; every sample holds the millisecond it was recorded in, so the first sample of
// a clip tells where it was cut from.
std::vector<std::uint8_t> capture_wav(std::uint64_t ms) {
  std::vector<std::int16_t> s(ms * 16);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(i / 16);
  return test::make_wav(s, 16000);
}

std::uint64_t clip_start_ms(std::span<const std::uint8_t> clip) {
  return static_cast<std::uint16_t>(clip[44] | (clip[45] << 8));
}

// Embeds each clip as the vector listed for its label.
const std::vector<domain::KnownSpeakerEmbedding> kKnown = {{"alice", "m", {1, 0, 0}}, {"carol", "m", {0, 0, 1}}};

// A speaks 0-3 s and 7-9 s; B 3.5-6 s and 12.1-14 s; C 12-14 s, alone for only 100 ms.
const std::vector<DiarizationSegment> kConversation = {
    {"A", 0, 3000}, {"B", 3500, 6000}, {"A", 7000, 9000}, {"C", 12000, 14000}, {"B", 12100, 14000}};

struct Rig {
  std::shared_ptr<test::FakeDiarizer> cloud = std::make_shared<test::FakeDiarizer>();
  std::shared_ptr<test::FakeDiarizer> local = std::make_shared<test::FakeDiarizer>();
  std::shared_ptr<test::FakeDiarizer> own_key = std::make_shared<test::FakeDiarizer>();
  std::shared_ptr<test::FakeEmbedder> embedder = std::make_shared<test::FakeEmbedder>();
  std::shared_ptr<test::FakeTurnRecognizer> recognizer = std::make_shared<test::FakeTurnRecognizer>();
  // Each turn is answered by the millisecond its clip starts at: a scripted text or error, else "t<ms>".
  std::map<std::uint64_t, std::string> turn_texts;
  std::map<std::uint64_t, TranscriberError> turn_errors;
  std::vector<std::string> calls;
  std::vector<std::uint8_t> wav = capture_wav(20000);
  ports::RecordedAudio audio{wav, ports::kWavMediaType};
  std::vector<ports::KnownSpeakerSample> samples;
  ports::UnreportedProgress progress;
  std::optional<std::filesystem::path> state_directory;

  Rig() {
    cloud->name = "cloud";
    local->name = "local";
    own_key->name = "own_key";
    for (auto* d : {cloud.get(), local.get(), own_key.get()}) {
      d->segments = kConversation;
      d->calls = &calls;
    }
    // B lies 0.4 from alice: not her, but she is ranked as a candidate.
    embedder->by_label = {{"A", {1, 0, 0}}, {"B", {0.4f, std::sqrt(1 - 0.16f), 0}}, {"C", {0, 1, 0}}};
    recognizer->answer = [this](std::span<const std::uint8_t> clip) -> Result<std::string, TranscriberError> {
      const std::uint64_t start = clip_start_ms(clip);
      if (auto e = turn_errors.find(start); e != turn_errors.end()) return fail(e->second);
      if (auto t = turn_texts.find(start); t != turn_texts.end()) return t->second;
      return "t" + std::to_string(start);
    };
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  Services services() const { return {embedder, local, cloud, own_key, recognizer}; }

  std::unique_ptr<SeparatedTranscriber> make(domain::SpeakerOutputFilter filter = domain::SpeakerOutputFilter::all(),
                                             diagnostics::LineLogger logger = diagnostics::LineLogger::standard_error(false)) {
    auto t = SeparatedTranscriber::create(std::nullopt, kKnown, std::move(filter), std::move(logger), services());
    EXPECT_TRUE(t.ok()) << t.error().text();
    return std::move(*t);
  }

  ports::CaptureTranscriptionRequest request() {
    return {audio, samples, "model", {}, progress, std::string("en"), state_directory, false};
  }
};

std::string summary(const domain::DiarizedTranscript& t) {
  std::string out;
  for (const auto& s : t.segments) {
    out += s.speaker_id + "@" + std::to_string(s.start_ms) + "-" + std::to_string(s.end_ms) + ":" + s.text + "#" +
           std::to_string(s.diarization->capture_turn->second) + (s.speech_turn_joined ? "j" : "") + " ";
  }
  return out;
}

std::string error_text(const Result<domain::DiarizedTranscript, TranscriberError>& r) {
  return r.ok() ? "ok" : r.error().text();
}

TEST(SeparatedTranscriber, IdentifiesTheSpeakersOfEachTurnAndKeepsUnknownLabelsAcrossCaptures) {
  Rig rig;
  rig.turn_texts[6850] = "  \n";  // A's second turn says nothing
  auto t = rig.make();
  auto first = t->transcribe(rig.request());
  ASSERT_TRUE(first.ok()) << first.error().text();

  // C has 100 ms alone: no clip, so no identity; the blank turn gives no segment and the
  // later turns close up the capture-turn index.
  EXPECT_EQ(summary(*first),
            "alice@0-3150:t0#0 UNKNOWN_1@3350-6150:t3350#1 UNKNOWN@11850-14150:t11850#2 "
            "UNKNOWN_1@11950-14150:t11950#3 ");
  EXPECT_EQ(first->text, "t0 t3350 t11850 t11950");
  EXPECT_EQ(rig.embedder->batches, (std::vector<std::vector<std::string>>{{"A", "B"}}));
  for (const auto& s : first->segments) {
    EXPECT_EQ(s.diarization->speaker_scope, t->speaker_scope());
    EXPECT_TRUE(s.diarization->single_turn);
    EXPECT_EQ(s.diarization->capture_turn->first, first->speaker_features->capture_key);
  }
  EXPECT_EQ(t->speaker_scope().size(), 32u);
  EXPECT_NE(first->speaker_features->capture_key, t->speaker_scope());

  // Candidates only for the turns of an unknown speaker that has a voice.
  using Candidates = std::vector<std::pair<std::string, std::uint16_t>>;
  ASSERT_EQ(first->voice_candidates.size(), 2u);
  EXPECT_EQ(first->voice_candidates[0],
            (domain::UtteranceVoiceCandidates{"UNKNOWN_1", 3350, 6150, Candidates{{"alice", 400}}}));
  EXPECT_EQ(first->voice_candidates[1].start_ms, 11950u);

  const auto& features = *first->speaker_features;
  EXPECT_EQ(features.duration_ms, 20000u);
  EXPECT_EQ(features.turns, (std::vector<DiarizationSegment>{
                                {"A", 0, 3150}, {"B", 3350, 6150}, {"C", 11850, 14150}, {"B", 11950, 14150}}));
  ASSERT_EQ(features.voices.size(), 2u);
  EXPECT_EQ(features.voices[0].speaker, "A");
  EXPECT_EQ(features.voices[1].speaker, "B");

  // The next capture, through preparation: B is still UNKNOWN_1, a new voice is UNKNOWN_2.
  rig.cloud->segments = {{"B", 0, 2000}, {"X", 2500, 5000}};
  rig.embedder->by_label["X"] = {0, 0, -1};
  auto prepared = t->prepare_capture(rig.request());
  ASSERT_TRUE(prepared.ok() && *prepared);
  auto second = (*prepared)->finish(rig.request());
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(summary(*second), "UNKNOWN_1@0-2150:t0#0 UNKNOWN_2@2350-5150:t2350#1 ");
  EXPECT_EQ(t->identities().next_number(), 3u);
}

TEST(SeparatedTranscriber, AFailedCaptureLeavesTheIdentitiesAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> breaks;
    std::string error;
  };
  const Case cases[] = {
      {"first turn of a batch fails, the second succeeds",
       [](Rig& r) { r.turn_errors.emplace(0, TranscriberError::of(TranscriberError::Kind::RateLimited)); },
       "asr_rate_limited"},
      {"a later batch fails",
       [](Rig& r) { r.turn_errors.emplace(11950, TranscriberError::send_request("late")); },
       "failed to send transcription request: late"},
      {"the embedder fails",
       [](Rig& r) {
         r.embedder->error = ports::SpeakerEmbedderError{ports::SpeakerEmbedderError::Kind::ExitStatus,
                                                         "exit status: 3", "no model"};
       },
       "failed to send transcription request: speaker embedder failed with exit status: 3: no model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto t = rig.make();
    // An earlier capture numbered one unknown speaker.
    rig.cloud->segments = {{"Q", 0, 2000}};
    rig.embedder->by_label["Q"] = {0, 0, -1};
    ASSERT_TRUE(t->transcribe(rig.request()).ok());
    const domain::SpeakerIdentityAllocator before = t->identities();
    ASSERT_EQ(before.next_number(), 2u);

    rig.cloud->segments = kConversation;
    c.breaks(rig);
    EXPECT_EQ(error_text(t->transcribe(rig.request())), c.error);
    const domain::SpeakerIdentityAllocator after = t->identities();
    EXPECT_EQ(after.prototypes(), before.prototypes());
    EXPECT_EQ(after.next_number(), before.next_number());

    // The same capture once the fault is gone numbers B as if the failure never happened.
    rig.turn_errors.clear();
    rig.embedder->error.reset();
    auto again = t->transcribe(rig.request());
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(again->segments[1].speaker_id, "UNKNOWN_2");
  }
}

TEST(SeparatedTranscriber, OutputFilterKeepsOnlyTheAllowedIdentities) {
  struct Case {
    domain::SpeakerOutputFilter filter;
    std::string expected;
  };
  // Only the kept speakers' segments make turns.
  const Case cases[] = {
      {domain::SpeakerOutputFilter::include({"alice"}), "alice@0-3000:t0#0 alice@7000-9000:t7000#1 "},
      // C got no identity: dropped together with alice.
      {domain::SpeakerOutputFilter::exclude({"alice"}), "UNKNOWN_1@3500-6000:t3500#0 UNKNOWN_1@12100-14000:t12100#1 "},
  };
  for (const Case& c : cases) {
    Rig rig;
    auto r = rig.make(c.filter)->transcribe(rig.request());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(summary(*r), c.expected);
  }
}

TEST(SeparatedTranscriber, ConstructionRefusesSpeakersItCannotIdentify) {
  struct Case {
    domain::SpeakerOutputFilter filter;
    std::vector<domain::KnownSpeakerEmbedding> known;
    std::string error;
  };
  const Case cases[] = {
      {domain::SpeakerOutputFilter::include({"alice", "dave"}), kKnown,
       "invalid speaker configuration: Output speaker is not an identification candidate: dave"},
      {domain::SpeakerOutputFilter::exclude({"UNKNOWN_1"}), kKnown,
       "invalid speaker configuration: Output speaker is not an identification candidate: UNKNOWN_1"},
      {domain::SpeakerOutputFilter::all(), {kKnown[0], kKnown[0]},
       "invalid speaker configuration: duplicate known speaker identity: alice"},
  };
  for (const Case& c : cases) {
    Rig rig;
    auto t = SeparatedTranscriber::create(2, c.known, c.filter, diagnostics::LineLogger::standard_error(false),
                                          rig.services());
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().text(), c.error);
  }
}

// The models that spans' metadata named, with the span's stage, in call order.
std::vector<std::pair<Stage, performance::Model>> models_named(test::FakeSpanRecorder& trace) {
  std::vector<std::pair<Stage, performance::Model>> out;
  std::lock_guard lock(trace.mutex);
  for (const auto& e : trace.events) {
    if (e.kind != test::FakeSpanRecorder::EventKind::metadata || !e.fields.model) continue;
    out.emplace_back(e.stage, *e.fields.model);
  }
  return out;
}

TEST(SeparatedTranscriber, DiarizerChoiceRecoveryAndDebugLine) {
  struct Case {
    const char* name;
    bool local;
    bool byok;
    std::string diarizer;
    performance::Model model;
    bool recovery;
    std::string debug;
  };
  const Case cases[] = {
      {"cloud", false, false, "cloud", performance::Model::precision3, true,
       "diarization_model=precision-3 asr_model=vude-ja-v1.0-onnx-int8"},
      {"own key", false, true, "own_key", performance::Model::precision3, false,
       "diarization_model=precision-3 asr_model=gpt-transcribe"},
      {"local wins over the own key", true, true, "local", performance::Model::community1, false,
       "diarization_model=community-1 asr_model=gpt-transcribe"},
      {"local with cloud recognition", true, false, "local", performance::Model::community1, false,
       "diarization_model=community-1 asr_model=vude-ja-v1.0-onnx-int8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    test::TempDir dir;
    rig.state_directory = dir.path() / "state";
    const std::filesystem::path log = dir.path() / "log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto t = rig.make(domain::SpeakerOutputFilter::all(),
                      diagnostics::LineLogger(std::make_shared<diagnostics::LogSink>(fd), true));
    t->with_cloud_asr_mode(domain::CloudAsrMode::LiteJa).with_local_diarization(c.local);
    if (c.byok) t->with_byok("", "");
    EXPECT_EQ(t->supports_capture_preparation(), !c.local);

    auto trace = std::make_shared<test::FakeSpanRecorder>();
    auto r = performance::Context::make(trace).enter([&] { return t->transcribe(rig.request()); });
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(rig.calls, std::vector<std::string>{c.diarizer});
    const test::FakeDiarizer& used = c.diarizer == "cloud" ? *rig.cloud : c.diarizer == "local" ? *rig.local : *rig.own_key;
    EXPECT_EQ(used.with_recovery, std::vector<bool>{c.recovery});
    EXPECT_EQ(models_named(*trace).at(0), std::make_pair(Stage::diarization, c.model));

    // A relabel never carries a recovery attempt.
    auto timeline = t->relabel_speakers(rig.wav);
    ASSERT_TRUE(timeline.ok());
    EXPECT_EQ(used.with_recovery.back(), false);
    ::close(fd);

    std::ifstream in(log);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("[debug] separated transcription started: " + c.debug + " max_speakers=None known_speakers=2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[debug] speaker relabel started: diarization_model="), std::string::npos);
  }
}

TEST(SeparatedTranscriber, WithoutDiarizedSpeechNothingIsRecognised) {
  Rig rig;
  rig.cloud->segments.clear();
  auto r = rig.make()->transcribe(rig.request());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->segments.empty());
  EXPECT_TRUE(r->voice_candidates.empty());
  EXPECT_EQ(r->text, "");
  EXPECT_EQ(rig.recognizer->calls.load(), 0);
  EXPECT_TRUE(rig.embedder->batches.empty());

  // A diarizer failure is the capture's failure, unchanged.
  rig.cloud->error = TranscriberError::of(TranscriberError::Kind::ResultUnknown);
  EXPECT_EQ(error_text(rig.make()->transcribe(rig.request())),
            "asr_result_unknown: the transcription result could not be confirmed");
}

TEST(SeparatedTranscriber, RelabelGivesOneTimelineEntryPerDiarizedSegment) {
  Rig rig;
  auto t = rig.make();
  auto timeline = t->relabel_speakers(rig.wav);
  ASSERT_TRUE(timeline.ok()) << timeline.error().text();
  std::vector<std::string> got;
  for (const auto& s : *timeline) {
    EXPECT_EQ(s.speaker_scope, t->speaker_scope());
    got.push_back(s.speaker + "@" + std::to_string(s.start_ms));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"alice@0", "UNKNOWN_1@3500", "alice@7000", "UNKNOWN@12000", "UNKNOWN_1@12100"}));
  EXPECT_EQ(rig.recognizer->calls.load(), 0);
}

TEST(SeparatedTranscriber, CandidateScoresAreClampedThousandths) {
  const std::pair<float, std::uint16_t> cases[] = {{-0.2f, 0}, {0.0f, 0}, {0.4f, 400}, {0.7777f, 778},
                                                   {0.99999f, 1000}, {1.3f, 1000}, {NAN, 0}};
  for (auto [similarity, score] : cases) EXPECT_EQ(candidate_score(similarity), score) << similarity;
}

}  // namespace
}  // namespace vd::adapters::separated_transcriber
