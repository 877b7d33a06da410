// The transcribe command's own rules: per-source plans, source lists, transcriber choice
// checks, slot expiry, the registered-voice reader, and the printed run result.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "adapters/apple_models/transcription.hpp"
#include "adapters/conversation_library/failed_captures.hpp"
#include "adapters/conversation_library/speaker_names.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "adapters/transcription_progress/transcription_progress.hpp"
#include "bootstrap/commands_transcribe.hpp"
#include "bootstrap/transcriber_assembly.hpp"
#include "support/temp_dir.hpp"

namespace vd::bootstrap {
namespace {

namespace fs = std::filesystem;
using cli::SourceSpeakerConfig;

SourceSpeakerConfig diarize(std::vector<std::string> selected, cli::CliSpeakerOutputFilter filter,
                            std::optional<std::uint64_t> max = std::nullopt) {
  return SourceSpeakerConfig{SourceSpeakerConfig::Diarize{
      selected.empty() ? domain::SpeakerCandidates::all() : domain::SpeakerCandidates::selected(selected), max,
      std::move(filter)}};
}
cli::CliSpeakerOutputFilter include(std::vector<std::string> s) {
  return cli::CliSpeakerOutputFilter{cli::CliSpeakerOutputFilter::Include{std::move(s)}};
}

TEST(SourceExecutionPlan, FollowsTheSpeakerForm) {
  const auto mic = domain::TranscriptSource::microphone();
  const auto plain = resolve_source_execution_plan(mic, SourceSpeakerConfig{SourceSpeakerConfig::Plain{}});
  // No diarization is one speaker with an empty name: no diarizer, embedder or voice library.
  EXPECT_EQ(plain, (SourceExecutionPlan{mic, {}, domain::SpeakerOutputFilter::all(), {}, std::string(), {}}));

  const auto fixed = resolve_source_execution_plan(mic, SourceSpeakerConfig{SourceSpeakerConfig::Fixed{"Ann"}});
  EXPECT_EQ(fixed.fixed_speaker, "Ann");
  EXPECT_TRUE(fixed.known_speakers.empty());

  // A selection: the filter's speakers come first, each name once; the identification kept.
  const auto selected = resolve_source_execution_plan(mic, diarize({"Bob", "Ann"}, include({"Ann", "Cy"}), 3));
  EXPECT_EQ(selected.known_speakers, (std::vector<std::string>{"Ann", "Cy", "Bob"}));
  EXPECT_EQ(selected.max_speakers, 3u);
  EXPECT_EQ(selected.output_filter, domain::SpeakerOutputFilter::include({"Ann", "Cy"}));
  EXPECT_EQ(selected.identification, domain::SpeakerCandidates::selected({"Bob", "Ann"}));

  // Every registered speaker: no names and no identification.
  const auto every = resolve_source_execution_plan(mic, diarize({}, include({"Ann"})));
  EXPECT_TRUE(every.known_speakers.empty());
  EXPECT_FALSE(every.identification);
  EXPECT_FALSE(resolved_identification(diarize({}, include({"Ann"}))));
  EXPECT_FALSE(resolved_identification(SourceSpeakerConfig{SourceSpeakerConfig::Fixed{"Ann"}}));
}

TEST(RetroactiveSources, MicrophoneThenApplicationsThenNewEchoReferences) {
  cli::RetroactiveTranscribeCliCommand c;
  c.audio_input.microphone = SourceSpeakerConfig{SourceSpeakerConfig::Plain{}};
  c.audio_input.applications = {{"com.b.app", SourceSpeakerConfig{SourceSpeakerConfig::Plain{}}}};
  c.audio_input.microphone_echo_cancellation = domain::MicrophoneEchoCancellation{{"com.b.app", "com.a.ref"}};
  auto sources = resolve_retroactive_sources(c);
  ASSERT_TRUE(sources.ok()) << sources.error().text;
  EXPECT_EQ(*sources, (std::vector<domain::RecordingSource>{domain::RecordingSource::microphone(),
                                                            domain::RecordingSource::application("com.b.app"),
                                                            domain::RecordingSource::application("com.a.ref")}));

  cli::RetroactiveTranscribeCliCommand none;
  auto empty = resolve_retroactive_sources(none);
  ASSERT_FALSE(empty.ok());
  EXPECT_FALSE(empty.error().text.empty());
}

TEST(SlotExpiry, SixHoursAfterTheLaterInstantAndSaturates) {
  EXPECT_EQ(slot_expiry(1000, 500), 1000u + 21'600'000u);
  EXPECT_EQ(slot_expiry(1000, 5000), 5000u + 21'600'000u);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(slot_expiry(1, kMax - 5), kMax);
}

config::Config device_config() {
  config::Config c;
  c.transcription_provider = config::ModelProvider::Apple;
  c.summary_provider = config::ModelProvider::Apple;
  c.transcription_language = config::TranscriptionLanguage::of("en");
  return c;
}

TEST(BuildTranscriber, OnDeviceRecognitionNeedsALanguageAndNoKeywords) {
  const diagnostics::LineLogger logger = diagnostics::LineLogger::standard_error(false);
  auto progress = adapters::FileTranscriptionProgressReporter::in_memory("run", 1);
  const SourceExecutionPlan fixed{domain::TranscriptSource::microphone(), {}, domain::SpeakerOutputFilter::all(), {},
                                  "Ann", {}};

  config::Config automatic = device_config();
  automatic.transcription_language = config::TranscriptionLanguage::automatic();
  auto r = build_transcriber(automatic, fixed, logger, progress);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "On-device speech recognition needs an explicit language, and on this computer it recognizes English "
      "only. Select English in settings, or use your own API key or Zozovezor cloud processing.");

