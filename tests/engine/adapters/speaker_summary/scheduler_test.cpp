// Person-summary regeneration against a loopback product cloud, on real files: the cloud
// generator's answers, units and the per-update request limit, the content-keyed cache, rate
// limits shared through daily-limit.json, and a pass interrupted by a change of its inputs.

#include "adapters/speaker_summary/scheduler.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "adapters/account_auth/account_auth.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "support/clock.hpp"
#include "support/fake_cloud.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::speaker_summary {
namespace {

namespace fs = std::filesystem;
namespace core = usecase::speaker_summary;
using test::ScriptedReply;

constexpr std::uint64_t kHourMs = 3600000;
constexpr std::uint64_t kDayMs = 86400000;
// An answer far over any limit, streamed so that only what the client reads is ever made.
constexpr std::uint64_t kHugeAnswer = std::uint64_t{1} << 30;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// One utterance of a saved conversation.
struct Line {
  std::string speaker;
  std::string text;
};

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(account_auth::kApiBaseOverrideVariable, cloud_.api_base().c_str(), 1);
    cloud_api::set_session_lookup([this](std::string_view, std::string_view) -> Result<std::string, platform::secrets::SecretError> {
      if (!signed_in_) return fail(platform::secrets::SecretError{platform::secrets::SecretError::Kind::NotFound, "none"});
      return std::string("session-tok");
    });
    speaker("alice");
    ASSERT_TRUE(configure(roots(), true));
  }
  void TearDown() override {
    ::unsetenv(account_auth::kApiBaseOverrideVariable);
    cloud_api::set_session_lookup(nullptr);
  }

  Roots roots() const { return {dir_.path() / "text", dir_.path() / "audio", "en"}; }
  void speaker(const std::string& id) { put(roots().audio_root / "speakers" / (id + ".wav"), "RIFF"); }

  // A saved conversation started at `start_ms` whose utterances are one second apart.
  void conversation(const std::string& run_id, std::uint64_t start_ms, const std::vector<Line>& lines) {
    const fs::path run = roots().storage_root / "runs" / run_id;
    put(run / "metadata.json", R"({"mode":"mixed","title":"Meeting )" + run_id + R"(","started_at_unix_ms":)" +
                                   std::to_string(start_ms) +
                                   R"(,"recording_duration_ms":60000,"source_settings":[],"source_outcomes":[]})");
    std::string jsonl;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::uint64_t at = start_ms + i * 1000;
      jsonl += json::Value(json::Object{{"source", json::Value("microphone")},
                                        {"speaker_id", json::Value(lines[i].speaker)},
                                        {"start_ms", json::Value(at)},
                                        {"end_ms", json::Value(at + 900)},
                                        {"text", json::Value(lines[i].text)}})
                   .to_compact() +
               "\n";
    }
    put(run / "transcript.jsonl", jsonl);
  }
  void edit_transcript(const std::string& run_id) {
    const fs::path file = roots().storage_root / "runs" / run_id / "transcript.jsonl";
    std::string text = slurp(file);
    if (const auto at = text.find("budget"); at != std::string::npos) text.replace(at, 6, "BUDGET");
    put(file, text);
  }

  std::size_t generations() const { return cloud_.requests_of("speaker-summary").size(); }
  std::uint64_t daily_deadline() const {
    auto d = read_cooldown(daily_limit_path(roots().storage_root));
    EXPECT_TRUE(d);
    return d ? *d : 0;
  }
  State updated(const std::string& id = "alice", bool force = true) {
    auto state = update(roots(), id, force);
    EXPECT_TRUE(state) << (state ? "" : state.error().text());
    return state ? *state : State{};
  }

  test::TempDir dir_;
  test::FakeCloud cloud_;
  bool signed_in_ = true;
};

