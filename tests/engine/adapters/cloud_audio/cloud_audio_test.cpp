#include "adapters/cloud_audio/cloud_audio.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/time.hpp"
#include "diagnostics/queueing.hpp"
#include "diagnostics/report.hpp"
#include "engine/adapters/performance/profile.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_cloud_clock.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

extern char** environ;

namespace vd::adapters::cloud_audio {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using test::FakeCloud;
using test::ScriptedReply;
using K = TranscriberError::Kind;

constexpr const char* kToken = "tok-123";
const std::string kRetryable = R"({"retryable":true,"phase":"not_submitted"})";
// An answer far over any limit, streamed so that only what the client reads is ever made.
constexpr std::uint64_t kHuge = std::uint64_t{1} << 30;

class CloudAudio : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = set_clock(&clock_); }
  void TearDown() override { set_clock(previous_); }

  Result<http::Response, TranscriberError> send(json::Object description,
                                                std::optional<fs::path> journal = std::nullopt,
                                                std::optional<RecoveryAttempt> recovery = std::nullopt) {
    return request(client_, cloud_.endpoint("asr"), kToken, wav_, std::move(description), journal, nullptr,
                   recovery);
  }

  static json::Object turn(bool lite = false) {
    json::Object d{{"context", json::Value("speech_turn")}, {"keywords", json::Value(json::Array{})}};
    if (lite) d["cloud_asr_mode"] = json::Value("lite_ja");
    return d;
  }

  static json::Value decoded_input(const test::ReceivedRequest& r) {
    auto raw = base64_decode(r.header("x-audio-input"));
    EXPECT_TRUE(raw);
    auto v = json::parse(raw ? *raw : std::string());
    return v ? *v : json::Value();
  }

  static std::string request_id_of(const test::ReceivedRequest& admission) {
    auto body = json::parse(admission.body);
    const json::Value* id = body ? body->find("request_id") : nullptr;
    return id && id->as_string() ? *id->as_string() : std::string();
  }

  // The one journal file in `dir` (the scope file aside).
  static std::optional<cloud_audio_journal::State> journal_in(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().extension() != ".json" || e.path().filename() == cloud_audio_journal::kScopeFile) continue;
      auto text = read_file(e.path());
      if (!text) continue;
      if (auto s = json::from_text<cloud_audio_journal::State>(*text)) return *s;
    }
    return std::nullopt;
  }

  test::FakeCloudClock clock_;
  Clock* previous_ = nullptr;
  FakeCloud cloud_;
  http::Client client_;
  std::vector<std::uint8_t> wav_ = test::make_wav(std::vector<std::int16_t>(16001, 7), 16000);
};

TEST_F(CloudAudio, AudioFactsRoundUpAndRejectUnreadableAudio) {
  auto facts = audio_facts(wav_);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->audio_ms, 1001u);
  EXPECT_EQ(facts->audio_bytes, wav_.size());
  EXPECT_EQ(audio_facts(test::make_wav(std::vector<std::int16_t>(4800, 0), 24000, 2))->audio_ms, 100u);

  auto zero_rate = test::make_wav({1, 2}, 0);
  EXPECT_EQ(audio_facts(zero_rate).error(), TranscriberError::of(K::InvalidInput));
  auto r = request(client_, cloud_.endpoint("asr"), kToken, zero_rate, turn(), std::nullopt, nullptr, std::nullopt);
  EXPECT_EQ(r.error(), TranscriberError::of(K::InvalidInput));
  EXPECT_EQ(cloud_.requests().size(), 0u);
}

