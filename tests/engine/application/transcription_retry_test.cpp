#include "application/usecase/transcription_retry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_fakes.hpp"

namespace {
using namespace vd;
using ports::RetryCapture;
using ports::RetryError;
using ports::TranscriberError;

// The capture index travels as the audio's single byte.
class IndexTranscriber : public ports::Transcriber {
 public:
  std::map<uint8_t, TranscriberError> failures;
  std::vector<uint8_t> calls;
  std::vector<std::optional<std::string>> languages;
  std::vector<std::vector<std::string>> keywords;

  Result<domain::DiarizedTranscript, TranscriberError> transcribe(const ports::CaptureTranscriptionRequest& r) override {
    const uint8_t index = r.audio.bytes.at(0);
    calls.push_back(index);
    languages.push_back(r.language);
    keywords.push_back(r.keywords);
    if (auto f = failures.find(index); f != failures.end()) return fail(f->second);
    domain::DiarizedTranscript t;
    t.text = "part " + std::to_string(index);
    t.segments.push_back({{}, {}, false, "SPEAKER_0", 0, 1000, t.text});
    t.segments.push_back({{}, {}, false, "SPEAKER_1", 1000, 2000, "more"});
    return t;
  }
};

class MemoryRetryStore : public ports::TranscriptionRetryStore {
 public:
  std::vector<RetryCapture> failed;
  std::vector<ports::TranscriptionSourceSettings> saved_settings;
  std::map<uint64_t, RetryError> audio_failures;  // by capture index
  std::vector<std::string> log;                   // operations in call order
  std::map<uint64_t, domain::DiarizedTranscript> saved;
  std::map<uint64_t, std::string> errors;
  std::vector<ports::GeneratedTranscriptTitle> summaries;
  std::vector<std::string> summary_failures;
  std::optional<std::string> failing;  // operation that fails with Storage("disk full")

  Result<void, RetryError> broken(const std::string& operation) {
    if (failing == operation) return fail(RetryError::storage("disk full"));
    return {};
  }

  R<std::vector<RetryCapture>> captures() override { return failed; }
  R<std::vector<ports::TranscriptionSourceSettings>> settings() override { return saved_settings; }
  R<void> begin() override {
    log.push_back("begin");
    return broken("begin");
  }
  R<ports::RecordedAudio> audio(const RetryCapture& c) override {
    if (auto f = audio_failures.find(c.capture_index); f != audio_failures.end()) return fail(f->second);
    return ports::RecordedAudio{{static_cast<uint8_t>(c.capture_index)}};
  }
  R<void> save_capture(const RetryCapture& c, const domain::DiarizedTranscript& t) override {
    log.push_back("save " + std::to_string(c.capture_index));
    VD_TRY(broken("save_capture"));
    saved[c.capture_index] = t;
    return {};
  }
  R<void> record_error(const RetryCapture& c, const std::string& message) override {
    log.push_back("error " + std::to_string(c.capture_index));
    VD_TRY(broken("record_error"));
    errors[c.capture_index] = message;
    return {};
  }
  R<bool> publish() override {
    log.push_back("publish");
    VD_TRY(broken("publish"));
    return errors.empty();  // complete once no capture failed this time
  }

  Result<ports::SummaryRegenerationInput, ports::SummaryRegenerationError> input() override {
    domain::SourcedTranscriptSegment s;
    s.source = domain::TranscriptSource::microphone();
    s.speaker_id = "A";
    s.text = "hello";
    return ports::SummaryRegenerationInput{5, {s}};
  }
  Result<void, ports::SummaryRegenerationError> save(const ports::GeneratedTranscriptTitle& g) override {
    summaries.push_back(g);
    return {};
  }
  Result<void, ports::SummaryRegenerationError> record_failure(const std::string& m) override {
    summary_failures.push_back(m);
    return {};
  }
};

class FakeRuntime : public usecase::TranscriptionRetryRuntime {
 public:
  std::shared_ptr<IndexTranscriber> transcriber = std::make_shared<IndexTranscriber>();
  ports::TranscriptionLanguage language = ports::TranscriptionLanguage::of("ja");
  std::vector<std::string> keywords{"configured"};
  std::vector<usecase::RetrySourcePlan> builds;
  std::vector<std::filesystem::path> directories;
  std::optional<std::string> build_error;
  std::vector<std::string> failed_attempts;

  void configure_source(const ports::TranscriptionLanguage& l, const std::vector<domain::TranscriptionKeyword>& k) override {
    language = l;
    keywords.clear();
    for (const auto& keyword : k) keywords.push_back(keyword.text());
  }
  Result<usecase::RetryTranscriberBuild, std::string> build(const usecase::RetrySourcePlan& plan,
                                                            const std::filesystem::path& dir) override {
    builds.push_back(plan);
    directories.push_back(dir);
    if (build_error) return fail(*build_error);
    return usecase::RetryTranscriberBuild{transcriber, {}};
  }
  usecase::CaptureConfig capture_config(const usecase::RetrySourcePlan&) const override {
    usecase::CaptureConfig c;
    c.language = language;
    c.keywords = keywords;
    c.model = "model";
    return c;
  }
  void report_failed_attempt(const std::string& m) override { failed_attempts.push_back(m); }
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

class RetryTest : public ::testing::Test {
 protected:
  MemoryRetryStore store;
  FakeRuntime runtime;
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
  EXPECT_EQ(runtime.transcriber->calls, (std::vector<uint8_t>{2, 1, 3}));
  ASSERT_EQ(runtime.builds.size(), 2u);
  EXPECT_EQ(runtime.builds[0].fixed_speaker, std::optional<std::string>("me"));
  EXPECT_TRUE(runtime.builds[1].speaker_identification.is_all());
  EXPECT_EQ(runtime.directories[0], std::filesystem::path("/runs/r1/microphone"));
  EXPECT_EQ(runtime.transcriber->languages,
            (std::vector<std::optional<std::string>>{std::nullopt, "de", "de"}));
  EXPECT_EQ(runtime.transcriber->keywords[0], std::vector<std::string>{"standup"});
  EXPECT_EQ(runtime.transcriber->keywords[1], std::vector<std::string>{"Zozo"});

