#include "adapters/cloud_audio_journal/cloud_audio_journal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/files.hpp"
#include "common/hash.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::cloud_audio_journal {
namespace {

namespace fs = std::filesystem;
using domain::CloudAsrMode;

const std::vector<std::uint8_t> kWav = {'R', 'I', 'F', 'F', 1, 2, 3, 4};

std::string slurp(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : std::string("<missing>");
}

void put(const fs::path& p, const std::string& text) { ASSERT_TRUE(vd::test::write_file(p, text)); }

bool is_unavailable(const ports::TranscriberError& e) { return e.text() == "asr_unavailable"; }

TEST(RecoveryScope, WithoutDirectoryNothingIsBegun) {
  auto r = RecoveryAttempt::begin(std::nullopt, kWav, CloudAsrMode::Quality);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(RecoveryScope, FirstAttemptWritesScopeAndLaterAttemptsRejoinIt) {
  test::TempDir tmp;
  const fs::path dir = tmp / "state" / "capture-000001";
  auto first = RecoveryAttempt::begin(dir, kWav, CloudAsrMode::Quality);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  const RecoveryAttempt& a = **first;
  EXPECT_EQ(a.scope_id, "capture-" + a.attempt_id);
  EXPECT_TRUE(a.attempt_id.starts_with("attempt-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(a.capture_sha256, sha256_hex(std::string(kWav.begin(), kWav.end())));
  EXPECT_FALSE(a.previous_request_id);

  const std::string file = slurp(dir / kScopeFile);
  EXPECT_EQ(file, R"({"scope_id":")" + a.scope_id + R"(","attempt_id":")" + a.attempt_id +
                      R"(","capture_sha256":")" + a.capture_sha256 + R"("})");

  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto second = RecoveryAttempt::begin(dir, kWav, CloudAsrMode::Quality);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->scope_id, a.scope_id);
  EXPECT_EQ((*second)->capture_sha256, a.capture_sha256);
  EXPECT_NE((*second)->attempt_id, a.attempt_id);
  EXPECT_EQ(slurp(dir / kScopeFile), file) << "a rejoined scope is not rewritten";
}

TEST(RecoveryScope, LiteModeIsWrittenAndMustMatch) {
  test::TempDir tmp;
  auto lite = RecoveryAttempt::begin(tmp.path(), kWav, CloudAsrMode::LiteJa);
  ASSERT_TRUE(lite);
  EXPECT_TRUE(slurp(tmp / kScopeFile).starts_with(R"({"cloud_asr_mode":"lite_ja","scope_id":)"));

  auto switched = RecoveryAttempt::begin(tmp.path(), kWav, CloudAsrMode::Quality);
  ASSERT_FALSE(switched);
  EXPECT_TRUE(is_unavailable(switched.error()));

  std::vector<std::uint8_t> changed = kWav;
  changed.back() ^= 1;
  auto other_audio = RecoveryAttempt::begin(tmp.path(), changed, CloudAsrMode::LiteJa);
  ASSERT_FALSE(other_audio);
  EXPECT_TRUE(is_unavailable(other_audio.error()));
}

TEST(RecoveryScope, BrokenScopeFileFails) {
  test::TempDir tmp;
  for (const std::string& text : {std::string("{"), std::string(R"({"scope_id":"s","attempt_id":"a"})"),
                                  std::string(R"({"scope_id":"s","scope_id":"t","attempt_id":"a","capture_sha256":"c"})")}) {
    put(tmp / kScopeFile, text);
    auto r = RecoveryAttempt::begin(tmp.path(), kWav, CloudAsrMode::Quality);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(is_unavailable(r.error()));
  }
}

TEST(RecoveryScope, PreviousRequestIsTheLowestNumberedJournal) {
  test::TempDir tmp;
  put(tmp / "a.json", R"({"request_id":"audio-1-30","phase":"finished","next_attempt_unix_ms":0})");
  put(tmp / "b.json", R"({"request_id":"audio-1-7","phase":"waiting","next_attempt_unix_ms":5})");
  put(tmp / "c.json", R"({"request_id":"audio-x","phase":"finished","next_attempt_unix_ms":0})");
  put(tmp / "d.json", "not json");
  put(tmp / "e.txt", R"({"request_id":"audio-1-1","phase":"finished","next_attempt_unix_ms":0})");
  auto r = RecoveryAttempt::begin(tmp.path(), kWav, CloudAsrMode::Quality);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->previous_request_id, std::optional<std::string>("audio-1-7"));
  EXPECT_NE(slurp(tmp / kScopeFile).find(R"("previous_request_id":"audio-1-7")"), std::string::npos);
}

