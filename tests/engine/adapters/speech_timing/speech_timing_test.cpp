// Speech timing: the transcriber that re-times another's segments, and the read-only
// re-timing of saved runs against fake stores and recognisers, and once against the real
// on-device helper on espeak-ng speech.

#include "adapters/speech_timing/speech_timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string_view>

#include "adapters/apple_models/transcription.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "support/fake_effects.hpp"
#include "support/fake_list_store.hpp"
#include "support/fake_logger.hpp"
#include "support/fake_transcriber.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters::speech_timing {
namespace {

namespace fs = std::filesystem;
using test::FakeTranscriber;
using test::TempDir;

domain::TranscriptSegment seg(uint64_t start, uint64_t end, std::string text, std::string speaker = "UNKNOWN") {
  domain::TranscriptSegment s;
  s.speaker_id = std::move(speaker);
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

domain::DiarizedTranscript transcript_of(std::vector<domain::TranscriptSegment> segments) {
  domain::DiarizedTranscript t;
  for (const auto& s : segments) t.text += (t.text.empty() ? "" : " ") + s.text;
  t.segments = std::move(segments);
  return t;
}

using NoProgress = ports::UnreportedProgress;

Result<domain::DiarizedTranscript, ports::TranscriberError> run_timed(
    std::vector<domain::TranscriptSegment> inner, FakeTranscriber::Answer timing, test::FakeLogger& log, int* timing_calls) {
  auto timing_fake = std::make_unique<FakeTranscriber>(std::move(timing));
  FakeTranscriber* timing_ptr = timing_fake.get();
  SpeechTimedTranscriber t(std::make_unique<FakeTranscriber>([inner](const auto&) { return transcript_of(inner); }),
                           log, std::move(timing_fake));
  ports::RecordedAudio audio;
  std::vector<ports::KnownSpeakerSample> known;
  NoProgress progress;
  auto result = t.transcribe({audio, known, "m", {}, progress, std::string("en"), {}, false});
  *timing_calls = timing_ptr->calls;
  return result;
}

TEST(SpeechTimedTranscriber, MovesBoundsOrKeepsThemWhenTimingIsUnavailable) {
  const std::vector<domain::TranscriptSegment> words = {seg(1000, 1400, "hello"), seg(1400, 1900, "there"),
                                                        seg(5000, 5300, "how"), seg(5300, 5600, "are"),
                                                        seg(5600, 6500, "you")};
  test::FakeLogger log;
  int calls = 0;
  // Two sentences far apart become two segments with the words' times.
  auto split = run_timed({seg(0, 10000, "Hello there. How are you?", "S1")},
                         [&](const auto&) { return transcript_of(words); }, log, &calls);
  ASSERT_TRUE(split.ok());
  ASSERT_EQ(split->segments.size(), 2u);
  EXPECT_EQ(split->segments[0].start_ms, 1000u);
  EXPECT_EQ(split->segments[0].end_ms, 1900u);
  EXPECT_EQ(split->segments[1].start_ms, 5000u);
  EXPECT_EQ(split->segments[1].end_ms, 6500u);
  EXPECT_EQ(split->segments[0].text + split->segments[1].text, "Hello there. How are you?");
  EXPECT_EQ(split->segments[1].speaker_id, "S1");
  EXPECT_EQ(split->text, "Hello there. How are you?") << "the inner text is kept";
  EXPECT_TRUE(log.lines.empty());

  // An empty inner transcript skips the timing recognition.
  auto empty = run_timed({}, [&](const auto&) { return transcript_of(words); }, log, &calls);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->segments.empty());
  EXPECT_EQ(calls, 0);

  // A failed timing recognition keeps the inner bounds and says so once.
  auto kept = run_timed(
      {seg(0, 10000, "Hello there.")},
      [](const auto&) -> Result<domain::DiarizedTranscript, ports::TranscriberError> {
        return fail(ports::TranscriberError::with_message(ports::TranscriberError::Kind::AppleLocal, "no speech"));
      },
      log, &calls);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->segments, (std::vector<domain::TranscriptSegment>{seg(0, 10000, "Hello there.")}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{kTimingUnavailable}));
}