  for (const auto& s : store.saved.at(2).segments) EXPECT_EQ(s.speaker_id, "me");
  EXPECT_EQ(store.saved.at(1).segments[1].speaker_id, "SPEAKER_1");
  EXPECT_EQ(store.log.front(), "begin");
  EXPECT_EQ(store.log.back(), "publish");
  EXPECT_EQ(store.summaries.size(), 1u);
  EXPECT_EQ(progress.queued, 3);
  EXPECT_EQ(progress.closed, 1);
  EXPECT_EQ(progress.succeeded, 3);
}

TEST_F(RetryTest, MissingAudioIsRecordedAndTheNextCaptureStillRuns) {
  store.failed = {capture(mic, 1), capture(mic, 2)};
  store.saved_settings = {settings_for("microphone", "en")};
  store.audio_failures.emplace(1, RetryError::of(RetryError::Kind::AudioNotFound));

  const auto result = run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, RetryError::Kind::Failed);
  EXPECT_EQ(result.error().text(),
            "Some parts still failed. Successful parts are saved; summary will be generated after recovery.");
  EXPECT_EQ(store.errors.at(1).rfind("Saved audio was not found", 0), 0u);
  EXPECT_EQ(runtime.transcriber->calls, std::vector<uint8_t>{2});
  EXPECT_TRUE(store.saved.count(2));
  EXPECT_TRUE(store.summaries.empty());
  EXPECT_EQ(progress.failed, 1);
}

TEST_F(RetryTest, LoginRequiredPublishesWhatSucceededAndStops) {
  store.failed = {capture(mic, 1), capture(mic, 2), capture(mic, 3)};
  store.saved_settings = {settings_for("microphone", "en")};
  runtime.transcriber->failures.emplace(2, TranscriberError::of(TranscriberError::Kind::LoginRequired));

  const auto result = run();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, RetryError::Kind::Failed);
  EXPECT_EQ(result.error().text(), TranscriberError::of(TranscriberError::Kind::LoginRequired).text());
  EXPECT_EQ(runtime.transcriber->calls, (std::vector<uint8_t>{1, 2}));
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
    MemoryRetryStore s;
    FakeRuntime r;
    test::FakeProgress p;
    s.failed = {capture(mic, 1), capture(mic, 2)};
    s.saved_settings = {settings_for("microphone", "en", c.keywords)};
    r.build_error = c.build_error;

    const auto result = usecase::retry_transcription(s, r, generator, p);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(s.errors.at(1), c.expected);
    EXPECT_EQ(s.errors.at(2), c.expected);
    EXPECT_TRUE(r.transcriber->calls.empty());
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
  EXPECT_EQ(store.summary_failures.size(), 1u);
}

// A summary that cannot be generated on this computer (no on-device model, no sign-in) finishes
// the recovered run without one, as a new transcription does: saved as not generated, no failure.
TEST_F(RetryTest, SummaryNotGeneratedAfterRecoveryFinishesTheRun) {
  for (const auto& error : {ports::TranscriptTitleGeneratorError::unavailable("no on-device language model"),
                            ports::TranscriptTitleGeneratorError::login_required()}) {
    SCOPED_TRACE(error.text());
    MemoryRetryStore run_store;
    run_store.failed = {capture(mic, 1)};
    run_store.saved_settings = {settings_for("microphone", "en")};
    test::FakeTitleGenerator unavailable(fail(error));

    const auto result = usecase::retry_transcription(run_store, runtime, unavailable, progress);

    ASSERT_TRUE(result.ok()) << result.error().text();
    ASSERT_EQ(run_store.summaries.size(), 1u);
    EXPECT_EQ(run_store.summaries[0].title_generation.method, "not_generated");
    EXPECT_EQ(run_store.summaries[0].title_generation.error_message, error.text());
    EXPECT_TRUE(run_store.summary_failures.empty());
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
    MemoryRetryStore s;
    FakeRuntime r;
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
    r.transcriber->failures.emplace(2, TranscriberError::of(TranscriberError::Kind::RateLimited));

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

  EXPECT_EQ(runtime.transcriber->calls, std::vector<uint8_t>{1});
  EXPECT_EQ(store.log, (std::vector<std::string>{"begin", "save 1", "publish"}));
}

TEST_F(RetryTest, CaptureSpansEndFailedForFailedCaptures) {
  store.failed = {capture(mic, 1), capture(mic, 2)};
  store.saved_settings = {settings_for("microphone", "en")};
  store.audio_failures.emplace(1, RetryError::of(RetryError::Kind::AudioIncomplete));
  auto trace = std::make_shared<test::TraceRecorder>();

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
