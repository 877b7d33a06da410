#include "adapters/byok_diarization/byok_diarization.hpp"

#include <gtest/gtest.h>

#include "support/fake_pyannote.hpp"

namespace vd::adapters::byok_diarization {
namespace {

using domain::DiarizationSegment;
using platform::secrets::SecretError;
using ports::TranscriberError;
using namespace std::chrono_literals;

// Time that moves only when the code under test sleeps.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;
  Clock clock() {
    return {[] { return std::uint64_t{1700000000123456789}; }, [this] { return now; },
            [this](std::chrono::milliseconds d) {
              sleeps.push_back(d);
              now += d;
            }};
  }
};

class PyannoteDiarization : public ::testing::Test {
 protected:
  Result<std::vector<DiarizationSegment>, TranscriberError> run(std::optional<std::uint64_t> max_speakers = 3,
                                                                std::string key = "pk-test-9") {
    Service service;
    service.base_address = fake_.base_url();
    service.clock = time_.clock();
    service.lookup = &no_keyring_;
    return diarize(service, key, wav_, max_speakers);
  }
  std::string text_of(const Result<std::vector<DiarizationSegment>, TranscriberError>& r) {
    return r.ok() ? "ok" : r.error().text();
  }

  test::FakePyannote fake_;
  FakeTime time_;
  application_identity::SecretLookup no_keyring_ = [](std::string_view, std::string_view)
      -> Result<std::string, SecretError> { return fail(SecretError{SecretError::Kind::NotFound, "absent"}); };
  std::vector<std::uint8_t> wav_ = {'R', 'I', 'F', 'F', 0, 0xff, 'W', 'A', 'V', 'E'};
};

TEST_F(PyannoteDiarization, RegistersUploadsStartsAndPollsEveryTwoSecondsToCompletion) {
  fake_.answer_polls({R"({"status":"created"})", R"({"status":"running","output":null})",
                      test::FakePyannote::done_with(
                          R"([{"speaker":"SPEAKER_00","start":0,"end":1.5},{"speaker":"SPEAKER_01","start":1.5,"end":2.25}])")});
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (std::vector<DiarizationSegment>{{"SPEAKER_00", 0, 1500}, {"SPEAKER_01", 1500, 2250}}));
  EXPECT_EQ(time_.sleeps, (std::vector<std::chrono::milliseconds>{2000ms, 2000ms}));

  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 6u);
  const std::string media = "media://viduza-dazo-1700000000123456789";
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "POST /v1/media/input");
  EXPECT_EQ(seen[0].body, R"({"url":")" + media + R"("})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "PUT /upload/media-1");
  EXPECT_EQ(seen[1].body, std::string(wav_.begin(), wav_.end()));
  EXPECT_EQ(seen[1].header("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(seen[1].has_header("Authorization"));
  EXPECT_EQ(seen[2].method + " " + seen[2].path, "POST /v1/diarize");
  EXPECT_EQ(seen[2].body, R"({"url":")" + media + R"(","model":"precision-3","exclusive":true,"maxSpeakers":3})");
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(seen[i].method + " " + seen[i].target, "GET /v1/jobs/job-1");
  for (std::size_t i : {0, 2, 3, 4, 5}) EXPECT_EQ(seen[i].header("Authorization"), "Bearer pk-test-9") << i;

  fake_.server().clear_requests();
  ASSERT_TRUE(run(std::nullopt).ok());
  EXPECT_EQ(fake_.requests().at(2).body, R"({"url":")" + media + R"(","model":"precision-3","exclusive":true})");
}

TEST_F(PyannoteDiarization, JobStatesAreComparedExactly) {
  struct Case {
    const char* status;
    std::string expected;
    std::size_t polls;
  };
  const Case cases[] = {
      {"done", "ok", 1},
      {"succeeded", "ok", 1},
      {"failed", "transcription api returned 200: pyannote job failed", 1},
      {"canceled", "transcription api returned 200: pyannote job failed", 1},
      {"cancelled", "transcription api returned 200: pyannote job failed", 1},
      {"DONE", "ok", 2},       // keeps polling: only the exact word ends the job
      {"Failed", "ok", 2},
  };
  const std::string done = R"({"status":"done","output":{"diarization":[{"speaker":"A","start":1,"end":2}]}})";
  for (const auto& c : cases) {
    const std::string first = std::string(R"({"status":")") + c.status +
                              R"(","output":{"diarization":[{"speaker":"A","start":1,"end":2}]}})";
    fake_.answer_polls({first, done});
    EXPECT_EQ(text_of(run()), c.expected) << c.status;
    EXPECT_EQ(fake_.polls(), c.polls) << c.status;
  }
}

