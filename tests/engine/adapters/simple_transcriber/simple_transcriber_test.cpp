#include "adapters/simple_transcriber/simple_transcriber.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/byok/byok.hpp"
#include "common/base64.hpp"
#include "common/files.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_openai.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters::simple_transcriber {
namespace {

namespace fs = std::filesystem;

using NullProgress = ports::UnreportedProgress;

class CloudTranscription : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(account_auth::kApiBaseOverrideVariable, cloud_.api_base().c_str(), 1);
    ::setenv(std::string(byok::kOpenaiBaseVariable).c_str(), openai_.base_url().c_str(), 1);
    cloud_api::set_session_lookup([](std::string_view, std::string_view) -> Result<std::string, platform::secrets::SecretError> {
      return std::string("tok");
    });
  }
  void TearDown() override {
    ::unsetenv(account_auth::kApiBaseOverrideVariable);
    ::unsetenv(std::string(byok::kOpenaiBaseVariable).c_str());
    cloud_api::set_session_lookup(nullptr);
  }

  Result<domain::DiarizedTranscript, ports::TranscriberError> run(CloudTranscriber& t, const fs::path& state) {
    const ports::RecordedAudio audio{wav_, "audio/wav"};
    const std::vector<ports::KnownSpeakerSample> none;
    ports::CaptureTranscriptionRequest request{audio, none, "", {"Zozo"}, progress_, "en", state};
    return t.transcribe(request);
  }

  test::FakeCloud cloud_;
  test::FakeOpenAi openai_;
  NullProgress progress_;
  test::TempDir tmp_;
  std::vector<std::uint8_t> wav_ = test::make_wav(std::vector<std::int16_t>(24000 * 3 / 2, 100), 24000);
};

TEST_F(CloudTranscription, WholeCaptureThroughTheCloudUnderARecoveryScope) {
  auto t = CloudTranscriber::create();
  ASSERT_TRUE(t);
  cloud_.set_default("submission", {200, R"({"text":"  hello there "})"});
  auto r = run(**t, tmp_ / "state");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->segments.size(), 1u);
  EXPECT_EQ(r->segments[0].speaker_id, "UNLABELED");
  EXPECT_EQ(r->segments[0].start_ms, 0u);
  EXPECT_EQ(r->segments[0].end_ms, 1500u);
  EXPECT_EQ(r->text, "hello there");

  ASSERT_TRUE(fs::exists(tmp_ / "state" / "recovery-scope.json"));
  const auto admission = cloud_.requests_of("admission").at(0);
  EXPECT_EQ(admission.header("Authorization"), "Bearer tok");
  auto described = json::parse(admission.body);
  ASSERT_TRUE(described);
  EXPECT_EQ(*described->find("context")->as_string(), "capture");
  EXPECT_EQ(described->find("keywords")->to_compact(), R"(["Zozo"])");
  EXPECT_EQ(*described->find("language")->as_string(), "en");
  EXPECT_NE(described->find("recovery"), nullptr);
}

TEST_F(CloudTranscription, BlankRecognitionGivesNoSegment) {
  auto t = CloudTranscriber::create();
  cloud_.set_default("submission", {200, R"({"text":" \n "})"});
  auto r = run(**t, tmp_ / "state");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->segments.empty());
  EXPECT_EQ(r->text, "");
}

TEST_F(CloudTranscription, OwnKeyTakesNoRecoveryScopeAndNoCloudRequest) {
  auto t = CloudTranscriber::create();
  (*t)->with_byok("sk-test");
  openai_.answer_transcription(200, R"({"text":"from openai"})");
  auto r = run(**t, tmp_ / "state");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, "from openai");
  EXPECT_FALSE(fs::exists(tmp_ / "state"));
  EXPECT_TRUE(cloud_.requests().empty());
  ASSERT_EQ(openai_.transcription_requests().size(), 1u);
  EXPECT_EQ(openai_.transcription_requests()[0].header("Authorization"), "Bearer sk-test");
}

