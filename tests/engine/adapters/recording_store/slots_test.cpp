#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "adapters/recording_store/values.hpp"
#include "common/files.hpp"
#include "store_fixture.hpp"

namespace vd::adapters::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kNow = 1'700'000'000'000ULL;
constexpr std::uint64_t kLater = kNow + 21'600'000ULL;

// A running recording_slot_holder with pipes to its stdin and stdout.
class Holder {
 public:
  Holder(const fs::path& root, const std::string& run_id) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string r = root.string();
      ::execl(VD_SLOT_HOLDER, VD_SLOT_HOLDER, r.c_str(), run_id.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Holder() {
    close_stdin();
    ::close(stdout_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  void go() { EXPECT_EQ(::write(stdin_, "go\n", 3), 3); }
  std::string result_line() {
    std::string line;
    char c;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void kill9() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

class SlotsTest : public StoreTest {
 protected:
  void SetUp() override {
    SqliteRecordingStore s = open_store();
    ASSERT_OK(s.begin_session("s1", 1));
    for (int i = 0; i < 3; ++i) ASSERT_OK(s.persist_finalized_chunk(chunk("c" + std::to_string(i), i * 60000, (i + 1) * 60000)));
  }
  std::vector<std::pair<std::int64_t, std::string>> slot_rows(SqliteRecordingStore& s) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    auto rows = s.connection().fetch_all("SELECT slot_id, owner_run_id FROM transcription_slots ORDER BY slot_id");
    for (const auto& row : *rows) {
      out.emplace_back(*row.get_i64(0), *row.get_text(1));
    }
    return out;
  }
  std::int64_t lease_count(SqliteRecordingStore& s, const std::string& run) {
    return *s.connection()
                .fetch_one("SELECT count(*) FROM recording_chunk_leases WHERE owner_run_id = ?1",
                           sqlite::Arguments{}.add(run))
                ->get_i64(0);
  }
  std::string file_text(const fs::path& p) { return *read_file(p); }
};

TEST_F(SlotsTest, FirstAcquireCreatesTheLockFileAndRow) {
  SqliteRecordingStore s = open_store();
  ASSERT_OK(s.acquire_transcription_slot("run-a", kNow, kLater));
  const fs::path lock = root() / "transcription.lock";
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file_text(lock), "run-a");
  EXPECT_EQ(slot_rows(s), (std::vector<std::pair<std::int64_t, std::string>>{{1, "run-a"}}));

  ASSERT_OK(s.acquire_transcription_slot("run-a", kNow, kLater));  // same run: nothing new
  EXPECT_EQ(slot_rows(s).size(), 1u);
  auto other = s.acquire_transcription_slot("run-b", kNow, kLater);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().text(), "another retroactive transcription is active: owner_run_id=run-a");

  ASSERT_OK(s.lease_chunks("run-a", mic(), 0, 180000, kLater));
  ASSERT_OK(s.release_transcription_slot("run-b"));  // not held: no change
  EXPECT_EQ(slot_rows(s).size(), 1u);
  ASSERT_OK(s.release_transcription_slot("run-a"));
  EXPECT_TRUE(slot_rows(s).empty());
  EXPECT_EQ(lease_count(s, "run-a"), 0);
  EXPECT_EQ(file_text(lock), "run-a");  // content stays after release
  ASSERT_OK(s.reap_abandoned_transcriptions(kNow));
  EXPECT_FALSE(s.held_slot().has_value());
}

TEST_F(SlotsTest, FourProcessesRaceForThreeSlotsAndAKilledHolderFreesItsSlot) {
  std::vector<std::unique_ptr<Holder>> holders;
  for (int i = 0; i < 4; ++i) holders.push_back(std::make_unique<Holder>(root(), "run-" + std::to_string(i)));
  for (auto& h : holders) h->go();
  std::vector<std::string> results;
  for (auto& h : holders) results.push_back(h->result_line());

  std::vector<std::string> slots;
  int refused = -1;
  for (int i = 0; i < 4; ++i) {
    if (results[i].rfind("ok ", 0) == 0) {
      slots.push_back(results[i].substr(3));
    } else {
      EXPECT_EQ(refused, -1) << "more than one refusal";
      refused = i;
      EXPECT_EQ(results[i],
                "another retroactive transcription is active: owner_run_id=all 3 transcription slots are occupied");
    }
  }
  ASSERT_NE(refused, -1);
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<std::string>{"1", "2", "3"}));

  // Kill one holder outright: its row stays, its lock is gone, and the next acquire reclaims it
  // although the row's expiry lies in the future.
  const int victim = refused == 0 ? 1 : 0;
  holders[victim]->kill9();
  SqliteRecordingStore s = open_store();
  ASSERT_OK(s.connection().execute("INSERT INTO recording_chunk_leases VALUES ('c0', ?1, ?2)",
                                   sqlite::Arguments{}.add("run-" + std::to_string(victim)).add(std::int64_t{9})));
  EXPECT_EQ(slot_rows(s).size(), 3u);
  ASSERT_OK(s.acquire_transcription_slot("run-new", kNow, kLater));
  EXPECT_EQ(lease_count(s, "run-" + std::to_string(victim)), 0);
  auto rows = slot_rows(s);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.second == "run-new"; }));

  // The live holders still exclude a fourth run.
  SqliteRecordingStore other = open_store();
  auto refusedAgain = other.acquire_transcription_slot("run-late", kNow, kLater);
  ASSERT_FALSE(refusedAgain.ok());
  EXPECT_EQ(refusedAgain.error().message, "all 3 transcription slots are occupied");
}