  config::Config keywords = device_config();
  keywords.transcription_keywords.push_back(*domain::TranscriptionKeyword::parse("Zozo"));
  r = build_transcriber(keywords, fixed, logger, progress);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "On-device speech recognition does not support transcription keywords.");
}

TEST(BuildTranscriber, NoDiarizationOnTheDeviceNeedsNoLocalDiarizer) {
  const diagnostics::LineLogger logger = diagnostics::LineLogger::standard_error(false);
  auto progress = adapters::FileTranscriptionProgressReporter::in_memory("run", 1);
  config::Config c = device_config();
  c.diarization_provider = config::DiarizationProvider::Community;
  const auto plain = resolve_source_execution_plan(domain::TranscriptSource::microphone(),
                                                   SourceSpeakerConfig{SourceSpeakerConfig::Plain{}});
  auto r = build_transcriber(c, plain, logger, progress);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_NE(dynamic_cast<adapters::apple_models::AppleTranscriber*>(r->get()), nullptr);
}

TEST(TitleGenerator, OnDeviceSummariesWinWhateverTheProcessingMode) {
  config::Config c = device_config();
  c.processing_mode = config::ProcessingMode::Byok;
  c.generation_language = config::OutputLanguage::En;
  const auto apple = build_title_generator(c);
  EXPECT_NE(dynamic_cast<adapters::apple_models::AppleTitleGenerator*>(apple.get()), nullptr);
  EXPECT_EQ(apple->output_language(), domain::Language::En);
  c.summary_provider = config::ModelProvider::Cloud;
  const auto other = build_title_generator(c);
  EXPECT_EQ(dynamic_cast<adapters::apple_models::AppleTitleGenerator*>(other.get()), nullptr);
  EXPECT_EQ(other->output_language(), domain::Language::En);
}

TEST(CaptureConfig, ModelFollowsProviderAndAsrMode) {
  config::Config c;
  EXPECT_EQ(capture_config_from_runtime_config(c, domain::SpeakerOutputFilter::all()).model, "gpt-transcribe");
  c.cloud_asr_mode = domain::CloudAsrMode::LiteJa;
  EXPECT_EQ(capture_config_from_runtime_config(c, domain::SpeakerOutputFilter::all()).model, "vude-ja-v1.0-onnx-int8");
  c.transcription_provider = config::ModelProvider::Apple;
  const auto apple = capture_config_from_runtime_config(c, domain::SpeakerOutputFilter::exclude({"X"}));
  EXPECT_EQ(apple.model, "apple-speech-transcriber");
  EXPECT_EQ(apple.speaker_output_filter, domain::SpeakerOutputFilter::exclude({"X"}));
  EXPECT_TRUE(apple.plain_json_response);
  EXPECT_EQ(apple.policy.capture_duration, domain::ExactDuration::from_seconds(480));
}

