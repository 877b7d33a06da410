// `speaker summary` against a loopback fake of the product cloud, signed in through a private
// keyring: publishing a person summary from saved conversations, two engine processes working
// on the same profile at once, and the daily limit the cloud can impose.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "adapters/application_identity/application_identity.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "support/clock.hpp"
#include "support/eventually.hpp"
#include "support/fake_cloud.hpp"
#include "support/files.hpp"
#include "support/keyring_session.hpp"
#include "support/wav_bytes.hpp"

namespace vd::e2e {
namespace {

namespace fs = std::filesystem;
namespace identity = adapters::application_identity;

constexpr std::uint64_t kCheckIntervalMs = 72ull * 3600 * 1000;
constexpr std::uint64_t kLeaseMs = 15ull * 60 * 1000;
constexpr std::uint64_t kDayMs = 86400000;
constexpr std::uint64_t kRunA = 1741912200000;
constexpr std::uint64_t kRunB = 1742000000000;

std::uint64_t next_utc_midnight(std::uint64_t ms) { return ms - ms % kDayMs + kDayMs; }

class SpeakerSummaryE2e : public Engine {
 protected:
  // One engine process on its own thread, so the test can act while it waits on the cloud.
  class Background : public BackgroundRun {
   public:
    Background(SpeakerSummaryE2e& test, std::vector<std::string> args)
        : BackgroundRun([&test, args] { return test.summary(args); }) {}
  };


  void SetUp() override {
    keyring_ = test::KeyringSession::start();
    ASSERT_NE(keyring_, nullptr);
    ASSERT_TRUE(keyring_->store(session_service(), std::string(identity::kSessionAccount), "tok"));
    std::ofstream(config()) << "VIDUZA_DAZO_STORAGE_ROOT=" << storage().string() << "\n";

    // The voice library holds samples of alice and bob (the audio root defaults to the storage root).
    const auto wav = test::make_wav(std::vector<std::int16_t>(8000, 0), 8000);
    for (const char* id : {"alice", "bob"})
      put(storage() / "speakers" / (std::string(id) + ".wav"), std::string(wav.begin(), wav.end()));

    // Two saved conversations: alice speaks twice in the first (bob between), once in the second.
    put(storage() / "runs" / "run-a" / "metadata.json",
        R"({"title":"Planning","started_at_unix_ms":)" + std::to_string(kRunA) + "}\n");
    put(storage() / "runs" / "run-a" / "transcript.jsonl",
        line("alice", kRunA, "we ship on friday") + line("bob", kRunA + 4000, "the tests are green") +
            line("alice", kRunA + 8000, "then I will write the release notes"));
    put(storage() / "runs" / "run-b" / "metadata.json",
        R"({"title":"Retro","started_at_unix_ms":)" + std::to_string(kRunB) + "}\n");
    put(storage() / "runs" / "run-b" / "transcript.jsonl", line("alice", kRunB, "the release went well"));
  }

  // One line of a final transcript: a microphone utterance of three seconds.
  static std::string line(const char* speaker, std::uint64_t start, const char* text) {
    return R"({"source":"microphone","speaker_id":")" + std::string(speaker) + R"(","start_ms":)" +
           std::to_string(start) + R"(,"end_ms":)" + std::to_string(start + 3000) + R"(,"text":")" + text + "\"}\n";
  }

  static void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  std::string session_service() const { return identity::session_service(identity::kIdentity, cloud_.api_base()); }
  fs::path storage() const { return home() / "s"; }
  fs::path config() const { return home() / "engine.env"; }
  fs::path summaries() const { return storage() / "speaker-summaries"; }

  SubprocessResult summary(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", config().string(), "speaker", "summary"});
    return run(
        args,
        {"DBUS_SESSION_BUS_ADDRESS=" + keyring_->bus_address(), "VIDUZA_DAZO_CLOUD_API_BASE=" + cloud_.api_base()},
        std::chrono::seconds(180));
  }