TEST_F(Scheduler, PublishesOnceAndSendsNothingForUnchangedInputs) {
  conversation("r1", 1000, {{"alice", "the budget is due friday"}, {"bob", "ok"}, {"alice", "I will send it"}});
  const std::uint64_t before = vd::test::wall_clock_ms();
  State first = updated();
  ASSERT_TRUE(first.summary);
  EXPECT_EQ(first.summary->items.size(), 1u);
  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_FALSE(first.stale);
  EXPECT_EQ(first.generation_policy, test::kPersonSummaryPolicy);
  ASSERT_EQ(first.evidence.size(), 2u);
  EXPECT_EQ(first.evidence[1].index, 2u);
  EXPECT_EQ(first.evidence[0].context.size(), 2u);  // itself and the next utterance
  EXPECT_GE(first.next_check_ms, before + 72 * kHourMs);
  EXPECT_EQ(generations(), 1u);  // both utterances fit one unit
  EXPECT_EQ(load(path(roots().storage_root, "alice")).value(), first);

  // What went out: the session's token, this process's request id, the language and policy,
  // and records whose context leaves the target itself out.
  const auto sent = cloud_.requests_of("speaker-summary").front();
  EXPECT_EQ(sent.header("Authorization"), "Bearer session-tok");
  auto body = json::parse(sent.body);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->find("request_id")->as_string()->starts_with("person-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(*body->find("language")->as_string(), "en");
  EXPECT_EQ(*body->find("policy")->as_string(), test::kPersonSummaryPolicy);
  auto input = json::parse(*body->find("input")->as_string());
  ASSERT_TRUE(input);
  EXPECT_EQ(input->find("evidence_ids")->to_compact(), "[0,1]");
  const json::Value& record = input->find("records")->as_array()->at(0);
  EXPECT_EQ(record.find("id")->to_compact(), "0");
  EXPECT_EQ(record.find("date_ms")->to_compact(), "1000");
  EXPECT_EQ(*record.find("target")->find("text")->as_string(), "the budget is due friday");
  EXPECT_EQ(record.find("context")->to_compact(), R"([{"name":"bob","speaker_id":"bob","text":"ok"}])");

  // Unchanged material and policy: no generation, the check moves 72 hours ahead again.
  State second = updated();
  EXPECT_EQ(generations(), 1u);
  EXPECT_EQ(second.summary, first.summary);
  EXPECT_EQ(second.generated_at_ms, first.generated_at_ms);
  EXPECT_GE(second.next_check_ms, first.next_check_ms);

  // Without force a speaker that is not due is left alone; with force a changed conversation
  // is generated again.
  edit_transcript("r1");
  EXPECT_EQ(updated("alice", false), second);
  EXPECT_EQ(generations(), 1u);
  State third = updated();
  EXPECT_EQ(generations(), 2u);
  EXPECT_NE(third.fingerprint, second.fingerprint);
}

TEST_F(Scheduler, SpeakerWithoutUtterancesGetsAnEmptySummary) {
  conversation("r1", 1000, {{"bob", "hello"}});
  State s = updated();
  ASSERT_TRUE(s.summary);
  EXPECT_TRUE(s.summary->items.empty());
  EXPECT_FALSE(s.stale);
  EXPECT_EQ(generations(), 0u);
}

TEST_F(Scheduler, SevenUnitsFinishOverTwoUpdates) {
  // One unit per conversation.
  for (int i = 0; i < 7; ++i) {
    conversation("r" + std::to_string(i), 1000 + i * kDayMs, {{"alice", "topic " + std::to_string(i)}});
  }
  const std::uint64_t before = vd::test::wall_clock_ms();
  State first = updated();
  EXPECT_EQ(generations(), 5u);
  EXPECT_EQ(first.summary, std::nullopt);
  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_TRUE(first.stale);
  EXPECT_GE(first.next_check_ms, before + 60000);
  EXPECT_LE(first.next_check_ms, vd::test::wall_clock_ms() + 60000);

  // The five finished units come from the cache: two more units and one reduction are sent.
  State second = updated();
  EXPECT_EQ(generations(), 8u);
  ASSERT_TRUE(second.summary);
  EXPECT_FALSE(second.stale);
  auto last = json::parse(*json::parse(cloud_.requests_of("speaker-summary").back().body)->find("input")->as_string());
  EXPECT_EQ(last->find("records")->as_array()->size(), 7u);  // one claim per unit
  EXPECT_TRUE(last->find("records")->as_array()->at(0).find("claim"));

  // After publishing, the cache keeps exactly the entries this generation used.
  auto cache = json::parse(slurp(cache_path(roots().storage_root, "alice")));
  ASSERT_TRUE(cache && cache->as_object());
  EXPECT_EQ(cache->as_object()->size(), 8u);
}

TEST_F(Scheduler, UnitsFollowConversationsBlocksAndTheInputBudget) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::size_t requests;  // units, plus one reduction when there are several
  };
  std::vector<Line> long_conversation(300, Line{"alice", "yes"});
  // Large utterances with short replies between them, so that each record is about 30000
  // characters with its context.
  const auto large = [](std::size_t n) {
    std::vector<Line> lines;
    for (std::size_t i = 0; i < n; ++i) {
      lines.push_back({"alice", std::string(30000, 'w')});
      lines.push_back({"bob", "right"});
    }
    return lines;
  };
  const Case cases[] = {
      {"300 positions make two blocks", long_conversation, 3},
      {"four 30000-character records need two units", large(4), 3},
      {"three fit one unit", large(3), 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = generations();
    fs::remove_all(roots().storage_root / "runs");
    conversation("c" + std::to_string(n++), 1000, c.lines);
    State s = updated();
    EXPECT_TRUE(s.summary);
    EXPECT_EQ(generations() - before, c.requests);
  }

  // One record larger than a whole unit can hold is refused without any request.
  const std::size_t before = generations();
  fs::remove_all(roots().storage_root / "runs");
  conversation("huge", 1000, {{"alice", std::string(100000, 'w')}});
  State s = updated();
  EXPECT_EQ(s.error, "person_summary_input_too_large");
  EXPECT_TRUE(s.stale);
  EXPECT_EQ(generations(), before);
}

