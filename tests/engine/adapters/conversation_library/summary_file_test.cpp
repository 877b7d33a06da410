// summary.md of a saved run: built from the run folder and the speaker registry, refreshed
// by the run store after every canonical write, exported under the run lock.

#include "adapters/conversation_library/summary.hpp"

#include "adapters/conversation_library/run_edit.hpp"
#include "common/json.hpp"
#include "domain/merge_records.hpp"
#include "engine/adapters/conversation_library/edit_fixture.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;

constexpr const char* kJapaneseId = "20250314T093000_250+0900-4242-1";
constexpr const char* kEnglishId = "20231114T164320_500-0530-77-3";

class SummaryFileTest : public test::LibraryTest {
 protected:
  fs::path japanese_run() {
    put(text_root_ / "speakers/names.json", R"({"speakers":{"spk_1":{"display_name":"田中 <PM>"}}})");
    return make_run(kJapaneseId, R"J({
      "title": "週次  定例\n会議 (第3回)",
      "started_at_unix_ms": 1741912200250,
      "recording_duration_ms": 3725000,
      "summary": "売上は+5%、次回は_来週_。\n詳細は<別紙>参照。",
      "outline": [{"start_ms": 0, "heading": "開始"}, {"start_ms": 3600000, "heading": "予算 & 計画"},
                  {"start_ms": 54000000, "heading": "振り返り [次回]"}],
      "title_generation": {"language": "ja", "method": "cloud"}
    })J",
                    "{\"source\":\"microphone\",\"speaker_id\":\"spk_1\",\"start_ms\":1741912200250,\"end_ms\":1741912201000,\"text\":\"a\"}\n"
                    "{\"source\":\"microphone\",\"speaker\":\"UNKNOWN_1\",\"start_ms\":1741912201000,\"end_ms\":1741912202000,\"text\":\"b\"}\r\n"
                    "   \n"
                    "{\"source\":\"microphone\",\"speaker_id\":\"guest-2\",\"start_ms\":1741912202000,\"end_ms\":1741912203000,\"text\":\"c\"}\n"
                    "{\"source\":\"microphone\",\"speaker_id\":\"\",\"start_ms\":1741912203000,\"end_ms\":1741912204000,\"text\":\"d\"}\n"
                    "{\"source\":\"microphone\",\"speaker_id\":\"spk_1\",\"start_ms\":1741912204000,\"end_ms\":1741912205000,\"text\":\"e\"}\n");
  }

  fs::path english_run() {
    return make_run(kEnglishId, R"({
      "display_title": "Design review: v2.0 *final*",
      "title": "generated",
      "started_at_unix_ms": 1700000000500,
      "recording_duration_ms": 3599999,
      "summary": "  ",
      "outline": [{"start_ms": 0, "heading": "Intro"}, {"start_ms": 125000, "heading": "Q&A <live>"}],
      "title_generation": {"language": "en", "method": "cloud"}
    })",
                    "{\"source\":\"microphone\",\"speaker_id\":\"UNKNOWN_1\",\"start_ms\":1700000000500,\"end_ms\":1700000001000,\"text\":\"a\"}\n"
                    "{\"source\":\"microphone\",\"speaker_id\":\"\",\"start_ms\":1700000001000,\"end_ms\":1700000002000,\"text\":\"b\"}");
  }
};

TEST_F(SummaryFileTest, RunFoldersRenderTheGoldens) {
  const fs::path ja = japanese_run();
  ASSERT_TRUE(summary::refresh_summary(ja).ok());
  EXPECT_EQ(slurp(ja / "summary.md"), test::summary_golden("summary-ja.md"));

  const fs::path en = english_run();
  ASSERT_TRUE(summary::refresh_summary(en).ok());
  EXPECT_EQ(slurp(en / "summary.md"), test::summary_golden("summary-en.md"));
}

TEST_F(SummaryFileTest, LanguageIsEnglishOnlyForExactlyEn) {
  const struct {
    const char* generation;
    bool english;
  } cases[] = {{R"({"language":"en"})", true},
               {R"({"language":"EN"})", false},
               {R"({"language":"en-US"})", false},
               {R"({"language":["en"]})", false},
               {R"({})", false},
               {R"("en")", false}};
  for (const auto& c : cases) {
    const fs::path dir = make_run("r1", std::string(R"({"title":"t","title_generation":)") + c.generation + "}",
                                  R"({"source":"file","speaker_id":"A","start_ms":0,"end_ms":1,"text":"x"})");
    ASSERT_TRUE(summary::refresh_summary(dir).ok()) << c.generation;
    EXPECT_EQ(slurp(dir / "summary.md").find("## Summary") != std::string::npos, c.english) << c.generation;
  }
}