  // The JSON answer of a command that succeeded.
  static json::Value answer(const SubprocessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.stdout_data << r.stderr_data;
    auto parsed = json::parse(r.stdout_data);
    EXPECT_TRUE(parsed.ok()) << r.stdout_data << r.stderr_data;
    return parsed.ok() ? *parsed : json::Value();
  }

  // The message of a command that failed with the JSON error form.
  static std::string failure(const SubprocessResult& r) {
    EXPECT_EQ(r.exit_code, 1) << r.stdout_data << r.stderr_data;
    auto parsed = json::parse(r.stdout_data);
    const json::Value* error = parsed.ok() ? parsed->find("error") : nullptr;
    if (!error || !error->find("code") || !error->find("message")) {
      ADD_FAILURE() << "no JSON error: " << r.stdout_data << r.stderr_data;
      return "";
    }
    EXPECT_EQ(at(*error, "code"), R"("person_summary_failed")");
    return error->find("message")->as_string() ? *error->find("message")->as_string() : "";
  }

  // One member as compact JSON, so that a mismatch prints readably.
  static std::string at(const json::Value& value, const char* key) {
    const json::Value* member = value.find(key);
    return member ? member->to_compact() : std::string("<missing>");
  }
  static std::uint64_t u64(const json::Value& state, const char* key) {
    const json::Value* v = state.find(key);
    return v && v->as_u64() ? *v->as_u64() : 0;
  }
  static std::size_t items(const json::Value& state) {
    const json::Value* s = state.find("summary");
    const json::Value* list = s ? s->find("items") : nullptr;
    return list && list->as_array() ? list->as_array()->size() : 0;
  }

  std::size_t generations() const { return cloud_.requests_of("speaker-summary").size(); }