TEST_F(Scheduler, DailyLimitStopsEverySpeakerUntilMidnight) {
  speaker("bob");
  conversation("r1", 1000, {{"alice", "hello"}, {"bob", "hi"}});
  cloud_.script("speaker-summary", {429, R"({"limit_scope":"daily"})"});
  const std::uint64_t before = vd::test::wall_clock_ms();
  ASSERT_TRUE(tick(roots()));
  const std::uint64_t after = vd::test::wall_clock_ms();
  // Both were due; the first got the daily limit and the second was not tried.
  EXPECT_EQ(generations(), 1u);
  const std::uint64_t deadline = daily_deadline();
  EXPECT_TRUE(deadline == before - before % kDayMs + kDayMs || deadline == after - after % kDayMs + kDayMs);
  State alice = load(path(roots().storage_root, "alice")).value();
  EXPECT_EQ(alice.error, "person_summary_rate_limited");
  EXPECT_TRUE(alice.stale);
  EXPECT_EQ(alice.next_check_ms, deadline);
  EXPECT_EQ(load(path(roots().storage_root, "bob")).value(), State{});

  // Force does not pass the daily limit, nor does a later tick.
  State forced = updated("bob");
  EXPECT_EQ(forced, State{});
  ASSERT_TRUE(tick(roots()));
  EXPECT_EQ(generations(), 1u);
}

TEST_F(Scheduler, TemporaryRateLimitWaitsAtLeastOneSecond) {
  conversation("r1", 1000, {{"alice", "hello"}});
  cloud_.script("speaker-summary", {429, R"({"error":"slow down"})", "0"});
  const std::uint64_t before = vd::test::wall_clock_ms();
  State s = updated();
  const std::uint64_t after = vd::test::wall_clock_ms();
  EXPECT_EQ(s.error, "person_summary_rate_limited");
  EXPECT_GE(s.next_check_ms, before + 1000);
  EXPECT_LE(s.next_check_ms, after + 1000);
  EXPECT_EQ(daily_deadline(), s.next_check_ms);
}