// A recognizer that takes `num / den` of the audio's duration on the test's clock (or is
// stopped at its limit), answers two timed words or fails with `error`, and notes the audio
// and the limit of each pass.
struct PacedRecognizer {
  test::FakeEffects& clock;
  uint64_t num, den;
  std::optional<ports::TranscriberError::Kind> error;
  std::shared_ptr<std::vector<std::pair<uint64_t, uint64_t>>> heard =
      std::make_shared<std::vector<std::pair<uint64_t, uint64_t>>>();

  Result<domain::DiarizedTranscript, ports::TranscriberError> operator()(
      const ports::CaptureTranscriptionRequest& request, std::chrono::milliseconds limit) const {
    const uint64_t ms = (request.audio.bytes.size() - 44) / 2 / 8;  // 8 kHz mono
    const auto limit_ms = static_cast<uint64_t>(limit.count());
    heard->emplace_back(ms, limit_ms);
    const uint64_t takes = ms * num / den;
    clock.advance_ms(std::min(takes, limit_ms));
    if (takes > limit_ms) return fail(ports::TranscriberError::of(ports::TranscriberError::Kind::AppleModelTimeout));
    if (error) return fail(ports::TranscriberError::of(*error));
    return transcript_of({seg(1000, 1400, "hello"), seg(1400, 1900, "there")});
  }
};