TEST_F(SummaryFileTest, OnlyCompletedRunsGetASummary) {
  // Still being written: sources only, no final transcript.
  const fs::path dir = run_dir("20250101T000000_000+0000-1-1");
  put(dir / "sources/microphone/metadata.json", R"({"started_at_unix_ms":1,"recording_duration_ms":2})");
  EXPECT_TRUE(summary::refresh_summary_if_ready(dir).ok());  // no metadata.json yet
  put(dir / "metadata.json", "{}");
  auto refreshed = summary::refresh_summary(dir);
  ASSERT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.error().text(), "transcription run is not completed: 20250101T000000_000+0000-1-1");
  EXPECT_TRUE(summary::refresh_summary_if_ready(dir).ok());  // not completed is no error
  EXPECT_FALSE(fs::exists(dir / "summary.md"));

  // A broken transcript is an error, and the previous summary.md stays.
  const fs::path done = make_run("done", "{}", R"({"source":"file","speaker_id":"A","start_ms":0,"end_ms":1,"text":"x"})");
  ASSERT_TRUE(summary::refresh_summary_if_ready(done).ok());
  const std::string before = slurp(done / "summary.md");
  put(done / "transcript.jsonl", "{\"source\":\"file\",\"start_ms\":0}\n");
  auto broken = summary::refresh_summary_if_ready(done);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text().rfind("failed to parse transcription run: ", 0), 0u) << broken.error().text();
  EXPECT_EQ(slurp(done / "summary.md"), before);
  for (const auto& e : fs::directory_iterator(done)) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

TEST_F(SummaryFileTest, CallerRefreshesFromWhatTheRunStoreSaved) {
  const fs::path dir = run_dir("20250101T000000_000+0000-9-1");
  auto store = FileSystemMergedTranscriptStore::create(dir);
  ASSERT_TRUE(store.ok());
  auto segment = [](const char* speaker) {
    domain::SourcedTranscriptSegment s;
    s.source = domain::TranscriptSource::microphone();
    s.speaker_id = speaker;
    s.start_ms = 1735689600000;
    s.end_ms = 1735689601000;
    s.text = "hello";
    return s;
  };
  // The transcript comes first; without metadata.json there is nothing to summarise yet.
  ASSERT_TRUE(store->persist_final_segments({segment("alice")}).ok());
  ASSERT_TRUE(summary::refresh_saved_run(*store).ok());
  EXPECT_FALSE(fs::exists(dir / "summary.md"));

  ports::CaptureSessionMetadata session;
  session.started_at_unix_ms = 1735689600000;
  session.recording_duration_ms = 61000;
  ASSERT_TRUE(store
                  ->persist_single_session_metadata("Weekly sync", std::nullopt, {{0, "Kickoff"}}, {}, {},
                                                    session)
                  .ok());
  ASSERT_TRUE(summary::refresh_saved_run(*store).ok());
  const std::string first = slurp(dir / "summary.md");
  EXPECT_EQ(first.rfind("# Weekly sync\n\n- 開始日時: 2025-01-01T00:00:00Z\n- 記録時間: 01:01\n", 0), 0u) << first;
  EXPECT_NE(first.find("| alice | alice |"), std::string::npos);

  ASSERT_TRUE(store->persist_final_segments({segment("bob")}).ok());
  ASSERT_TRUE(summary::refresh_saved_run(*store).ok());
  const std::string second = slurp(dir / "summary.md");
  EXPECT_EQ(second.find("| alice |"), std::string::npos);
  EXPECT_NE(second.find("| bob | bob |"), std::string::npos);

  // The same bytes as a refresh that reads the run back from its files.
  ASSERT_TRUE(summary::refresh_summary(dir).ok());
  EXPECT_EQ(slurp(dir / "summary.md"), second);

  // A refresh that cannot write says the canonical data was saved.
  fs::remove(dir / "summary.md");
  fs::create_directories(dir / "summary.md" / "blocker");
  auto failed = summary::refresh_saved_run(*store);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text().rfind("canonical data was saved, but summary.md refresh failed: ", 0), 0u)
      << failed.error().text();
  EXPECT_NE(failed.error().text().find("; retry with transcript export-summary <run_id>"), std::string::npos);
}

TEST_F(SummaryFileTest, SavedRefreshClearsOnlyATruePendingMark) {
  const char* line = R"({"source":"file","speaker_id":"A","start_ms":0,"end_ms":1,"text":"x"})";
  const fs::path pending = make_run("p", R"({"summary_export_pending":true,"z":1,"a":{"y":1,"b":2}})", line);
  ASSERT_TRUE(summary::refresh_saved_summary(pending).ok());
  auto value = json::parse(slurp(pending / "metadata.json"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->to_compact(), R"({"a":{"b":2,"y":1},"summary_export_pending":false,"z":1})");

  const std::string other = R"({"summary_export_pending":"true"})";
  const fs::path untouched = make_run("u", other, line);
  ASSERT_TRUE(summary::refresh_saved_summary(untouched).ok());
  EXPECT_EQ(slurp(untouched / "metadata.json"), other);
  EXPECT_TRUE(fs::exists(untouched / "summary.md"));
}

TEST_F(SummaryFileTest, ExportWritesUnderTheRunLockAndRefusesABusyRun) {
  english_run();
  FileSystemTranscriptionRunEditor editor(text_root_, audio_root_);
  {
    test::RunLockHolder transcription(text_root_, kEnglishId);
    ASSERT_TRUE(transcription.held());
    auto busy = editor.export_summary(kEnglishId);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().text(), std::string("transcription run is active: ") + kEnglishId);
    EXPECT_FALSE(fs::exists(run_dir(kEnglishId) / "summary.md"));
  }
  auto exported = editor.export_summary(kEnglishId);
  ASSERT_TRUE(exported.ok()) << exported.error().text();
  EXPECT_EQ(*exported, run_dir(kEnglishId) / "summary.md");
  EXPECT_EQ(slurp(*exported), test::summary_golden("summary-en.md"));

  for (const char* id : {"missing", "..", "a/b"}) {
    auto e = editor.export_summary(id);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text(), std::string("transcription run was not found: ") + id);
  }
}

}  // namespace
}  // namespace vd::adapters