TEST_F(Scheduler, RateLimitDeadlines) {
  const std::uint64_t now = 1700000000123;
  const std::uint64_t midnight = now - now % kDayMs + kDayMs;
  struct Case {
    const char* body;
    std::optional<std::uint64_t> retry_after;
    core::Error expected;
  };
  const Case cases[] = {
      {R"({"limit_scope":"daily"})", std::nullopt, core::Error::daily_limit(midnight)},
      {R"({"limit_scope":"daily"})", 0, core::Error::daily_limit(midnight)},
      {R"({"limit_scope":"daily"})", 30, core::Error::daily_limit(now + 30000)},
      {R"({"limit_scope":"user"})", std::nullopt, core::Error::retry_later("person_summary_rate_limited", now + 60000)},
      {"not json", 0, core::Error::retry_later("person_summary_rate_limited", now + 1000)},
      {"", 7, core::Error::retry_later("person_summary_rate_limited", now + 7000)},
      {"", UINT64_MAX, core::Error::retry_later("person_summary_rate_limited", UINT64_MAX)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(rate_limit_error(c.body, c.retry_after, now), c.expected);
  }
  EXPECT_EQ(retry_after_seconds(std::string("\t12 ")), 12u);
  EXPECT_EQ(retry_after_seconds(std::string("12s")), std::nullopt);
  EXPECT_EQ(retry_after_seconds(std::string("-1")), std::nullopt);
  EXPECT_EQ(retry_after_seconds(std::string("1\x80")), std::nullopt);
  EXPECT_EQ(retry_after_seconds(std::string("99999999999999999999")), std::nullopt);
  EXPECT_EQ(retry_after_seconds(std::nullopt), std::nullopt);
}

TEST_F(Scheduler, GenerationAnswersMapToErrors) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    bool retry_later;
    std::uint64_t streamed = 0;  // an answer of this many bytes in place of `body`
  };
  const Case cases[] = {
      {401, "", "person_summary_login_required", false},
      {403, "", "person_summary_access_or_budget_denied", false},
      {409, "", "person_summary_result_unknown", true},
      {502, "", "person_summary_result_unknown", true},
      {503, "", "person_summary_result_unknown", true},
      {504, "", "person_summary_result_unknown", true},
      {413, "", "person_summary_input_too_large", false},
      {500, "", "person_summary_unavailable", false},
      {404, "", "person_summary_unavailable", false},
      {200, "not json", "person_summary_invalid_output", false},
      {200, R"({"result":{"items":"x"}})", "person_summary_invalid_data", false},
      {200, R"({"nothing":1})", "person_summary_invalid_data", false},
      {200, R"({"result":{"items":[{"section":"about","text":"x","evidence_ids":[9]}]}})",
       "person_summary_invalid_output", false},
      {200, "", "person_summary_invalid_output", false, kHugeAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    CloudGenerator generator("ja");
    cloud_.script("speaker-summary", {c.status, c.body, {}, {}, c.streamed});
    const std::uint64_t before = vd::test::wall_clock_ms();
    auto r = core::generate_part(json::Array{json::Value(json::Object{})}, {0}, generator);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.code);
    EXPECT_EQ(r.error().kind == core::Error::Kind::RetryLater, c.retry_later);
    if (c.retry_later) {
      EXPECT_GE(r.error().until_ms, before + 900000);
    }
  }
  EXPECT_LT(cloud_.streamed_bytes_sent(), kHugeAnswer / 8);
  // A pass that fails this way is retried after 72 hours, or after 15 minutes when the outcome
  // is unknown.
  conversation("r1", 1000, {{"alice", "hello"}});
  cloud_.script("speaker-summary", {403, ""});
  const std::uint64_t before = vd::test::wall_clock_ms();
  State denied = updated();
  EXPECT_EQ(denied.error, "person_summary_access_or_budget_denied");
  EXPECT_GE(denied.next_check_ms, before + 72 * kHourMs);
  cloud_.script("speaker-summary", {502, ""});
  State unknown = updated();
  EXPECT_EQ(unknown.error, "person_summary_result_unknown");
  EXPECT_LE(unknown.next_check_ms, vd::test::wall_clock_ms() + 900000);
  EXPECT_EQ(daily_deadline(), 0u);
}

TEST_F(Scheduler, PolicyIsFetchedOnceAndChecked) {
  CloudGenerator generator("en");
  ASSERT_EQ(generator.policy().value(), test::kPersonSummaryPolicy);
  ASSERT_TRUE(generator.policy());
  EXPECT_EQ(cloud_.requests_of("speaker-summary-policy").size(), 1u);
  EXPECT_EQ(cloud_.requests_of("speaker-summary-policy")[0].header("Authorization"), "Bearer session-tok");

  struct Case {
    ScriptedReply reply;
    std::string code;
  };
  const Case cases[] = {
      {{200, R"({"policy":")" + std::string(63, 'a') + "\"}"}, "person_summary_policy_unavailable"},
      {{200, R"({"policy":")" + std::string(64, 'g') + "\"}"}, "person_summary_policy_unavailable"},
      {{200, R"({"other":1})"}, "person_summary_policy_unavailable"},
      {{200, "not json"}, "person_summary_result_unknown"},
      {{404, ""}, "person_summary_policy_unavailable"},
      {{503, ""}, "person_summary_result_unknown"},
      {{200, "", {}, {}, kHugeAnswer}, "person_summary_result_unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    cloud_.script("speaker-summary-policy", c.reply);
    EXPECT_EQ(CloudGenerator("en").policy().error().text(), c.code);
  }
  EXPECT_LT(cloud_.streamed_bytes_sent(), kHugeAnswer / 8);
  cloud_.script("speaker-summary-policy", {200, R"({"policy":")" + std::string(64, 'F') + "\"}"});
  EXPECT_EQ(CloudGenerator("en").policy().value(), std::string(64, 'F'));

  signed_in_ = false;
  EXPECT_EQ(CloudGenerator("en").policy().error().text(), "person_summary_login_required");
  // The failure is recorded and the summary does not go stale silently.
  conversation("r1", 1000, {{"alice", "hello"}});
  EXPECT_EQ(updated().error, "person_summary_login_required");
}

