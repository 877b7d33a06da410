#include "application/usecase/transcription_retry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_fakes.hpp"
#include "support/fake_retry_runtime.hpp"
#include "support/fake_retry_store.hpp"

namespace {
using namespace vd;
using ports::RetryCapture;
using ports::RetryError;
using ports::TranscriberError;

// A transcriber fake whose answer names the capture, whose index travels as the audio's single
// byte; failures are scripted by that index.
struct IndexTranscriber : test::FakeTranscriber {
  std::map<uint8_t, TranscriberError> failures;

  IndexTranscriber() {
    answer = [this](const std::vector<uint8_t>& audio) -> Reply {
      const uint8_t index = audio.at(0);
      if (auto f = failures.find(index); f != failures.end()) return fail(f->second);
      domain::DiarizedTranscript t;
      t.text = "part " + std::to_string(index);
      t.segments.push_back({{}, {}, false, "SPEAKER_0", 0, 1000, t.text});
      t.segments.push_back({{}, {}, false, "SPEAKER_1", 1000, 2000, "more"});
      return t;
    };
  }
  // The captures asked for, in call order.
  std::vector<uint8_t> indexes() const {
    std::vector<uint8_t> out;
    for (const auto& audio : heard) out.push_back(audio.at(0));
    return out;
  }
};

RetryCapture capture(domain::TranscriptSource source, uint64_t index) {
  const std::string dir = source.as_storage_dir_name();
  return RetryCapture{source, "/runs/r1/" + dir + "/captures/" + std::to_string(index) + ".wav", index, 0, 1000};
}

ports::TranscriptionSourceSettings settings_for(std::string key, std::string language,
                                                std::vector<std::string> keywords = {}) {
  ports::TranscriptionSourceSettings s;
  s.source = std::move(key);
  s.transcription_language = std::move(language);
  s.transcription_keywords = std::move(keywords);
  return s;
}

// Gives the run a one-line transcript for its summary.
void give_transcript(test::FakeRetryStore& store) {
  domain::SourcedTranscriptSegment s;
  s.source = domain::TranscriptSource::microphone();
  s.speaker_id = "A";
  s.text = "hello";
  store.summary.given = ports::SummaryRegenerationInput{5, {s}};
}

class RetryTest : public ::testing::Test {
 protected:
  RetryTest() {
    give_transcript(store);
    runtime.transcriber = transcriber;
  }
  std::shared_ptr<IndexTranscriber> transcriber = std::make_shared<IndexTranscriber>();
  test::FakeRetryStore store;
  test::FakeRetryRuntime runtime;
  test::FakeProgress progress;
  test::FakeTitleGenerator generator;
  const domain::TranscriptSource mic = domain::TranscriptSource::microphone();
  const domain::TranscriptSource app = domain::TranscriptSource::application("com.example.call");

  Result<void, RetryError> run() { return usecase::retry_transcription(store, runtime, generator, progress); }
};

TEST_F(RetryTest, BuildsOncePerSourceWithItsSavedSettingsAndRegeneratesTheSummary) {
  store.failed = {capture(app, 1), capture(mic, 2), capture(app, 3)};
  auto mic_settings = settings_for("microphone", "auto", {" standup "});
  mic_settings.fixed_speaker = "me";
  store.saved_settings = {mic_settings, settings_for(app.key(), "de", {"Zozo"})};

  ASSERT_TRUE(run().ok());

  // Settings order first, then the store's order within a source.
  EXPECT_EQ(transcriber->indexes(), (std::vector<uint8_t>{2, 1, 3}));
  ASSERT_EQ(runtime.builds.size(), 2u);
  EXPECT_EQ(runtime.builds[0].fixed_speaker, std::optional<std::string>("me"));
  EXPECT_TRUE(runtime.builds[1].speaker_identification.is_all());
  EXPECT_EQ(runtime.directories[0], std::filesystem::path("/runs/r1/microphone"));
  EXPECT_EQ(transcriber->languages,
            (std::vector<std::optional<std::string>>{std::nullopt, "de", "de"}));
  EXPECT_EQ(transcriber->keywords[0], std::vector<std::string>{"standup"});
  EXPECT_EQ(transcriber->keywords[1], std::vector<std::string>{"Zozo"});

  for (const auto& s : store.saved.at(2).segments) EXPECT_EQ(s.speaker_id, "me");
  EXPECT_EQ(store.saved.at(1).segments[1].speaker_id, "SPEAKER_1");
  EXPECT_EQ(store.log.front(), "begin");
  EXPECT_EQ(store.log.back(), "publish");
  EXPECT_EQ(store.summary.saved.size(), 1u);
  EXPECT_EQ(progress.queued, 3);
  EXPECT_EQ(progress.closed, 1);
  EXPECT_EQ(progress.succeeded, 3);
}

// The retry's answer names what the parts failed with, each cause once, as their failure
// records do.
TEST_F(RetryTest, MissingAudioIsRecordedAndTheNextCaptureStillRuns) {
  store.failed = {capture(mic, 1), capture(mic, 2), capture(mic, 3)};
  store.saved_settings = {settings_for("microphone", "en")};
  store.audio_failures.emplace(1, RetryError::of(RetryError::Kind::AudioNotFound));
  store.audio_failures.emplace(3, RetryError::of(RetryError::Kind::AudioNotFound));

  const auto result = run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, RetryError::Kind::Failed);
  EXPECT_EQ(store.errors.at(1).rfind("Saved audio was not found", 0), 0u);
  EXPECT_EQ(store.errors.at(3), store.errors.at(1));
  EXPECT_EQ(result.error().text(),
            "Some parts still failed. Successful parts are saved; summary will be generated after recovery. The "
            "parts failed with: " +
                store.errors.at(1));
  EXPECT_EQ(transcriber->indexes(), std::vector<uint8_t>{2});
  EXPECT_TRUE(store.saved.count(2));
  EXPECT_TRUE(store.summary.saved.empty());
  EXPECT_EQ(progress.failed, 2);
}

