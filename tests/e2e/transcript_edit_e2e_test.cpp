// The `transcript` commands that change a saved run, run as the engine program in a temporary
// profile: export-summary, rename, delete and regenerate-summary, with a run that another
// process holds refused at once.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "platform/locks/runtime_locks.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRun = "20250314T093000_250+0900-4242-1";

using vd::e2e::slurp;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class TranscriptEdits : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    const auto init = run({"config", "initialize", "--root", profile().string()});
    ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
    ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", locks().c_str(), 1);
    put(data() / "speakers/names.json", R"({"speakers":{"spk_1":{"display_name":"田中 <PM>"}}})");
    put(run_dir() / "metadata.json", R"J({
      "title": "週次  定例\n会議 (第3回)",
      "started_at_unix_ms": 1741912200250,
      "recording_duration_ms": 3725000,
      "summary": "売上は+5%、次回は_来週_。\n詳細は<別紙>参照。",
      "outline": [{"start_ms": 0, "heading": "開始"}, {"start_ms": 3600000, "heading": "予算 & 計画"},
                  {"start_ms": 54000000, "heading": "振り返り [次回]"}],
      "summary_export_pending": true
    })J");
    std::string lines;
    const char* speakers[] = {"spk_1", "UNKNOWN_1", "guest-2", "", "spk_1"};
    for (int i = 0; i < 5; ++i) {
      lines += std::string("{\"source\":\"microphone\",\"speaker_id\":\"") + speakers[i] +
               "\",\"start_ms\":" + std::to_string(1741912200250 + i * 1000) +
               ",\"end_ms\":" + std::to_string(1741912201250 + i * 1000) + ",\"text\":\"t\"}\n";
    }
    put(run_dir() / "transcript.jsonl", lines);
    put(audio() / "runs" / kRun / "sources/microphone/audios/capture-000001.wav", "RIFF");
  }

  fs::path profile() const { return home() / "profile"; }
  fs::path data() const { return profile() / "data"; }
  fs::path audio() const { return profile() / "audio"; }
  fs::path locks() const { return home() / "locks"; }
  fs::path run_dir() const { return data() / "runs" / kRun; }

  vd::SubprocessResult transcript(std::vector<std::string> args) {
    args.insert(args.begin(), "transcript");
    args.push_back("--config");
    args.push_back((profile() / "settings.json").string());
    return run(std::move(args), {"TZ=America/New_York", "VIDUZA_DAZO_RUNTIME_LOCK_ROOT=" + locks().string()});
  }
};