TEST_F(SlotsTest, InconsistentSlotIsSkippedWhileUnexpiredAndReclaimedAfter) {
  SqliteRecordingStore s = open_store();
  // Slot 1: a row naming another owner than its lock file, expiring at kLater.
  std::ofstream(root() / "transcription.lock") << "someone-else";
  ASSERT_OK(s.connection().execute("INSERT INTO transcription_slots VALUES (1, 'ghost', 1, ?1)",
                                   sqlite::Arguments{}.add(static_cast<std::int64_t>(kLater))));
  ASSERT_OK(s.connection().execute("INSERT INTO recording_chunk_leases VALUES ('c1', 'ghost', 1)"));

  // Another slot is free, so the run gets it instead of a refusal.
  ASSERT_OK(s.acquire_transcription_slot("run-a", kNow, kLater));
  EXPECT_EQ(s.held_slot()->second, 2);
  ASSERT_OK(s.release_transcription_slot("run-a"));

  // With slots 2 and 3 held by others, the ghost's unexpired row refuses with its owner.
  SqliteRecordingStore b = open_store();
  SqliteRecordingStore c = open_store();
  ASSERT_OK(b.acquire_transcription_slot("run-b", kNow, kLater));
  ASSERT_OK(c.acquire_transcription_slot("run-c", kNow, kLater));
  auto refused = s.acquire_transcription_slot("run-a", kNow, kLater);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "another retroactive transcription is active: owner_run_id=ghost");

  // At the expiry (equal counts as passed) the ghost row and its leases are reclaimed.
  ASSERT_OK(s.acquire_transcription_slot("run-a", kLater, kLater + 1));
  EXPECT_EQ(s.held_slot()->second, 1);
  EXPECT_EQ(lease_count(s, "ghost"), 0);
  EXPECT_EQ(file_text(root() / "transcription.lock"), "run-a");
}

TEST_F(SlotsTest, DroppedStoreLeavesAnAbandonedSlotThatReapingFrees) {
  {
    SqliteRecordingStore s = open_store();
    ASSERT_OK(s.acquire_transcription_slot("run-a", kNow, kLater));
    ASSERT_OK(s.lease_chunks("run-a", mic(), 0, 60000, kLater));
  }
  SqliteRecordingStore s = open_store();
  EXPECT_EQ(slot_rows(s).size(), 1u);
  ASSERT_OK(s.reap_abandoned_transcriptions(kNow));
  EXPECT_TRUE(slot_rows(s).empty());
  EXPECT_EQ(lease_count(s, "run-a"), 0);
}

TEST_F(SlotsTest, OutOfRangeTimesAreRefusedBeforeAnyRow) {
  SqliteRecordingStore s = open_store();
  auto r = s.acquire_transcription_slot("run-a", kNow, 1ULL << 63);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "recording index query failed: value does not fit SQLite INTEGER: 9223372036854775808");
  EXPECT_TRUE(slot_rows(s).empty());
  EXPECT_FALSE(s.held_slot().has_value());
}

TEST_F(SlotsTest, LeasesCoverTheRangeAndRefuseChunksNoLongerFinalized) {
  SqliteRecordingStore s = open_store();
  auto none = s.lease_chunks("run-a", app("com.example"), 0, 180000, kLater);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());

  auto leased = s.lease_chunks("run-a", mic(), 30000, 130000, kLater);
  ASSERT_OK(leased);
  ASSERT_EQ(leased->size(), 3u);
  EXPECT_EQ((*leased)[0].chunk_id, "c0");
  ASSERT_OK(s.lease_chunks("run-a", mic(), 0, 60000, kNow));  // again: one row, new expiry
  auto exp = s.connection().fetch_all(
      "SELECT chunk_id, expires_at_unix_ms FROM recording_chunk_leases WHERE owner_run_id='run-a' ORDER BY chunk_id");
  ASSERT_EQ(exp->size(), 3u);
  EXPECT_EQ(*(*exp)[0].get_i64(1), static_cast<std::int64_t>(kNow));
  EXPECT_EQ(*(*exp)[1].get_i64(1), static_cast<std::int64_t>(kLater));

  // Compacted after listing: returned with its silence count and no bytes.
  ASSERT_OK(s.connection().execute("UPDATE recording_chunks SET silence_samples = 480 WHERE chunk_id = 'c1'"));
  auto compacted = s.lease_chunks("run-b", mic(), 60000, 120000, kLater);
  ASSERT_OK(compacted);
  ASSERT_EQ(compacted->size(), 1u);
  EXPECT_EQ((*compacted)[0].silence_samples, std::optional<std::uint64_t>(480));
  EXPECT_EQ((*compacted)[0].byte_length, 0u);

  ASSERT_OK(s.connection().execute("UPDATE recording_chunks SET state = 'deleting' WHERE chunk_id = 'c2'"));
  ASSERT_OK(s.release_chunk_leases("run-a"));
  // The list is read before the state check, so a chunk in "deleting" is simply not listed;
  // a chunk that changes between listing and leasing is refused (checked through the trigger).
  ASSERT_OK(s.connection().execute_batch(
      "CREATE TEMP TRIGGER mark AFTER INSERT ON recording_chunk_leases WHEN NEW.chunk_id = 'c0' BEGIN "
      "UPDATE recording_chunks SET state = 'deleting' WHERE chunk_id = 'c1'; END;"));
  auto refused = s.lease_chunks("run-a", mic(), 0, 120000, kLater);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "recording chunk is no longer finalized and cannot be leased: chunk_id=c1");
  EXPECT_EQ(lease_count(s, "run-a"), 0);
  EXPECT_EQ(*s.connection().fetch_one("SELECT state FROM recording_chunks WHERE chunk_id='c1'")->get_text(0),
            "finalized");  // rolled back with the leases
}

}  // namespace
}  // namespace vd::adapters::testing