// Three captures through one transcriber: a recognizer that keeps pace times every capture
// over its speech only; one slower than that is stopped on its first pass (which is as long
// as a recognizer keeping pace may take) and not called again, and neither is one that ran
// out of time; the later captures keep their bounds. A recognizer that fails otherwise is
// asked once per capture, as before.
TEST(SpeechTimedTranscriber, TimesOnlyWhereTheRecognizerKeepsPace) {
  using Pass = std::pair<uint64_t, uint64_t>;  // audio, limit
  using K = ports::TranscriberError::Kind;
  constexpr uint64_t kLimit = 300'000;
  struct Case {
    const char* name;
    uint64_t num, den;
    std::optional<K> error;
    uint64_t capture_ms, speech_start, speech_end;
    std::vector<Pass> heard;
    std::vector<bool> retimed;  // per capture
  };
  const std::vector<Case> cases = {
      {"twenty times real time", 1, 20, std::nullopt, 60'000, 5'000, 55'000,
       {{8'000, 1'000}, {52'000, kLimit}, {52'000, kLimit}, {52'000, kLimit}}, {true, true, true}},
      {"half real time", 1, 2, std::nullopt, 60'000, 5'000, 55'000, {{8'000, 1'000}}, {false, false, false}},
      {"out of time", 1, 20, K::AppleModelTimeout, 60'000, 5'000, 55'000, {{8'000, 1'000}}, {false, false, false}},
      {"failing", 1, 20, K::AppleLocal, 60'000, 5'000, 55'000, {{8'000, 1'000}, {8'000, 1'000}, {8'000, 1'000}},
       {false, false, false}},
      {"a short capture is its own measure", 1, 20, std::nullopt, 6'000, 1'000, 5'000,
       {{6'000, 1'000}, {6'000, kLimit}, {6'000, kLimit}}, {true, true, true}},
      {"a short capture, too slow", 1, 2, std::nullopt, 6'000, 1'000, 5'000, {{6'000, 1'000}}, {false, false, false}},
  };
  // Each case also with the pace measured ahead, on the audio's opening before the first
  // capture (as an import does while it decodes the file): the same passes, the same outcome.
  for (const Case& c : cases) {
    for (const bool ahead : {false, true}) {
      if (ahead && c.capture_ms <= domain::kTimingProbeMs) continue;
      SCOPED_TRACE(std::string(c.name) + (ahead ? ", measured ahead" : ""));
      test::FakeEffects effects;
      platform::ScopedEffects scoped(effects);
      test::FakeLogger log;
      const domain::TranscriptSegment said = seg(c.speech_start, c.speech_end, "Hello there.", "S1");
      PacedRecognizer recognizer{effects, c.num, c.den, c.error};
      SpeechTimedTranscriber t(std::make_unique<FakeTranscriber>([&](const auto&) { return transcript_of({said}); }),
                               log, TimingRecognizer(recognizer), std::chrono::milliseconds(kLimit));
      if (ahead) {
        ports::RecordedAudio opening{test::make_wav(std::vector<int16_t>(domain::kTimingProbeMs * 8), 8000)};
        t.take_pace_measure(std::make_shared<PaceMeasure>(std::move(opening), std::string("en"),
                                                          TimingRecognizer(recognizer),
                                                          std::chrono::milliseconds(kLimit)));
      }
      ports::RecordedAudio audio{test::make_wav(std::vector<int16_t>(c.capture_ms * 8), 8000)};
      std::vector<ports::KnownSpeakerSample> known;
      NoProgress progress;
      std::vector<bool> retimed;
      for (int capture = 0; capture < 3; ++capture) {
        auto r = t.transcribe({audio, known, "m", {}, progress, std::string("en"), {}, false});
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->segments.size(), 1u);
        EXPECT_EQ(r->segments[0].text, "Hello there.");
        retimed.push_back(r->segments[0] != said);
        if (retimed.back()) {
          // The words' times were heard from the start of the clipped span (1 s before the speech).
          const uint64_t offset = c.speech_start > 1'000 ? c.speech_start - 1'000 : 0;
          EXPECT_EQ(r->segments[0].start_ms, offset + 1'000);
          EXPECT_EQ(r->segments[0].end_ms, offset + 1'900);
        }
      }
      EXPECT_EQ(*recognizer.heard, c.heard);
      EXPECT_EQ(retimed, c.retimed);
      const auto skipped = static_cast<size_t>(std::count(c.retimed.begin(), c.retimed.end(), false));
      EXPECT_EQ(log.lines, std::vector<std::string>(skipped, kTimingUnavailable));
    }
  }
}

ports::TranscriptionSourceSettings fixed(std::string source, std::optional<std::string> speaker = "me") {
  ports::TranscriptionSourceSettings s;
  s.source = std::move(source);
  s.transcription_language = "en";
  s.fixed_speaker = std::move(speaker);
  return s;
}

std::string line(const std::string& source, uint64_t start, uint64_t end, const std::string& text) {
  return R"({"source":")" + source + R"(","speaker_id":"me","start_ms":)" + std::to_string(start) +
         R"(,"end_ms":)" + std::to_string(end) + R"(,"text":")" + text + "\"}\n";
}

// Every file below `root` with its bytes, to show that nothing was written.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().string()] = e.is_regular_file() ? read_file(e.path()).value_or("?") : "<dir>";
  }
  return out;
}

// A saved run as the library store reports it; the final transcript is a real file. Re-timing
// reads only the run's settings, audio files and transcript path.
struct SavedRun {
  TempDir dir;
  fs::path transcript = dir / "transcript.jsonl";
  test::FakeListStore store;
  test::FakeListStore::Run& saved = store.run("run");

  SavedRun() {
    saved.jsonl = "";  // it has a final transcript: the file at `transcript`
    saved.final_transcript_path = transcript;
    store.on_call = [](std::string_view method) {
      static const std::set<std::string_view> read = {"source_settings", "has_echo_cancellation", "audio_files",
                                                      "final_transcript_path", "has_final_transcript"};
      if (!read.contains(method)) ADD_FAILURE() << method << " is not read by re-timing";
    };
  }

  // A capture file whose single sample is `tag`, so the fake recogniser can tell captures apart.
  void capture(const std::string& source, int16_t tag, std::optional<uint64_t> start, uint64_t duration) {
    const fs::path path = dir / (source == "microphone" ? "microphone" : "app") / "audios" /
                          ("capture-" + std::to_string(tag) + ".wav");
    fs::create_directories(path.parent_path());
    const auto wav = test::make_wav({tag});
    ASSERT_TRUE(vd::test::write_file(path, std::string(wav.begin(), wav.end())).ok());
    saved.audio_files.push_back({source, static_cast<uint64_t>(tag), path, start, duration});
  }
  void write_transcript(const std::string& text) { ASSERT_TRUE(vd::test::write_file(transcript, text).ok()); }
};

int16_t tag_of(const std::vector<uint8_t>& wav) {
  return static_cast<int16_t>(wav[44] | (wav[45] << 8));
}

TEST(RetimeSaved, MovesFixedSpeakerSegmentsOntoRecognisedWordsAndWritesNothing) {
  SavedRun run;
  const uint64_t T = 1'700'000'000'000;
  run.saved.settings = {fixed("microphone"), fixed("application:com.example.App", std::nullopt)};
  // Two captures of 480 s overlapping by 15 s: each owns half of the overlap.
  run.capture("microphone", 1, T, 480'000);
  run.capture("microphone", 2, T + 465'000, 480'000);
  run.capture("application:com.example.App", 3, T, 480'000);
  run.write_transcript(line("application:com.example.App", T + 100, T + 900, "Other side.") + "   \n" +
                       line("microphone", T, T + 470'000, "Good morning.") +
                       line("microphone", T + 470'000, T + 480'000, "See you."));
  FakeTranscriber recogniser([&](const std::vector<uint8_t>& wav) {
    if (tag_of(wav) == 1) {
      // "see" ends exactly where the first capture's window ends: its midpoint is not owned here.
      return transcript_of({seg(2000, 2600, "good"), seg(2600, 3000, "morning"), seg(472'000, 473'000, "see")});
    }
    // The second capture's midpoint T + 472.5 s is owned by it.
    return transcript_of({seg(7000, 8000, "see"), seg(8000, 9000, "you")});
  });
  const auto before = tree(run.dir.path());
  auto result = retime_saved(run.store, "run", recogniser);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(before, tree(run.dir.path()));
  EXPECT_EQ(recogniser.calls, 2) << "only the fixed-speaker source is recognised, once per capture";
  EXPECT_EQ(recogniser.languages, (std::vector<std::optional<std::string>>{"en", "en"}));

  ASSERT_EQ(result->size(), 3u);
  const auto& app = (*result)[0];
  EXPECT_EQ(app.text, "Other side.");
  EXPECT_EQ(app.start_ms, T + 100) << "a source without a fixed speaker keeps its bounds";
  EXPECT_EQ((*result)[1].text, "Good morning.");
  EXPECT_EQ((*result)[1].start_ms, T + 2000);
  EXPECT_EQ((*result)[1].end_ms, T + 3000);
  ASSERT_TRUE((*result)[1].fixed_speech.has_value());
  EXPECT_TRUE((*result)[1].fixed_speech->bounds_verified);
  EXPECT_EQ((*result)[2].text, "See you.");
  EXPECT_EQ((*result)[2].start_ms, T + 472'000);
  EXPECT_EQ((*result)[2].end_ms, T + 474'000);
}

TEST(RetimeSaved, FailuresEndTheCallWithoutAResult) {
  const uint64_t T = 1'700'000'000'000;
  FakeTranscriber words([](const auto&) { return transcript_of({seg(0, 500, "word")}); });
  struct Case {
    const char* name;
    std::function<void(SavedRun&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"unknown start",
       [&](SavedRun& r) {
         r.capture("microphone", 1, std::nullopt, 1000);
         r.write_transcript(line("microphone", T, T + 10, "x"));
       },
       "Saved capture has no absolute timing"},
      {"echo result missing",
       [&](SavedRun& r) {
         r.saved.echo_cancellation = true;
         r.capture("microphone", 1, T, 1000);
         r.write_transcript(line("microphone", T, T + 10, "x"));
       },
       "Completed echo-processed audio is required for microphone timing"},
      {"bad line",
       [&](SavedRun& r) {
         r.capture("microphone", 1, T, 1000);
         r.write_transcript(line("microphone", T, T + 10, "x") + "{\"text\":1}\n");
       },
       json::from_text<domain::SourcedTranscriptSegment>("{\"text\":1}").error().message},
      {"unreadable audio",
       [&](SavedRun& r) {
         r.saved.audio_files.push_back({"microphone", 1, "/nonexistent/missing.wav", T, 1000});
         r.write_transcript(line("microphone", T, T + 10, "x"));
       },
       playback_audio::read(fs::path("/nonexistent/missing.wav"), "microphone").error().text()},
      {"would reorder",
       [&](SavedRun& r) {
         // Saved out of order: sorting by start would put the later line first.
         r.capture("microphone", 1, T, 10'000);
         r.write_transcript(line("microphone", T + 5000, T + 10'000, "Late.") + line("microphone", T, T + 5000, "Early."));
       },
       "Timing would reorder same-source text; original bounds retained"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SavedRun run;
    run.saved.settings = {fixed("microphone")};
    c.setup(run);
    auto result = retime_saved(run.store, "run", words);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.error);
  }
}

TEST(RetimeSaved, TranscriptChangedDuringRecognitionIsDetected) {
  const uint64_t T = 1'700'000'000'000;
  SavedRun run;
  run.saved.settings = {fixed("microphone")};
  run.capture("microphone", 1, T, 1000);
  run.write_transcript(line("microphone", T, T + 10, "x"));
  FakeTranscriber changing([&](const auto&) {
    EXPECT_TRUE(vd::test::write_file(run.transcript, line("microphone", T, T + 10, "y")).ok());
    return transcript_of({});
  });
  auto result = retime_saved(run.store, "run", changing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Transcript changed during timing recognition");
}

TEST(RetimeSaved, OnDeviceRecognitionFindsWhereTheSpeechIs) {
  // Two seconds of silence, then speech: the saved segment starts at the capture's start and
  // re-timing moves it onto the recognised words.
  SavedRun run;
  const fs::path speech = run.dir / "speech.wav";
  Subprocess p;
  p.env = {"PATH=/usr/bin:/bin"};
  p.argv = {"/usr/bin/espeak-ng", "-v", "en-us", "-s", "130", "-w", speech.string(),
            "this is a test of the speech recognizer on this computer"};
  ASSERT_TRUE(p.run()->succeeded());
  fs::create_directories(run.dir / "microphone" / "audios");
  const fs::path capture = run.dir / "microphone" / "audios" / "capture-000001.wav";
  p.argv = {"/usr/bin/sox", speech.string(), capture.string(), "pad", "2", "0"};
  ASSERT_TRUE(p.run()->succeeded());
  fs::remove(speech);

  apple_models::AppleDraftTranscriber recogniser;
  // The saved text is what the device hears, as one sentence.
  std::string heard;
  {
    auto bytes = read_file(capture);
    ports::RecordedAudio audio{std::vector<uint8_t>(bytes->begin(), bytes->end())};
    std::vector<ports::KnownSpeakerSample> known;
    NoProgress progress;
    auto t = recogniser.transcribe({audio, known, "m", {}, progress, std::string("en"), {}, false});
    ASSERT_TRUE(t.ok()) << t.error().text();
    ASSERT_GE(t->segments.size(), 3u);
    heard = t->text;
  }
  const uint64_t T = 1'700'000'000'000;
  run.saved.settings = {fixed("microphone")};
  run.saved.audio_files.push_back({"microphone", 1, capture, T, 8000});
  run.write_transcript(line("microphone", T, T + 8000, heard + "."));
  const auto before = tree(run.dir.path());
  auto result = retime_saved(run.store, "run", recogniser);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(before, tree(run.dir.path()));
  ASSERT_EQ(result->size(), 1u);
  const auto& s = result->front();
  EXPECT_EQ(s.text, heard + ".");
  EXPECT_GE(s.start_ms, T + 1500) << "the speech starts after two seconds of silence";
  EXPECT_LT(s.start_ms, s.end_ms);
  EXPECT_LE(s.end_ms, T + 8000);
  ASSERT_TRUE(s.fixed_speech.has_value());
  EXPECT_TRUE(s.fixed_speech->bounds_verified);
}

TEST(SavedTimingError, WrappedErrorsShowTheirOwnText) {
  const ports::TranscriberError e =
      ports::TranscriberError::with_message(ports::TranscriberError::Kind::AppleLocal, "no model");
  EXPECT_EQ((SavedTimingError{SavedTimingError::Kind::Transcriber, e.text()}).text(),
            "On-device transcription failed: no model");
}

}  // namespace
}  // namespace vd::adapters::speech_timing