// Another process holding the run lock shared, as a running transcription does.
class Holder {
 public:
  explicit Holder(const fs::path& root) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      auto lock = vd::platform::open_run_lock(root, kRun);
      char c = 1;
      if (!lock || !lock->lock_shared() || ::write(ready[1], &c, 1) != 1) ::_exit(1);
      ::close(release[1]);
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    held = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    release_ = release[1];
  }
  ~Holder() {
    ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held = false;

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST_F(TranscriptEdits, ExportSummaryPrintsThePathOfTheRewrittenFile) {
  const auto r = transcript({"export-summary", kRun});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(r.stdout_data, (run_dir() / "summary.md").string() + "\n");
  EXPECT_EQ(r.stderr_data, "");
  EXPECT_EQ(slurp(run_dir() / "summary.md"),
            slurp(fs::path(VD_SOURCE_DIR) / "tests/engine/adapters/conversation_library/golden/summary-ja.md"));
  auto metadata = vd::json::parse(slurp(run_dir() / "metadata.json"));
  ASSERT_TRUE(metadata.ok());
  EXPECT_EQ(*metadata->find("summary_export_pending"), vd::json::Value(false));
}

TEST_F(TranscriptEdits, RenamePrintsAndStoresTheTrimmedTitle) {
  const auto r = transcript({"rename", kRun, "  Quarterly plan  "});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(r.stdout_data, std::string("renamed transcript run ") + kRun + ": Quarterly plan\n");
  EXPECT_EQ(slurp(run_dir() / "summary.md").rfind("# Quarterly plan\n\n- 開始日時: 2025-03-14T09:30:00.25+09:00\n", 0),
            0u);
  const auto listed = transcript({"list"});
  EXPECT_NE(listed.stdout_data.find("\tQuarterly plan\n"), std::string::npos) << listed.stdout_data;

  // The title is stored as given; the terminal gets no raw escape sequence or line break.
  const auto escaped = transcript({"rename", kRun, "red \x1b[31mtext\nnext"});
  ASSERT_EQ(escaped.exit_code, 0) << escaped.stderr_data;
  EXPECT_EQ(escaped.stdout_data, std::string("renamed transcript run ") + kRun + ": red \uFFFD[31mtext next\n");
  EXPECT_NE(slurp(run_dir() / "metadata.json").find(R"("display_title": "red \u001b[31mtext\nnext")"), std::string::npos)
      << slurp(run_dir() / "metadata.json");
  EXPECT_EQ(slurp(run_dir() / "summary.md").rfind("# red &#27;\\[31mtext next\n\n", 0), 0u);

  const auto blank = transcript({"rename", kRun, " \t "});
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_EQ(blank.stdout_data, "");
  EXPECT_EQ(blank.stderr_data, "transcript rename failed: transcript title must not be empty\n");
}

TEST_F(TranscriptEdits, DeleteRemovesTextAndAudio) {
  const auto r = transcript({"delete", kRun});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(r.stdout_data, std::string("deleted transcript run: ") + kRun + "\n");
  EXPECT_FALSE(fs::exists(run_dir()));
  EXPECT_FALSE(fs::exists(audio() / "runs" / kRun));
  EXPECT_TRUE(fs::is_empty(data() / ".deleted-runs"));

  const auto again = transcript({"delete", kRun});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.stdout_data, "");
  EXPECT_EQ(again.stderr_data, std::string("transcript delete failed: transcription run was not found: ") + kRun + "\n");
}

TEST_F(TranscriptEdits, ABusyRunIsRefusedAtOnce) {
  Holder transcription(data());
  ASSERT_TRUE(transcription.held);
  const std::string active = std::string("transcription run is active: ") + kRun + "\n";
  EXPECT_EQ(transcript({"delete", kRun}).stderr_data, "transcript delete failed: " + active);
  EXPECT_EQ(transcript({"rename", kRun, "x"}).stderr_data, "transcript rename failed: " + active);
  EXPECT_EQ(transcript({"export-summary", kRun}).stderr_data, "transcript summary export failed: " + active);
  const auto regenerate = transcript({"regenerate-summary", kRun});
  EXPECT_EQ(regenerate.exit_code, 1);
  EXPECT_EQ(regenerate.stderr_data, "This transcript is being modified. Try again when it finishes.\n");
  EXPECT_TRUE(fs::exists(run_dir() / "transcript.jsonl"));
  EXPECT_FALSE(fs::exists(run_dir() / "summary.md"));
}

TEST_F(TranscriptEdits, RegenerateSummaryRecordsAFailedGeneration) {
  const auto r = transcript({"regenerate-summary", kRun});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_data, "");
  ASSERT_EQ(r.stderr_data.rfind("Summary generation failed: ", 0), 0u) << r.stderr_data;
  auto metadata = vd::json::parse(slurp(run_dir() / "metadata.json"));
  ASSERT_TRUE(metadata.ok());
  const vd::json::Value* saved = metadata->find("last_summary_error");
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ("Summary generation failed: " + *saved->as_string() + "\n", r.stderr_data);
  EXPECT_NE(metadata->find("title"), nullptr);  // the previous title stays

  const auto missing = transcript({"regenerate-summary", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.stderr_data, "summary storage error: transcription run was not found: nope\n");
}

}  // namespace

namespace {

TEST_F(TranscriptEdits, DisplayAlignmentAnswersInJson) {
  // No recording index: no drafts, so no cuts and nothing saved.
  const auto r = transcript({"display-alignment", kRun});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  auto answer = vd::json::parse(r.stdout_data);
  ASSERT_TRUE(answer.ok()) << r.stdout_data;
  EXPECT_EQ(answer->find("segments")->to_compact(), "[]");
  EXPECT_EQ(answer->find("input_key")->as_string()->size(), 64u);
  EXPECT_FALSE(fs::exists(run_dir() / "display-alignment.json"));

  const auto missing = transcript({"display-alignment", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.stdout_data,
            R"({"error":{"code":"display_alignment_failed","message":"transcription run was not found: nope"}})"
            "\n");
}

}  // namespace

namespace {

TEST_F(TranscriptEdits, RetimeLeavesTheRunAndPrintsSegmentLines) {
  const std::string before = slurp(run_dir() / "transcript.jsonl");
  // No fixed-speaker source: every segment comes back as it was, one compact line each.
  const auto r = transcript({"retime", kRun});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(r.stdout_data, before);
  EXPECT_EQ(slurp(run_dir() / "transcript.jsonl"), before);

  const auto missing = transcript({"retime", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.stdout_data.rfind(R"({"error":{"code":"speech_timing_failed","message":")", 0), 0u)
      << missing.stdout_data;
  EXPECT_NE(missing.stdout_data.find("transcription run was not found: nope"), std::string::npos);
}

}  // namespace