TEST_F(PyannoteDiarization, PollingStopsAfterSixHundredSeconds) {
  fake_.answer_polls({R"({"status":"running"})"});
  auto r = run();
  EXPECT_EQ(text_of(r), "failed to send transcription request: pyannote diarization polling timed out");
  // Polls at 0, 2, ..., 600 seconds: exactly 600 s still polls.
  EXPECT_EQ(fake_.polls(), 301u);
  EXPECT_EQ(time_.now.time_since_epoch(), 602s);
}

TEST_F(PyannoteDiarization, ResultsAndTheirRules) {
  struct Case {
    const char* what;
    std::string poll;
    std::string expected;
    std::vector<DiarizationSegment> segments;
  };
  const auto done = [](const std::string& output) { return R"({"status":"done","output":)" + output + "}"; };
  const std::string invalid = "failed to send transcription request: Invalid pyannote result";
  const Case cases[] = {
      {"label kept with its spaces", done(R"({"exclusiveDiarization":[{"speaker":" S 1 ","start":0,"end":1.5}]})"), "ok",
       {{" S 1 ", 0, 1500}}},
      {"exclusive list wins, even empty",
       done(R"({"exclusiveDiarization":[],"diarization":[{"speaker":"A","start":0,"end":1}]})"), "ok", {}},
      {"halves away from zero", done(R"({"diarization":[{"speaker":"A","start":0.0005,"end":2.0015}]})"), "ok",
       {{"A", 1, 2002}}},
      {"array form of a segment", done(R"({"diarization":[["B",1,2]]})"), "ok", {{"B", 1000, 2000}}},
      {"ends in the same millisecond", done(R"({"diarization":[{"speaker":"A","start":1.2,"end":1.2004}]})"), invalid, {}},
      {"negative start discards earlier good ones",
       done(R"({"diarization":[{"speaker":"A","start":0,"end":1},{"speaker":"B","start":-1,"end":2}]})"), invalid, {}},
      {"blank speaker", done(R"({"diarization":[{"speaker":" \t","start":0,"end":1}]})"), invalid, {}},
      {"end before start", done(R"({"diarization":[{"speaker":"A","start":2,"end":1}]})"), invalid, {}},
      {"too large", done(R"({"diarization":[{"speaker":"A","start":0,"end":1e17}]})"), invalid, {}},
      {"missing end", done(R"({"diarization":[{"speaker":"A","start":0}]})"),
       "failed to send transcription request: Invalid pyannote response", {}},
      {"empty output", done("{}"), invalid, {}},
      {"null output", done("null"), "failed to send transcription request: Missing pyannote result", {}},
      {"no output", R"({"status":"done"})", "failed to send transcription request: Missing pyannote result", {}},
      {"no status", R"({"output":{}})", "failed to send transcription request: Invalid pyannote response", {}},
  };
  for (const auto& c : cases) {
    fake_.answer_polls({c.poll});
    auto r = run();
    EXPECT_EQ(text_of(r), c.expected) << c.what;
    if (r.ok()) {
      EXPECT_EQ(*r, c.segments) << c.what;
    }
  }
}