TEST_F(CloudTranscription, SignedOutAndBrokenScopes) {
  auto t = CloudTranscriber::create();
  cloud_api::set_session_lookup([](std::string_view, std::string_view) -> Result<std::string, platform::secrets::SecretError> {
    return fail(platform::secrets::SecretError{platform::secrets::SecretError::Kind::NotFound, "none"});
  });
  auto signed_out = run(**t, tmp_ / "state");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().text(), "asr_login_required: sign in from Settings > Account");
  EXPECT_EQ(CloudTranscriber::check_credentials(nullptr).error(), signed_out.error());

  // Audio that changed under an existing scope is not sent.
  fs::create_directories(tmp_ / "other");
  std::ofstream(tmp_ / "other" / "recovery-scope.json")
      << R"({"scope_id":"s","attempt_id":"a","capture_sha256":"0000"})";
  auto changed = run(**t, tmp_ / "other");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), "asr_unavailable");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST(CloudTranscriptionSegments, PairRangesWithTexts) {
  const auto segments = transcribed_segments({{0, 10}, {10, 20}, {20, 30}}, {" a ", "  ", "c", "d"});
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].text, " a ");
  EXPECT_EQ(segments[1].start_ms, 20u);
  EXPECT_EQ(segments[1].end_ms, 30u);
  EXPECT_EQ(segments[1].speaker_id, "UNLABELED");
}

// Two utterances with a pause of three seconds between them, at 16 kHz.
std::vector<std::uint8_t> two_utterances(const fs::path& dir) {
  const fs::path first = dir / "first.wav";
  const fs::path second = dir / "second.wav";
  EXPECT_TRUE(test::PulseServer::speech_wav("Hello, this is the first sentence.", first, 16000));
  EXPECT_TRUE(test::PulseServer::speech_wav("And this is the second one.", second, 16000));
  std::vector<std::int16_t> samples = *test::wav_samples(*read_file(first));
  samples.insert(samples.end(), 16000 * 3, 0);
  const auto tail = *test::wav_samples(*read_file(second));
  samples.insert(samples.end(), tail.begin(), tail.end());
  return test::make_wav(samples, 16000);
}

// A capture's speech ranges come from the speech worker, or from the voice detector when the
// worker cannot run (a runtime whose interpreter is missing); silence has none either way. One
// worker, started once, answers capture after capture.
TEST(CloudTranscriptionRanges, SpeechRangesOfACapture) {
  test::TempDir tmp;
  const auto speech = two_utterances(tmp.path());
  const auto silence = test::make_wav(std::vector<std::int16_t>(16000 * 5, 0), 16000);
  duration_estimate::SpeechRangeWorkers up;
  duration_estimate::WorkerHost no_runtime;
  no_runtime.env.set("VIDUZA_DAZO_BUNDLED_RUNTIME", (tmp.path() / "no-runtime").string());
  duration_estimate::SpeechRangeWorkers down(no_runtime);
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& wav;
    duration_estimate::SpeechRangeWorkers& host;
    std::size_t ranges;
  };
  const Case cases[] = {
      {"speech, worker", speech, up, 2},
      {"speech, voice detector", speech, down, 2},
      {"silence, worker", silence, up, 0},
      {"silence, voice detector", silence, down, 0},
  };
  for (const Case& c : cases) {
    const std::uint64_t duration = *separated_transcriber::wav_duration_ms(c.wav);
    auto ranges = speech_ranges_of(c.wav, duration, c.host);
    ASSERT_TRUE(ranges) << c.name << ": " << ranges.error().text();
    ASSERT_EQ(ranges->size(), c.ranges) << c.name;
    for (std::size_t i = 0; i < ranges->size(); ++i) {
      EXPECT_LT((*ranges)[i].first, (*ranges)[i].second) << c.name;
      EXPECT_LE((*ranges)[i].second, duration) << c.name;
      if (i > 0) { EXPECT_GE((*ranges)[i].first, (*ranges)[i - 1].second + 2000) << c.name; }
    }
  }
  EXPECT_EQ(up.started(), 1u);
  EXPECT_EQ(down.started(), 0u);
  // Only when neither can read the audio does the capture fail.
  auto unreadable = speech_ranges_of({1, 2, 3}, 1000, down);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "asr_invalid_input");
}