TEST_F(RetryTest, LoginRequiredPublishesWhatSucceededAndStops) {
  store.failed = {capture(mic, 1), capture(mic, 2), capture(mic, 3)};
  store.saved_settings = {settings_for("microphone", "en")};
  transcriber->failures.emplace(2, TranscriberError::of(TranscriberError::Kind::LoginRequired));

  const auto result = run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, RetryError::Kind::Failed);
  EXPECT_EQ(result.error().text(), TranscriberError::of(TranscriberError::Kind::LoginRequired).text());
  EXPECT_EQ(transcriber->indexes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(store.log, (std::vector<std::string>{"begin", "save 1", "error 2", "publish"}));
}

TEST_F(RetryTest, CaptureLevelFailuresAreRecordedWithTheirText) {
  struct Case {
    const char* name;
    std::vector<std::string> keywords;
    std::optional<std::string> build_error;
    std::string expected;
    bool attempt_reported;
  };
  const std::vector<Case> cases = {
      {"invalid keyword", {"a<b"}, std::nullopt, "transcription keyword must not contain forbidden character '<'", false},
      {"build failure", {}, "speaker store unreadable", "speaker store unreadable", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeRetryStore s;
    give_transcript(s);
    test::FakeRetryRuntime r;
    auto indexed = std::make_shared<IndexTranscriber>();
    r.transcriber = indexed;
    test::FakeProgress p;
    s.failed = {capture(mic, 1), capture(mic, 2)};
    s.saved_settings = {settings_for("microphone", "en", c.keywords)};
    r.build_error = c.build_error;

    const auto result = usecase::retry_transcription(s, r, generator, p);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(s.errors.at(1), c.expected);
    EXPECT_EQ(s.errors.at(2), c.expected);
    EXPECT_TRUE(indexed->indexes().empty());
    EXPECT_EQ(r.failed_attempts.empty(), !c.attempt_reported);
    if (c.build_error) {
      EXPECT_EQ(r.builds.size(), 1u);  // the failed build is reused for the source
    }
  }
}

TEST_F(RetryTest, MissingSourceSettingsAreNotRetryable) {
  store.failed = {capture(mic, 1), capture(app, 2)};
  store.saved_settings = {settings_for("microphone", "en")};

  const auto result = run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), RetryError::not_retryable("Saved source settings are missing"));
  EXPECT_TRUE(store.log.empty());
  EXPECT_EQ(progress.queued, 0);
}

TEST_F(RetryTest, SummaryFailureAfterRecoveryKeepsThePublishedText) {
  store.failed = {capture(mic, 1)};
  store.saved_settings = {settings_for("microphone", "en")};
  test::FakeTitleGenerator failing(fail(ports::TranscriptTitleGeneratorError::generation("model offline")));

  const auto result = usecase::retry_transcription(store, runtime, failing, progress);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, RetryError::Kind::Failed);
  EXPECT_EQ(result.error().text(),
            "Summary generation failed: " + ports::TranscriptTitleGeneratorError::generation("model offline").text());
  EXPECT_EQ(store.log, (std::vector<std::string>{"begin", "save 1", "publish"}));
  EXPECT_EQ(store.summary.failures.size(), 1u);
}