class RegisteredVoices : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "a" / "speakers");
    fs::create_directories(dir_.path() / "s" / "speakers");
  }
  void add(const std::string& id, const std::string& embedding) {
    std::ofstream(dir_.path() / "a" / "speakers" / (id + ".wav")) << "RIFF";
    std::ofstream(dir_.path() / "s" / "speakers" / (id + ".embedding.json")) << embedding;
  }
  adapters::FileSystemSpeakerStore store() const { return {dir_.path() / "s", dir_.path() / "a"}; }
  test::TempDir dir_;
};

TEST_F(RegisteredVoices, ListsSamplesAndLoadsEmbeddingsInOrder) {
  add("Bob", R"({"speaker_name":"Bob","model":"m","vector":[0.5,1],"extra":1})");
  add("Ann", R"({"speaker_id":"Ann","model":"m","vector":[1,0]})");
  std::ofstream(dir_.path() / "a" / "speakers" / "notes.txt") << "x";
  auto ids = store().list_samples();
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::vector<std::string>{"Ann", "Bob"}));

  // "All registered speakers" loads both; a selection loads only the named one.
  auto library = store();
  auto everyone = load_known_speaker_embeddings(library, domain::SpeakerCandidates::all().resolve({}));
  ASSERT_TRUE(everyone.ok()) << everyone.error().text();
  ASSERT_EQ(everyone->size(), 2u);
  EXPECT_EQ((*everyone)[1].speaker_id, "Bob");
  auto one = load_known_speaker_embeddings(library, domain::SpeakerCandidates::selected({"Bob"}).resolve({}));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->size(), 1u);
  auto sample = store().read_sample("Ann");
  ASSERT_TRUE(sample.ok());
  EXPECT_EQ(sample->wav, (std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}));
}

TEST_F(RegisteredVoices, UnreadableEmbeddingOrBadIdFails) {
  add("Ann", R"({"speaker_id":"Ann","model":"m","vector":[1,0]})");
  add("Bob", R"({"speaker_id":"Someone","model":"m","vector":[1]})");
  auto library = store();
  auto r = load_known_speaker_embeddings(library, domain::SpeakerCandidates::all().resolve({}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "failed to read speaker embedding: speaker ID mismatch: expected Bob, got Someone");

  for (const std::string id : {"../x", "UNKNOWN", "UNKNOWN_3", " Ann", ".."}) {
    auto s = store().read_sample(id);
    ASSERT_FALSE(s.ok()) << id;
    EXPECT_EQ(s.error().text(), "invalid speaker ID: " + id);
  }
  EXPECT_TRUE(adapters::speaker_names::validate_speaker_id("UNKNOWN_0").ok());
  auto missing = store().read_sample("Cy");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "speaker sample was not found: Cy");
}