  std::unique_ptr<test::KeyringSession> keyring_;
  test::FakeCloud cloud_;
};

TEST_F(SpeakerSummaryE2e, UpdatePublishesASummaryAndLeavesAnUnchangedOneAlone) {
  EXPECT_EQ(summary({"enable"}).stdout_data, "{\"enabled\":true}\n");

  const std::uint64_t before = vd::test::wall_clock_ms();
  const json::Value published = answer(summary({"update", "alice"}));
  const std::uint64_t after = vd::test::wall_clock_ms();
  EXPECT_GE(items(published), 1u) << published.to_compact();
  EXPECT_EQ(at(published, "error"), "null");
  EXPECT_EQ(at(published, "stale"), "false");
  EXPECT_EQ(at(published, "updating"), "false");
  EXPECT_EQ(at(published, "generation_policy"), json::Value(test::kPersonSummaryPolicy).to_compact());
  const json::Value* evidence = published.find("evidence");
  ASSERT_TRUE(evidence && evidence->as_array()) << published.to_compact();
  EXPECT_EQ(evidence->as_array()->size(), 3u);  // alice's three utterances, bob's none
  EXPECT_GE(u64(published, "generated_at_ms"), before);
  EXPECT_LE(u64(published, "generated_at_ms"), after);
  EXPECT_GE(u64(published, "next_check_ms"), before + kCheckIntervalMs);
  EXPECT_LE(u64(published, "next_check_ms"), after + kCheckIntervalMs);
  EXPECT_TRUE(fs::exists(summaries() / (sha256_hex("alice") + ".json")));

  // One request per conversation, then one that merges the two partial summaries; each with
  // the session's token, the default language and the policy the cloud named.
  const auto sent = cloud_.requests_of("speaker-summary");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(cloud_.requests_of("speaker-summary-policy").size(), 1u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    auto body = json::parse(r.body);
    ASSERT_TRUE(body.ok()) << r.body;
    EXPECT_EQ(at(*body, "language"), R"("ja")");
    EXPECT_EQ(at(*body, "policy"), json::Value(test::kPersonSummaryPolicy).to_compact());
  }
  auto first_body = json::parse(sent[0].body);
  const json::Value* input = first_body.ok() ? first_body->find("input") : nullptr;
  ASSERT_TRUE(input && input->as_string()) << sent[0].body;
  const std::string& first_input = *input->as_string();
  EXPECT_NE(first_input.find("we ship on friday"), std::string::npos) << first_input;
  EXPECT_NE(first_input.find("the tests are green"), std::string::npos) << "bob's line as context";
  EXPECT_EQ(first_input.find("the release went well"), std::string::npos) << "the second conversation is its own unit";

  const json::Value shown = answer(summary({"show", "alice"}));
  EXPECT_EQ(at(shown, "summary"), at(published, "summary"));
  EXPECT_EQ(at(shown, "updating"), "false");
  EXPECT_EQ(at(shown, "stale"), "false");
  EXPECT_EQ(at(shown, "enabled"), "true");

  // Nothing changed: a forced update asks the cloud for nothing and keeps the summary.
  const json::Value again = answer(summary({"update", "alice"}));
  EXPECT_EQ(generations(), 3u);
  EXPECT_EQ(at(again, "summary"), at(published, "summary"));
  EXPECT_EQ(u64(again, "generated_at_ms"), u64(published, "generated_at_ms"));
  EXPECT_EQ(at(again, "error"), "null");
  EXPECT_GE(u64(again, "next_check_ms"), u64(published, "next_check_ms"));

  // A new utterance of alice makes the stored summary stale until the next update.
  put(storage() / "runs" / "run-b" / "transcript.jsonl",
      line("alice", kRunB, "the release went well") + line("alice", kRunB + 5000, "next time we start earlier"));
  const json::Value changed = answer(summary({"show", "alice"}));
  EXPECT_EQ(at(changed, "stale"), "true");
  EXPECT_EQ(at(changed, "summary"), at(published, "summary"));
}

TEST_F(SpeakerSummaryE2e, ARunningUpdateHoldsOffOtherProcesses) {
  ASSERT_TRUE(summary({"enable"}).succeeded());
  cloud_.close_gate();
  const std::uint64_t before = vd::test::wall_clock_ms();
  Background first(*this, {"update", "alice"});
  // Destroyed before `first` joins: a failing assertion never leaves the process held.
  const struct Reopen {
    test::FakeCloud& cloud;
    ~Reopen() { cloud.open_gate(); }
  } reopen{cloud_};
  ASSERT_TRUE(
      test::eventually([&] { return cloud_.waiting_at_gate() == 1 || first.done(); }, std::chrono::seconds(120)));
  ASSERT_FALSE(first.done()) << first.result().stdout_data << first.result().stderr_data;
  const std::uint64_t started = vd::test::wall_clock_ms();

  // A second update fails at once; show sees the update running and its lease.
  EXPECT_EQ(failure(summary({"update", "alice"})), "person_summary_busy");
  const json::Value during = answer(summary({"show", "alice"}));
  EXPECT_EQ(at(during, "updating"), "true");
  EXPECT_EQ(at(during, "summary"), "null");
  EXPECT_GE(u64(during, "next_check_ms"), before + kLeaseMs);
  EXPECT_LE(u64(during, "next_check_ms"), started + kLeaseMs);

  // The periodic pass meets the busy profile and lets it be (bob is due but is not updated).
  EXPECT_EQ(summary({"tick"}).stdout_data, "{\"ok\":true}\n");
  EXPECT_EQ(generations(), 1u);
  EXPECT_FALSE(fs::exists(summaries() / (sha256_hex("bob") + ".json")));
  EXPECT_FALSE(first.done());

  cloud_.open_gate();
  ASSERT_TRUE(test::eventually([&] { return first.done(); }, std::chrono::seconds(120)));
  const json::Value published = answer(first.result());
  EXPECT_GE(items(published), 1u) << published.to_compact();
  EXPECT_EQ(at(published, "error"), "null");

  const json::Value after = answer(summary({"show", "alice"}));
  EXPECT_EQ(at(after, "updating"), "false");
  EXPECT_EQ(at(after, "summary"), at(published, "summary"));
}

TEST_F(SpeakerSummaryE2e, ADailyLimitStopsRequestsUntilItsDeadline) {
  ASSERT_TRUE(summary({"enable"}).succeeded());
  cloud_.script("speaker-summary", {.status = 429, .body = R"({"limit_scope":"daily"})"});
  const std::uint64_t before = vd::test::wall_clock_ms();
  const json::Value limited = answer(summary({"update", "alice"}));
  const std::uint64_t after = vd::test::wall_clock_ms();
  EXPECT_EQ(at(limited, "error"), R"("person_summary_rate_limited")");
  EXPECT_EQ(at(limited, "stale"), "true");
  EXPECT_EQ(at(limited, "summary"), "null");
  EXPECT_EQ(generations(), 1u);

  auto deadline_text = read_file(summaries() / "daily-limit.json");
  ASSERT_TRUE(deadline_text.ok());
  const std::uint64_t deadline = std::stoull(*deadline_text);
  EXPECT_EQ(*deadline_text, std::to_string(deadline)) << "plain digits, no newline";
  EXPECT_TRUE(deadline == next_utc_midnight(before) || deadline == next_utc_midnight(after)) << deadline;
  EXPECT_EQ(u64(limited, "next_check_ms"), deadline);

  // bob has never been summarized, so he is due; neither the pass nor a forced update sends
  // anything before the deadline.
  EXPECT_EQ(summary({"tick"}).stdout_data, "{\"ok\":true}\n");
  const json::Value forced = answer(summary({"update", "alice"}));
  EXPECT_EQ(at(forced, "error"), R"("person_summary_rate_limited")");
  EXPECT_EQ(generations(), 1u);
  EXPECT_FALSE(fs::exists(summaries() / (sha256_hex("bob") + ".json")));

  // Once the deadline lies in the past, the next pass updates the due speaker; alice waits
  // for her own next check.
  ASSERT_TRUE(vd::test::write_file(summaries() / "daily-limit.json", std::to_string(before - 1000), kPrivateFileMode));
  EXPECT_EQ(summary({"tick"}).stdout_data, "{\"ok\":true}\n");
  const json::Value bob = answer(summary({"show", "bob"}));
  EXPECT_EQ(items(bob), 1u) << bob.to_compact();
  EXPECT_EQ(at(answer(summary({"show", "alice"})), "error"), R"("person_summary_rate_limited")");
  EXPECT_EQ(generations(), 2u);
}

TEST_F(SpeakerSummaryE2e, NothingIsSentWithoutTheOptInOrASession) {
  // Off by default: the pass and a forced update answer without touching the cloud.
  EXPECT_EQ(summary({"tick"}).stdout_data, "{\"ok\":true}\n");
  const json::Value off = answer(summary({"update", "alice"}));
  EXPECT_EQ(at(off, "enabled"), "false");
  EXPECT_EQ(at(off, "summary"), "null");
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_FALSE(fs::exists(summaries() / (sha256_hex("alice") + ".json")));

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"update"}, "speaker ID is required"},
      {{"update", "carol"}, "person_summary_speaker_not_found"},
      {{"show", "Alice"}, "person_summary_speaker_not_found"},  // ids compare exactly
  };
  for (const auto& c : cases) EXPECT_EQ(failure(summary(c.args)), c.message) << c.args.front();

  // Signed out: the update ends normally with the failure recorded in the state.
  ASSERT_TRUE(summary({"enable"}).succeeded());
  ASSERT_TRUE(keyring_->remove(session_service(), std::string(identity::kSessionAccount)));
  const json::Value signed_out = answer(summary({"update", "alice"}));
  EXPECT_EQ(at(signed_out, "error"), R"("person_summary_login_required")");
  EXPECT_EQ(at(signed_out, "stale"), "true");
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace vd::e2e