// A summary that cannot be generated on this computer (no on-device model, no sign-in) finishes
// the recovered run without one, as a new transcription does: saved as not generated, no failure.
TEST_F(RetryTest, SummaryNotGeneratedAfterRecoveryFinishesTheRun) {
  for (const auto& error : {ports::TranscriptTitleGeneratorError::unavailable("no on-device language model"),
                            ports::TranscriptTitleGeneratorError::login_required()}) {
    SCOPED_TRACE(error.text());
    test::FakeRetryStore run_store;
    give_transcript(run_store);
    run_store.failed = {capture(mic, 1)};
    run_store.saved_settings = {settings_for("microphone", "en")};
    test::FakeTitleGenerator unavailable(fail(error));

    const auto result = usecase::retry_transcription(run_store, runtime, unavailable, progress);

    ASSERT_TRUE(result.ok()) << result.error().text();
    ASSERT_EQ(run_store.summary.saved.size(), 1u);
    EXPECT_EQ(run_store.summary.saved[0].title_generation.method, "not_generated");
    EXPECT_EQ(run_store.summary.saved[0].title_generation.error_message, error.text());
    EXPECT_TRUE(run_store.summary.failures.empty());
  }
}

TEST_F(RetryTest, StoreAndProgressFailuresStopTheRetry) {
  struct Case {
    std::string operation;
    std::vector<std::string> log;
    std::string expected;
  };
  const std::string io = std::make_error_code(std::errc::io_error).message();
  const std::vector<Case> cases = {
      {"begin", {"begin"}, "disk full"},
      {"save_capture", {"begin", "save 1"}, "disk full"},
      {"record_error", {"begin", "save 1", "error 2"}, "disk full"},
      {"publish", {"begin", "save 1", "error 2", "save 3", "publish"}, "disk full"},
      {"capture_succeeded", {"begin", "save 1"}, io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    test::FakeRetryStore s;
    give_transcript(s);
    test::FakeRetryRuntime r;
    auto indexed = std::make_shared<IndexTranscriber>();
    r.transcriber = indexed;
    test::FakeProgress broken_progress;
    broken_progress.fail_event = "capture_succeeded";
    broken_progress.failure = std::make_error_code(std::errc::io_error);
    test::FakeProgress counting;
    ports::TranscriptionProgressReporter& p =
        c.operation == "capture_succeeded" ? static_cast<ports::TranscriptionProgressReporter&>(broken_progress)
                                           : counting;
    s.failed = {capture(mic, 1), capture(mic, 2), capture(mic, 3)};
    s.saved_settings = {settings_for("microphone", "en")};
    s.failing = c.operation;
    indexed->failures.emplace(2, TranscriberError::of(TranscriberError::Kind::RateLimited));

    const auto result = usecase::retry_transcription(s, r, generator, p);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), RetryError::storage(c.expected));
    EXPECT_EQ(s.log, c.log);
  }
}

TEST_F(RetryTest, RepeatedSettingsEntryDoesNotRetryCapturesTwice) {
  store.failed = {capture(mic, 1)};
  store.saved_settings = {settings_for("microphone", "en"), settings_for("microphone", "fr")};

  ASSERT_TRUE(run().ok());

  EXPECT_EQ(transcriber->indexes(), std::vector<uint8_t>{1});
  EXPECT_EQ(store.log, (std::vector<std::string>{"begin", "save 1", "publish"}));
}

TEST_F(RetryTest, CaptureSpansEndFailedForFailedCaptures) {
  store.failed = {capture(mic, 1), capture(mic, 2)};
  store.saved_settings = {settings_for("microphone", "en")};
  store.audio_failures.emplace(1, RetryError::of(RetryError::Kind::AudioIncomplete));
  auto trace = std::make_shared<test::FakeSpanRecorder>();

  performance::Context::make(trace).enter([&] { (void)run(); });

  const auto captures = trace->of(performance::Stage::capture);
  ASSERT_EQ(captures.size(), 2u);
  EXPECT_EQ(captures[0].outcome, performance::Outcome::failed);
  EXPECT_EQ(captures[1].outcome, performance::Outcome::succeeded);
  const auto reads = trace->of(performance::Stage::audio_read);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].parent, captures[0].id);
  EXPECT_EQ(reads[0].outcome, performance::Outcome::failed);
  EXPECT_EQ(trace->of(performance::Stage::recovery_preparation).size(), 2u);  // begin and the one build
  EXPECT_EQ(trace->of(performance::Stage::result_save).size(), 1u);
  EXPECT_EQ(trace->of(performance::Stage::merge).size(), 1u);
}

}  // namespace