TEST_F(CloudAudio, RetryDelayReadsRetryAfter) {
  struct Case {
    int status;
    std::optional<std::string> header;
    bool capacity;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {429, "0", false, 1},        {429, "7", false, 7},     {429, "+7", false, 7},
      {429, "61", false, 60},      {429, "-1", false, 5},    {429, "Wed, 21 Oct 2015 07:28:00 GMT", false, 5},
      {429, std::nullopt, false, 5}, {429, "99999999999999999999999", false, 5}, {429, "7\x01", false, 5},
      {503, "7", false, std::nullopt}, {503, "7", true, 7},  {200, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    http::Response r;
    r.status = c.status;
    if (c.header) r.headers.push_back({"Retry-After", *c.header});
    EXPECT_EQ(retry_delay(r, c.capacity), c.seconds) << c.status << " " << c.header.value_or("-");
  }
}

TEST_F(CloudAudio, ClassifyByStatusAndBody) {
  struct Case {
    int status;
    std::string body;
    K kind;
  };
  const Case cases[] = {
      {400, "", K::InvalidInput},
      {413, "", K::InvalidInput},
      {401, "", K::LoginRequired},
      {403, "", K::AccessDenied},
      {409, R"({"status":"running"})", K::ResultUnknown},
      {409, R"({"status":"succeeded","code":"asr_request_conflict"})", K::ResultUnknown},
      {409, R"({"code":"asr_request_conflict"})", K::InvalidInput},
      {409, R"({"code":7})", K::AlreadyRequested},
      {409, "", K::AlreadyRequested},
      {429, "", K::RateLimited},
      {502, R"({"code":"asr_provider_rejected"})", K::ProviderRejected},
      {502, "not json", K::ResultUnknown},
      {500, "", K::Unavailable},
      {404, "", K::Unavailable},
      {301, "", K::Unavailable},
  };
  for (const auto& c : cases) {
    http::Response r;
    r.status = c.status;
    r.body = c.body;
    EXPECT_EQ(classify(r).kind, c.kind) << c.status << " " << c.body;
  }
}

TEST_F(CloudAudio, AdmissionThenSubmissionWithTheProtocolHeaders) {
  auto r = send(turn());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, R"({"text":"hello"})");

  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& admission = requests[0];
  EXPECT_EQ(admission.path, "/api/asr/admission");
  EXPECT_EQ(admission.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(admission.header("Content-Type"), "application/json");
  auto described = json::parse(admission.body);
  ASSERT_TRUE(described);
  EXPECT_EQ(described->to_compact(), admission.body) << "compact, keys in ascending order";
  EXPECT_EQ(described->find("audio_ms")->to_compact(), "1001");
  EXPECT_EQ(described->find("audio_bytes")->to_compact(), std::to_string(wav_.size()));
  EXPECT_EQ(*described->find("sha256")->as_string(),
            sha256_hex(std::string_view(reinterpret_cast<const char*>(wav_.data()), wav_.size())));
  EXPECT_EQ(*described->find("context")->as_string(), "speech_turn");
  EXPECT_TRUE(std::regex_match(request_id_of(admission),
                               std::regex("audio-" + std::to_string(::getpid()) + "-[0-9]+-[0-9]+")));

  const auto& submission = requests[1];
  EXPECT_EQ(submission.path, "/api/asr");
  EXPECT_EQ(submission.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(submission.header("Content-Type"), "audio/wav");
  EXPECT_EQ(submission.header("x-audio-reservation"), "res-1");
  EXPECT_EQ(decoded_input(submission).to_compact(), admission.body);
  EXPECT_EQ(submission.body, std::string(wav_.begin(), wav_.end()));

  // Identifiers differ from request to request.
  ASSERT_TRUE(send(turn()));
  EXPECT_NE(request_id_of(cloud_.requests_of("admission")[1]), request_id_of(admission));
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(CloudAudio, A429WaitsAndResumesTheSameRequestId) {
  for (const std::string route : {"admission", "submission"}) {
    SCOPED_TRACE(route);
    test::TempDir journal;
    FakeCloud cloud;
    http::Client client;  // ends before its server
    cloud.script(route, {429, kRetryable, "7"});
    std::optional<cloud_audio_journal::State> during_wait;
    clock_.on_sleep = [&](std::uint64_t) { during_wait = journal_in(journal.path()); };
    const std::uint64_t before_ms = clock_.unix_ns() / 1'000'000;
    auto r = request(client, cloud.endpoint("asr"), kToken, wav_, turn(), journal.path(), nullptr, std::nullopt);
    clock_.on_sleep = nullptr;
    ASSERT_TRUE(r) << r.error().text();

    const auto admissions = cloud.requests_of("admission");
    ASSERT_EQ(admissions.size(), 2u);
    EXPECT_EQ(request_id_of(admissions[0]), request_id_of(admissions[1]));
    const auto sleeps = clock_.sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_GE(sleeps.back(), 7000u);
    EXPECT_LT(sleeps.back(), 8000u);
    ASSERT_TRUE(during_wait);
    EXPECT_EQ(during_wait->phase, "waiting");
    EXPECT_EQ(during_wait->next_attempt_unix_ms, before_ms + 7000);
    EXPECT_EQ(journal_in(journal.path()),
              (cloud_audio_journal::State{request_id_of(admissions[0]), "finished", 0}));
  }
}

TEST_F(CloudAudio, AnswersThatEndWithoutWaiting) {
  struct Case {
    const char* name;
    bool lite;
    std::vector<ScriptedReply> admissions;
    std::vector<ScriptedReply> submissions;
    std::optional<K> error;  // none: success
    std::size_t waits;
  };
  const Case cases[] = {
      {"429 not retryable", false, {{429, R"({"retryable":false,"phase":"not_submitted"})", "1"}}, {}, K::RateLimited, 0},
      {"429 after submission", false, {{429, R"({"retryable":true,"phase":"submitted"})"}}, {}, K::RateLimited, 0},
      {"submission 429 not retryable", false, {}, {{429, R"({"retryable":false})"}}, K::RateLimited, 0},
      {"503 for a quality request", false, {{503, R"({"code":"asr_lite_capacity","reason":"capacity","retryable":true,"phase":"not_submitted"})"}}, {}, K::Unavailable, 0},
      {"503 lite capacity", true, {{503, R"({"code":"asr_lite_capacity","reason":"capacity","retryable":true,"phase":"not_submitted"})", "2"}}, {}, std::nullopt, 1},
      {"503 lite other", true, {{503, R"({"code":"busy","reason":"capacity","retryable":true,"phase":"not_submitted"})"}}, {}, K::Unavailable, 0},
      {"lite admitted as quality", true, {{200, R"({"reservation":"r"})"}}, {}, K::Unavailable, 0},
      {"no reservation", false, {{200, R"({"reservation":5})"}}, {}, K::Unavailable, 0},
      {"admission not json", false, {{200, "nope"}}, {}, K::Unavailable, 0},
      {"401 admission", false, {{401, ""}}, {}, K::LoginRequired, 0},
      {"409 running submission", false, {}, {{409, R"({"status":"running"})"}}, K::ResultUnknown, 0},
      {"502 rejected submission", false, {}, {{502, R"({"code":"asr_provider_rejected"})"}}, K::ProviderRejected, 0},
      {"admission too large", false, {{200, "", {}, {}, kHuge}}, {}, K::Unavailable, 0},
      {"submission too large", false, {}, {{200, "", {}, {}, kHuge}}, K::ResultUnknown, 0},
  };
  for (const auto& c : cases) {
    FakeCloud cloud;
    http::Client client;  // ends before its server
    for (const auto& a : c.admissions) cloud.script("admission", a);
    for (const auto& s : c.submissions) cloud.script("submission", s);
    const std::size_t waits_before = clock_.sleeps().size();
    auto r = request(client, cloud.endpoint("asr"), kToken, wav_, turn(c.lite), std::nullopt, nullptr, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, *c.error) << c.name << ": " << r.error().text();
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    }
    EXPECT_EQ(clock_.sleeps().size() - waits_before, c.waits) << c.name;
    EXPECT_LT(cloud.streamed_bytes_sent(), kHuge / 4) << c.name;
  }
}

TEST_F(CloudAudio, WaitsStopAt600SecondsAndTheNextRunResumes) {
  test::TempDir journal;
  cloud_.set_default("admission", {429, kRetryable, "60"});
  auto first = send(turn(), journal.path());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, K::RateLimited);
  const auto sleeps = clock_.sleeps();
  std::uint64_t slept = 0;
  for (auto s : sleeps) slept += s;
  EXPECT_LE(slept, 600'000u + 999u * sleeps.size());
  EXPECT_GE(sleeps.size(), 9u);
  const auto left = journal_in(journal.path());
  ASSERT_TRUE(left);
  EXPECT_EQ(left->phase, "waiting");
  EXPECT_EQ(left->next_attempt_unix_ms, clock_.unix_ns() / 1'000'000 + 60'000);

  // The next run of the same operation first waits until the planned time, with the same id.
  cloud_.set_default("admission", {200, R"({"reservation":"r2"})"});
  clock_.set_unix_ms(left->next_attempt_unix_ms - 20'000);
  const std::size_t before = clock_.sleeps().size();
  auto second = send(turn(), journal.path());
  ASSERT_TRUE(second) << second.error().text();
  const auto after = clock_.sleeps();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_GE(after.back(), 20'000u);
  EXPECT_LT(after.back(), 21'000u);
  const auto admissions = cloud_.requests_of("admission");
  EXPECT_EQ(request_id_of(admissions.back()), left->request_id);
  EXPECT_EQ(request_id_of(admissions.front()), left->request_id);
  EXPECT_EQ(journal_in(journal.path())->phase, "finished");
}

TEST_F(CloudAudio, SubmissionWithoutAnswerIsResultUnknownAndFinished) {
  test::TempDir journal;
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(500);
  http::Client impatient(options);
  cloud_.close_gate();
  auto r = request(impatient, cloud_.endpoint("asr"), kToken, wav_, turn(), journal.path(), nullptr, std::nullopt);
  cloud_.open_gate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::ResultUnknown);
  EXPECT_EQ(journal_in(journal.path())->phase, "finished");
}

TEST_F(CloudAudio, FiveParallelRequestsNeverExceedFourInFlight) {
  cloud_.close_gate();
  std::vector<std::optional<bool>> ok(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      http::Client own;
      ok[i] = request(own, cloud_.endpoint("asr"), kToken, wav_, turn(), std::nullopt, nullptr, std::nullopt).ok();
    });
  }
  ASSERT_TRUE(test::eventually([&] { return cloud_.waiting_at_gate() == 4; }));
  // Give the fifth every chance to slip through before looking.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(cloud_.waiting_at_gate(), 4u);
  EXPECT_EQ(slots_in_flight(), 4u);
  EXPECT_EQ(cloud_.requests_of("admission").size(), 4u);
  cloud_.open_gate();
  for (auto& t : threads) t.join();
  for (const auto& o : ok) EXPECT_EQ(o, std::optional<bool>(true));
  EXPECT_EQ(cloud_.max_concurrent_submissions(), 4u);
  EXPECT_EQ(cloud_.requests_of("admission").size(), 5u);
  EXPECT_EQ(slots_in_flight(), 0u);
}

TEST_F(CloudAudio, ATokenWithLineBreaksNeverReachesAHeader) {
  auto r = request(client_, cloud_.endpoint("asr"), "tok\r\nX-Evil: 1", wav_, turn(), std::nullopt, nullptr,
                   std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().find("tok"), std::string::npos);
  EXPECT_EQ(cloud_.requests().size(), 0u);
}

TEST_F(CloudAudio, FailuresThatAreNotOrdinaryAnswersAreReported) {
  static auto* profile = new performance::test::Profile(true, 3);
  diagnostics::set_root(profile->root());
  struct Case {
    std::string operation;
    ScriptedReply admission;
    std::optional<diagnostics::DiagnosticCode> reported;
  };
  const Case cases[] = {
      {"asr", {500, ""}, diagnostics::DiagnosticCode::CloudAsrFailed},
      {"diarization", {502, ""}, diagnostics::DiagnosticCode::CloudDiarizationFailed},
      {"asr", {401, ""}, std::nullopt},
      {"asr", {429, R"({"retryable":false})"}, std::nullopt},
      {"asr", {200, R"({"reservation":"r"})"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(diagnostics::diagnostics_dir(profile->root()));
    cloud_.script("admission", c.admission);
    auto r = request(client_, cloud_.endpoint(c.operation), kToken, wav_, turn(), std::nullopt, nullptr, std::nullopt);
    const auto events = diagnostics::load(profile->root()).events;
    if (!c.reported) {
      EXPECT_TRUE(events.empty()) << c.admission.status;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.admission.status;
    EXPECT_EQ(events[0].code, *c.reported);
    EXPECT_EQ(events[0].request_id, std::optional<std::string>(request_id_of(cloud_.requests_of("admission").back())));
  }
}

RecoveryAttempt attempt(domain::CloudAsrMode mode) {
  RecoveryAttempt a;
  a.cloud_asr_mode = mode;
  a.scope_id = "capture-attempt-1-2";
  a.attempt_id = "attempt-1-3";
  a.capture_sha256 = std::string(64, 'a');
  a.previous_request_id = "audio-1-2-0";
  return a;
}

TEST_F(CloudAudio, RecoveryProofSendsTheCaptureAndItsMembers) {
  const auto members = members_from_turns({{{0, 1000}, {1250, 2250}}, {{3000, 4000}}}, 16000, 16001 * 4);
  EXPECT_EQ(members, (std::vector<Member>{{{0, 16000}, {20000, 36000}}, {{48000, 64000}}}));
  EXPECT_EQ(members_from_turns({{{900, 2000}}}, 16000, 16001), (std::vector<Member>{{{14400, 16001}}}));

  cloud_.script("proof", {200, R"({"hashes":["h1","h2"]})"});
  auto hashes = prove_members_at(client_, cloud_.endpoint("asr"), kToken, wav_, members,
                                 attempt(domain::CloudAsrMode::Quality));
  ASSERT_TRUE(hashes) << hashes.error().text();
  EXPECT_EQ(*hashes, (std::vector<std::string>{"h1", "h2"}));

  const auto proof = cloud_.requests_of("proof").at(0);
  EXPECT_EQ(proof.path, "/api/asr/recovery-proof");
  EXPECT_EQ(proof.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(proof.header("Content-Type"), "audio/wav");
  EXPECT_EQ(proof.body, std::string(wav_.begin(), wav_.end()));
  EXPECT_EQ(*base64_decode(proof.header("x-audio-members")), "[[[0,16000],[20000,36000]],[[48000,64000]]]");
  const std::string sha = sha256_hex(std::string_view(reinterpret_cast<const char*>(wav_.data()), wav_.size()));
  EXPECT_EQ(decoded_input(proof).to_compact(),
            R"({"audio_bytes":)" + std::to_string(wav_.size()) +
                R"(,"audio_ms":1001,"context":"capture","keywords":[],"recovery":{"attempt_id":"attempt-1-3",)"
                R"("capture_sha256":")" + std::string(64, 'a') +
                R"(","previous_request_id":"audio-1-2-0","scope_id":"capture-attempt-1-2"},)"
                R"("request_id":"attempt-1-3","sha256":")" + sha + R"("})");

  cloud_.script("proof", {200, R"({"hashes":["h1"]})"});
  auto lite = prove_members_at(client_, cloud_.endpoint("asr"), kToken, wav_, {{{0, 1}}},
                               attempt(domain::CloudAsrMode::LiteJa));
  ASSERT_TRUE(lite);
  const json::Value lite_input = decoded_input(cloud_.requests_of("proof").at(1));
  EXPECT_EQ(*lite_input.find("language")->as_string(), "ja");
  EXPECT_EQ(*lite_input.find("cloud_asr_mode")->as_string(), "lite_ja");
  EXPECT_EQ(*lite_input.find("recovery")->find("cloud_asr_mode")->as_string(), "lite_ja");
  EXPECT_EQ(decoded_input(proof).find("language"), nullptr);
}

TEST_F(CloudAudio, RecoveryProofAnswersThatFail) {
  const std::vector<Member> two = {{{0, 1}}, {{2, 3}}};
  struct Case {
    ScriptedReply reply;
    K kind;
  };
  const Case cases[] = {
      {{200, R"({"hashes":["h1"]})"}, K::ResultUnknown},
      {{200, R"({"hashes":["h1","h2","h3"]})"}, K::ResultUnknown},
      {{200, R"({"hashes":["h1",2]})"}, K::ResultUnknown},
      {{200, "not json"}, K::ResultUnknown},
      {{200, "", {}, {}, kHuge}, K::ResultUnknown},
      {{409, R"({"status":"running"})"}, K::ResultUnknown},
      {{429, "", "1"}, K::RateLimited},
      {{503, ""}, K::Unavailable},
  };
  for (const auto& c : cases) {
    cloud_.script("proof", c.reply);
    auto r = prove_members_at(client_, cloud_.endpoint("asr"), kToken, wav_, two, attempt(domain::CloudAsrMode::Quality));
    ASSERT_FALSE(r) << c.reply.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.reply.body;
  }
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_LT(cloud_.streamed_bytes_sent(), kHuge / 4);
}

TEST_F(CloudAudio, JournalSurvivesAKilledProcessAndTheNextAttemptProvesAndResumes) {
  test::TempDir tmp;
  const fs::path state = tmp / "capture-000001";
  const fs::path wav_file = tmp / "capture.wav";
  ASSERT_TRUE(vd::test::write_file(wav_file, std::string(wav_.begin(), wav_.end())));
  cloud_.script("admission", {429, kRetryable, "60"});

  // The child waits 60 s after its first admission; it is killed during that wait.
  const std::string endpoint = cloud_.endpoint("asr");
  std::vector<std::string> args = {CLOUD_REQUEST_CHILD, endpoint, kToken, state.string(), wav_file.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  std::optional<cloud_audio_journal::State> waiting;
  const bool saw_wait = test::eventually([&] {
    waiting = journal_in(state);
    return waiting && waiting->next_attempt_unix_ms != 0;
  });
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(saw_wait);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(waiting->phase, "waiting");
  const std::string child_id = request_id_of(cloud_.requests_of("admission").at(0));
  EXPECT_EQ(waiting->request_id, child_id);

  // The next attempt rejoins the scope, proves the turn, then resumes the same request id
  // after waiting out the rest of the planned minute.
  clock_.set_unix_ms(vd::test::wall_clock_ms());
  auto recovery = RecoveryAttempt::begin(state, wav_, domain::CloudAsrMode::Quality);
  ASSERT_TRUE(recovery);
  ASSERT_TRUE(recovery->has_value());
  cloud_.script("proof", {200, R"({"hashes":["h1"]})"});
  ASSERT_TRUE(prove_members_at(client_, endpoint, kToken, wav_, members_from_turns({{{0, 1001}}}, 16000, 16001),
                               **recovery));
  auto r = send(turn(), state, **recovery);
  ASSERT_TRUE(r) << r.error().text();

  const auto all = cloud_.requests();
  ASSERT_EQ(all.size(), 4u);  // the child's admission, the proof, admission, submission
  EXPECT_EQ(all[1].path, "/api/asr/recovery-proof");
  EXPECT_EQ(request_id_of(all[2]), child_id);
  EXPECT_EQ(*decoded_input(all[3]).find("request_id")->as_string(), child_id);
  EXPECT_EQ(*decoded_input(all[3]).find("recovery")->find("attempt_id")->as_string(), (*recovery)->attempt_id);
  ASSERT_EQ(clock_.sleeps().size(), 1u);
  EXPECT_LE(clock_.sleeps()[0], 61'000u);
  EXPECT_GE(clock_.sleeps()[0], 30'000u);
  EXPECT_EQ(journal_in(state)->phase, "finished");
}

}  // namespace
}  // namespace vd::adapters::cloud_audio