// Runs `body` with standard output and error sent to files; returns their texts.
std::pair<std::string, std::string> captured(const std::function<void()>& body) {
  test::TempDir dir;
  std::fflush(stdout);
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  const int out = ::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open((dir.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  body();
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {out, err, saved_out, saved_err}) ::close(fd);
  auto read = [&](const char* name) {
    std::ifstream in(dir.path() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {read("out"), read("err")};
}

Result<void, Error> outcome_of(const std::optional<std::string>& failure) {
  if (failure) return fail(Error(*failure));
  return {};
}

TEST(FinishTranscription, StatusFollowsFailureAndCounts) {
  test::TempDir dir;
  TranscriptionExecutionReport report;
  report.run_id = "R1";
  report.run_dir = dir.path();
  report.progress = adapters::TranscriptionProgressState{};
  report.progress->run_id = "R1";

  struct Case {
    std::optional<std::string> failure;
    std::uint64_t succeeded, failed;
    std::string status;
    int exit;
  };
  for (const Case& c : {Case{std::nullopt, 2, 0, "completed", 0}, Case{"boom", 2, 1, "partial_failure", 1},
                        Case{"boom", 0, 3, "failed", 1}, Case{"boom", 2, 0, "failed", 1}}) {
    report.progress->succeeded = c.succeeded;
    report.progress->failed = c.failed;
    int code = -1;
    auto [out, err] = captured([&] { code = finish_transcription(outcome_of(c.failure), report, false, {}); });
    EXPECT_EQ(code, c.exit) << c.status;
    EXPECT_EQ(out, dir.path().string() + "\n");
    std::string expected = c.status + ": run=R1 succeeded=" + std::to_string(c.succeeded) +
                           " failed=" + std::to_string(c.failed) + "\n";
    if (c.failure) expected += *c.failure + "\n";
    EXPECT_EQ(err, expected);
  }
}

// A mixed run whose second source's helper ended while it transcribed: the closing line counts the
// parts its files hold, as the library list does, not the progress events it saw.
TEST(FinishTranscription, ClosingCountsAreTheRunFilesCounts) {
  test::TempDir dir;
  const fs::path run = dir.path() / "runs/R1";
  const fs::path audio = dir.path() / "audio/runs/R1";
  const auto put = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  put(run / "metadata.json", R"({"source_outcomes":[{"source":"microphone","status":"succeeded"},
      {"source":"application:com.example","status":"failed","error_message":"the helper ended"}]})");
  for (const char* stem : {"capture-000001", "capture-000002"}) {
    put(run / "sources/microphone/captures" / (std::string(stem) + ".json"), "{}");
    put(audio / "sources/microphone/audios" / (std::string(stem) + ".wav"), "RIFF");
  }
  put(run / "sources/app/captures/capture-000001.failure.json", R"({"message":"the helper ended"})");
  put(audio / "sources/app/audios/capture-000001.wav", "RIFF");

  TranscriptionExecutionReport report;
  report.run_id = "R1";
  report.run_dir = run;
  report.audio_run_dir = audio;
  report.progress = adapters::TranscriptionProgressState{};
  report.progress->succeeded = 1;
  report.progress->failed = 1;
  auto [out, err] = captured([&] { finish_transcription(fail(Error("boom")), report, false, {}); });
  EXPECT_EQ(err, "partial_failure: run=R1 succeeded=2 failed=1\nboom\n");

  auto listed = adapters::retry::failure_summary(run);
  ASSERT_TRUE(listed.ok() && listed->has_value());
  EXPECT_EQ((*listed)->failed, 1u);
  EXPECT_EQ((*listed)->total, 3u);
}

TEST(FinishTranscription, JsonNamesTheRunAndOnlyAnExistingTranscript) {
  test::TempDir dir;
  TranscriptionExecutionReport report;
  report.run_id = "R1";
  report.run_dir = dir.path();
  auto [out, err] = captured([&] { finish_transcription(fail(Error("x\"y")), report, true, {}); });
  EXPECT_EQ(out, R"({"error":{"code":"transcription_failed","message":"x\"y"},"path":")" + dir.path().string() +
                     R"(","progress":null,"run_id":"R1","status":"failed","transcript_path":null})" + "\n");
  EXPECT_EQ(err, "");

  std::ofstream(dir.path() / "transcript.jsonl") << "";
  auto none = captured([&] { finish_transcription({}, TranscriptionExecutionReport{}, true, {}); });
  EXPECT_EQ(none.first,
            R"({"error":null,"path":null,"progress":null,"run_id":null,"status":"completed","transcript_path":null})"
            "\n");
}

TEST(FinishTranscription, ReleaseProblemsOfASavedRunAreWarningsBesideCompleted) {
  test::TempDir dir;
  TranscriptionExecutionReport report;
  report.run_id = "R1";
  report.run_dir = dir.path();
  std::ofstream(dir.path() / "transcript.jsonl") << "";
  int code = -1;
  auto [out, err] = captured(
      [&] { code = finish_transcription({}, report, true, {"failed to release transcription slot"}); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find(R"("status":"completed")"), std::string::npos);
  EXPECT_NE(out.find(R"("transcript_path":")"), std::string::npos);
  EXPECT_EQ(err, "warning: failed to release transcription slot\n");
}

}  // namespace
}  // namespace vd::bootstrap