// With the user's key each speech range is one request carrying the per-turn instruction, and
// a capture without speech sends nothing and gives no segment.
TEST_F(CloudTranscription, OwnKeySendsOneRequestPerSpeechRangeAndNoneForSilence) {
  auto t = CloudTranscriber::create();
  (*t)->with_byok("sk-test");
  (*t)->speech_ranges = true;
  openai_.answer_transcription(200, R"({"text":"heard"})");
  wav_ = two_utterances(tmp_.path());
  const ports::RecordedAudio audio{wav_, "audio/wav"};
  const std::vector<ports::KnownSpeakerSample> none;
  const ports::CaptureTranscriptionRequest japanese{audio, none, "", {}, progress_, "ja", tmp_ / "state"};
  auto r = (*t)->transcribe(japanese);
  ASSERT_TRUE(r) << r.error().text();
  const auto requests = openai_.transcription_requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(r->segments.size(), 2u);
  EXPECT_EQ(r->text, "heard heard");
  for (const auto& request : requests) {
    ASSERT_FALSE(request.form.empty());
    EXPECT_EQ(request.form.back().name, "prompt");
    EXPECT_EQ(request.form.back().data.rfind("会話の主言語は日本語です。", 0), 0u);
  }
  // Each request holds its own range only: far shorter than the capture.
  for (const auto& request : requests) EXPECT_LT(request.form.front().data.size(), wav_.size() * 3 / 4);

  wav_ = test::make_wav(std::vector<std::int16_t>(16000 * 5, 0), 16000);
  auto silent = run(**t, tmp_ / "state");
  ASSERT_TRUE(silent) << silent.error().text();
  EXPECT_TRUE(silent->segments.empty());
  EXPECT_EQ(silent->text, "");
  EXPECT_EQ(openai_.transcription_requests().size(), 2u);

  // The same through the product cloud: no proof, no admission, nothing sent.
  auto cloud = CloudTranscriber::create();
  (*cloud)->speech_ranges = true;
  auto quiet = run(**cloud, tmp_ / "cloud-state");
  ASSERT_TRUE(quiet) << quiet.error().text();
  EXPECT_TRUE(quiet->segments.empty());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudTranscription, SpeechRangesProveTheTurnsThenRecogniseEachOne) {
  wav_ = two_utterances(tmp_.path());

  // The proof answers with one hash per member it was sent.
  cloud_.server().route("POST", "/api/asr/recovery-proof", [](const test::ReceivedRequest& r, httplib::Response& res) {
    auto members = json::parse(*base64_decode(r.header("x-audio-members")));
    std::string hashes = "[";
    for (std::size_t i = 0; i < members->as_array()->size(); ++i) hashes += i ? ",\"h\"" : "\"h\"";
    test::reply_json(res, 200, R"({"hashes":)" + hashes + "]}");
  });
  auto t = CloudTranscriber::create();
  (*t)->speech_ranges = true;
  auto r = run(**t, tmp_ / "state");
  ASSERT_TRUE(r) << r.error().text();

  const auto requests = cloud_.requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[0].path, "/api/asr/recovery-proof");
  const auto turns = json::parse(*base64_decode(requests[0].header("x-audio-members")))->as_array()->size();
  EXPECT_GE(turns, 2u);
  EXPECT_EQ(r->segments.size(), turns);
  EXPECT_EQ(cloud_.requests_of("admission").size(), turns);
  for (const auto& admission : cloud_.requests_of("admission")) {
    EXPECT_EQ(*json::parse(admission.body)->find("context")->as_string(), "speech_turn");
  }
  for (std::size_t i = 1; i < r->segments.size(); ++i) EXPECT_LT(r->segments[i - 1].end_ms, r->segments[i].start_ms);
  EXPECT_EQ(r->segments[0].speaker_id, "UNLABELED");
}

}  // namespace
}  // namespace vd::adapters::simple_transcriber