TEST_F(PyannoteDiarization, JobIdsAndUploadAddresses) {
  struct Case {
    std::string job_start;
    std::string expected;  // the poll target, or the error
  };
  const Case cases[] = {
      {R"({"job_id":"j-1"})", "/v1/jobs/j-1"},
      {R"({"id":"j-2","status":"pending"})", "/v1/jobs/j-2"},
      {R"(["j-3"])", "/v1/jobs/j-3"},
      {R"({"jobId":"../media/input?x=1#y"})", "/v1/jobs/..%2Fmedia%2Finput%3Fx%3D1%23y"},
      {R"({"jobId":".."})", "/v1/jobs/%2E%2E"},
      {R"({"job_id":"a","id":"b"})", "failed to send transcription request: Invalid pyannote response"},
      {R"({"status":"x"})", "failed to send transcription request: Invalid pyannote response"},
  };
  for (const auto& c : cases) {
    fake_.server().clear_requests();
    fake_.answer_job_start(c.job_start);
    auto r = run();
    const auto seen = fake_.requests();
    EXPECT_EQ(r.ok() ? seen.back().target : r.error().text(), c.expected) << c.job_start;
  }

  fake_.answer_job_start(R"({"jobId":"job-1"})");
  fake_.server().clear_requests();
  fake_.upload_address("http://uploads.example.com/media-1");
  EXPECT_EQ(text_of(run()), "failed to send transcription request: pyannote upload address must be https://");
  EXPECT_EQ(fake_.requests().size(), 1u);  // nothing uploaded anywhere
}

TEST_F(PyannoteDiarization, RefusalsAndMissingKey) {
  const std::pair<const char*, int> refusals[] = {{"register", 401}, {"upload", 403}, {"start", 429}, {"poll", 500}};
  for (auto [step, status] : refusals) {
    test::FakePyannote fresh;
    fresh.status_of(step, status);
    Service service;
    service.base_address = fresh.base_url();
    service.clock = time_.clock();
    service.lookup = &no_keyring_;
    auto r = diarize(service, "pk", wav_, std::nullopt);
    EXPECT_EQ(text_of(r), "transcription api returned " + std::to_string(status) + ": pyannote rejected the BYOK request")
        << step;
  }

  fake_.server().clear_requests();
  EXPECT_EQ(text_of(run(3, "")),
            "failed to send transcription request: PYANNOTE_API_KEY is not configured for BYOK");
  EXPECT_EQ(text_of(run(3, "pk-1\r\nX: y")),
            "failed to send transcription request: PYANNOTE_API_KEY contains control characters");
  EXPECT_EQ(fake_.requests().size(), 0u);

  std::string closed;
  {
    test::FakeServer gone;
    closed = gone.base_url();
  }
  Service service;
  service.base_address = closed;
  service.clock = time_.clock();
  EXPECT_EQ(text_of(diarize(service, "pk", wav_, std::nullopt)),
            "failed to send transcription request: pyannote request failed");
  // An upload that cannot connect reports the client's text, never the upload address.
  fake_.upload_address(closed + "/upload/secret-media-path");
  auto upload_failed = run();
  ASSERT_FALSE(upload_failed.ok());
  EXPECT_EQ(upload_failed.error().kind, TranscriberError::Kind::SendRequest);
  EXPECT_EQ(upload_failed.error().text().find("secret-media-path"), std::string::npos);
  EXPECT_EQ(upload_failed.error().text().find(closed), std::string::npos);
}

TEST_F(PyannoteDiarization, AnOversizedAnswerAtAnyStepIsInvalidAndNeverReadWhole) {
  const std::pair<const char*, const char*> steps[] = {
      {"POST", "/v1/media/input"}, {"PUT", "/upload/.*"}, {"POST", "/v1/diarize"}, {"GET", "/v1/jobs/.*"}};
  for (const auto& [method, path] : steps) {
    SCOPED_TRACE(path);
    test::FakePyannote fresh;
    std::shared_ptr<std::atomic<std::uint64_t>> sent;
    fresh.server().route(method, path, [&](const test::ReceivedRequest&, httplib::Response& res) {
      sent = test::reply_streamed(res, std::uint64_t{1} << 30);
    });
    Service service;
    service.base_address = fresh.base_url();
    service.clock = time_.clock();
    service.lookup = &no_keyring_;
    EXPECT_EQ(text_of(diarize(service, "pk", wav_, std::nullopt)),
              "failed to send transcription request: Invalid pyannote response");
    ASSERT_TRUE(sent);
    EXPECT_LT(sent->load(), std::uint64_t{64} << 20);
  }
}

TEST(PyannoteService, AddressFromEnvironment) {
  platform::Environment env;
  EXPECT_EQ(Service::from_environment(env).value().base_address, "https://api.pyannote.ai");
  env.set("VIDUZA_DAZO_PYANNOTE_BASE_URL", "http://127.0.0.1:7000");
  EXPECT_EQ(Service::from_environment(env).value().base_address, "http://127.0.0.1:7000");
  env.set("VIDUZA_DAZO_PYANNOTE_BASE_URL", "http://pyannote.example.com");
  EXPECT_FALSE(Service::from_environment(env).ok());
}

}  // namespace
}  // namespace vd::adapters::byok_diarization