TEST(RecoveryScope, RequestOrderKey) {
  constexpr unsigned __int128 kLast = ~static_cast<unsigned __int128>(0);
  struct Case {
    const char* id;
    unsigned __int128 key;
  };
  const Case cases[] = {
      {"audio-1-7", 7},          {"audio-1-+7-3", 7},     {"audio-12-170000000000000000000-0",
                                                            static_cast<unsigned __int128>(17) * 10000000000000000000ULL},
      {"audio-x", kLast},        {"audio-1-", kLast},     {"audio-1-+", kLast},
      {"audio-1-7a", kLast},     {"audio", kLast},        {"audio-1-999999999999999999999999999999999999999", kLast},
  };
  for (const auto& c : cases) EXPECT_TRUE(request_order_key(c.id) == c.key) << c.id;
}

TEST(RequestJournal, FreshJournalIsSavedWaiting) {
  test::TempDir tmp;
  const fs::path dir = tmp / "new";
  auto j = Journal::open(dir, "k1", "r2");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->state(), (State{"r2", "waiting", 0}));
  EXPECT_EQ(slurp(dir / "k1.json"), "{\"request_id\":\"r2\",\"phase\":\"waiting\",\"next_attempt_unix_ms\":0}\n");
  EXPECT_TRUE(fs::exists(dir / "k1.lock"));
}

TEST(RequestJournal, OnlyAWaitingStateIsResumed) {
  struct Case {
    std::string stored;
    State expected;
  };
  const Case cases[] = {
      {R"({"request_id":"r1","phase":"waiting","next_attempt_unix_ms":1700000000000,"extra":1})",
       {"r1", "waiting", 1700000000000}},
      {R"({"request_id":"r1","phase":"finished","next_attempt_unix_ms":0})", {"r2", "waiting", 0}},
      {R"({"request_id":"r1","phase":"submitted","next_attempt_unix_ms":0})", {"r2", "waiting", 0}},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    put(tmp / "k.json", c.stored);
    auto j = Journal::open(tmp.path(), "k", "r2");
    ASSERT_TRUE(j) << c.stored;
    EXPECT_EQ(j->state(), c.expected) << c.stored;
    EXPECT_EQ(slurp(tmp / "k.json"), json::to_compact(c.expected) + "\n");
  }
}

TEST(RequestJournal, UnreadableStateFails) {
  for (const std::string& stored : {std::string(R"({"request_id":"r1","phase":"waiting"})"), std::string("[")}) {
    test::TempDir tmp;
    put(tmp / "k.json", stored);
    auto j = Journal::open(tmp.path(), "k", "r2");
    ASSERT_FALSE(j) << stored;
    EXPECT_TRUE(is_unavailable(j.error()));
  }
}

TEST(RequestJournal, UpdateSavesAndFailureKeepsValuesInMemory) {
  test::TempDir tmp;
  auto j = Journal::open(tmp.path(), "k", "r");
  ASSERT_TRUE(j);
  ASSERT_TRUE(j->update("submitted", 0));
  EXPECT_EQ(slurp(tmp / "k.json"), "{\"request_id\":\"r\",\"phase\":\"submitted\",\"next_attempt_unix_ms\":0}\n");

  // A folder in the journal's place makes the rename fail.
  fs::remove(tmp / "k.json");
  fs::create_directory(tmp / "k.json");
  fs::create_directory(tmp / "k.json" / "x");
  auto r = j->update("finished", 9);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_unavailable(r.error()));
  EXPECT_EQ(j->state(), (State{"r", "finished", 9}));
}

TEST(RequestJournal, SecondOpenerWaitsUntilTheFirstIsDropped) {
  test::TempDir tmp;
  auto first = std::make_optional(Journal::open(tmp.path(), "k", "r1"));
  ASSERT_TRUE(*first);
  ASSERT_TRUE((*first)->update("waiting", 77));
  std::atomic<bool> opened{false};
  std::optional<State> seen;
  std::thread second([&] {
    auto j = Journal::open(tmp.path(), "k", "r2");
    if (j) seen = j->state();
    opened = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(opened.load());
  first.reset();
  second.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (State{"r1", "waiting", 77}));
}

}  // namespace
}  // namespace vd::adapters::cloud_audio_journal