TEST_F(Scheduler, ChangedConversationDuringThePassDoesNotPublish) {
  for (int i = 0; i < 2; ++i) conversation("r" + std::to_string(i), 1000 + i * kDayMs, {{"alice", "the budget"}});
  cloud_.on_person_summary([this] { edit_transcript("r1"); });
  const std::uint64_t before = vd::test::wall_clock_ms();
  State s = updated();
  EXPECT_EQ(s.summary, std::nullopt);
  EXPECT_EQ(s.error, "person_summary_source_changed");
  EXPECT_TRUE(s.stale);
  EXPECT_GE(s.next_check_ms, before + 60000);
  EXPECT_LE(s.next_check_ms, vd::test::wall_clock_ms() + 60000);
  // The units done so far stay cached for the next pass.
  auto cache = json::parse(slurp(cache_path(roots().storage_root, "alice")));
  ASSERT_TRUE(cache && cache->as_object());
  EXPECT_EQ(cache->as_object()->size(), 3u);
}

TEST_F(Scheduler, OptOutDuringThePassPausesWithoutPublishing) {
  for (int i = 0; i < 2; ++i) conversation("r" + std::to_string(i), 1000 + i * kDayMs, {{"alice", "hello"}});
  cloud_.on_person_summary([this] { ASSERT_TRUE(configure(roots(), false)); });
  State s = updated();
  EXPECT_EQ(generations(), 1u);  // the opt-in is read again before the next request
  EXPECT_EQ(s.summary, std::nullopt);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_TRUE(s.stale);
  EXPECT_LE(s.next_check_ms, vd::test::wall_clock_ms());

  // Off: tick and update send nothing and change nothing.
  cloud_.on_person_summary(nullptr);
  ASSERT_TRUE(tick(roots()));
  EXPECT_EQ(updated(), s);
  EXPECT_EQ(generations(), 1u);
  // On again: the speaker is due at once.
  ASSERT_TRUE(configure(roots(), true));
  ASSERT_TRUE(tick(roots()));
  EXPECT_TRUE(load(path(roots().storage_root, "alice")).value().summary);
}

TEST_F(Scheduler, ReadReportsUpdatingAndStaleness) {
  conversation("r1", 1000, {{"alice", "the budget"}});
  State published = updated();
  auto shown = read(roots(), "alice");
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->updating);
  EXPECT_FALSE(shown->stale);
  EXPECT_TRUE(shown->enabled);

  // Another holder of the person's lock: an update is running.
  fs::path lock_path = path(roots().storage_root, "alice");
  lock_path.replace_extension("lock");
  auto held = FileLock::open(lock_path);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->try_exclusive().value(), FileLock::Attempt::Locked);
  EXPECT_TRUE(read(roots(), "alice")->updating);
  EXPECT_EQ(update(roots(), "alice", true).error().text(), "person_summary_busy");
  held->unlock();

  // An edited conversation makes the stored summary stale; nothing is saved by reading.
  edit_transcript("r1");
  shown = read(roots(), "alice");
  EXPECT_TRUE(shown->stale);
  EXPECT_EQ(shown->summary, published.summary);
  EXPECT_FALSE(load(path(roots().storage_root, "alice")).value().stale);

  // A conversation that cannot be read is reported through the state.
  put(roots().storage_root / "runs" / "r1" / "transcript.jsonl", "{\"broken\n");
  shown = read(roots(), "alice");
  EXPECT_TRUE(shown->stale);
  EXPECT_EQ(shown->error, "person_summary_read_failed");
  EXPECT_EQ(read(roots(), "nobody").error().text(), "person_summary_speaker_not_found");
}

TEST_F(Scheduler, CorruptCacheIsReportedNotOverwritten) {
  conversation("r1", 1000, {{"alice", "hello"}});
  put(cache_path(roots().storage_root, "alice"), "{\"k\":[{\"section\":1}]}");
  State s = updated();
  EXPECT_EQ(s.error, "person_summary_invalid_data");
  EXPECT_EQ(generations(), 0u);
  EXPECT_EQ(slurp(cache_path(roots().storage_root, "alice")), "{\"k\":[{\"section\":1}]}");
}

}  // namespace
}  // namespace vd::adapters::speaker_summary
