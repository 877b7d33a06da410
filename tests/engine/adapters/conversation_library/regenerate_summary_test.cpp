// The summary regeneration store: opening under the run lock, the final transcript it hands
// out, and what saving and recording a failure leave in metadata.json and summary.md.

#include "adapters/conversation_library/regenerate_summary.hpp"

#include "common/json.hpp"
#include "engine/adapters/conversation_library/edit_fixture.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;

constexpr const char* kSummaryRun = "20250101T090000_000+0900-7-1";
constexpr const char* kLines =
    "{\"source\":\"microphone\",\"speaker_id\":\"A\",\"start_ms\":1735689600000,\"end_ms\":1735689601000,\"text\":\"one\"}\r\n"
    "  \n"
    "\n"
    "{\"source\":\"microphone\",\"speaker_id\":\"B\",\"start_ms\":1735689602000,\"end_ms\":1735689603000,\"text\":\"two\"}";

class RegenerateSummaryTest : public test::LibraryTest {
 protected:
  json::Value metadata(const fs::path& dir) {
    auto v = json::parse(slurp(dir / "metadata.json"));
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : json::Value();
  }
};

TEST_F(RegenerateSummaryTest, OpenRefusesBusyAndUnfinishedRuns) {
  make_run(kSummaryRun, R"({"title":"t"})", kLines);
  {
    test::RunLockHolder transcription(text_root_, kSummaryRun);
    ASSERT_TRUE(transcription.held());
    auto busy = FileSystemSummaryRegenerationStore::open(text_root_, kSummaryRun);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().text(), "This transcript is being modified. Try again when it finishes.");
  }
  // Transcription ended without a final transcript.
  make_run("unfinished", R"({"title":"t"})", "");
  auto unfinished = FileSystemSummaryRegenerationStore::open(text_root_, "unfinished");
  ASSERT_FALSE(unfinished.ok());
  EXPECT_EQ(unfinished.error().text(), "The final transcript is not ready.");

  auto missing = FileSystemSummaryRegenerationStore::open(text_root_, "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "summary storage error: transcription run was not found: missing");

  // While one regeneration has the run, a second one is busy.
  auto first = FileSystemSummaryRegenerationStore::open(text_root_, kSummaryRun);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(FileSystemSummaryRegenerationStore::open(text_root_, kSummaryRun).error().kind,
            ports::SummaryRegenerationError::Kind::Busy);
}

TEST_F(RegenerateSummaryTest, InputSkipsBlankLines) {
  make_run(kSummaryRun, R"({"started_at_unix_ms":1735689600000})", kLines);
  auto store = FileSystemSummaryRegenerationStore::open(text_root_, kSummaryRun);
  ASSERT_TRUE(store.ok()) << store.error().text();
  auto input = store->input();
  ASSERT_TRUE(input.ok()) << input.error().text();
  EXPECT_EQ(input->started_at_unix_ms, 1735689600000u);
  ASSERT_EQ(input->segments.size(), 2u);
  EXPECT_EQ(input->segments[1].text, "two");
}

TEST_F(RegenerateSummaryTest, SaveWritesTheResultAndExportsTheSummary) {
  const fs::path dir = make_run(kSummaryRun, R"({"title":"old","last_summary_error":"earlier","keep":[1]})", kLines);
  auto store = FileSystemSummaryRegenerationStore::open(text_root_, kSummaryRun);
  ASSERT_TRUE(store.ok()) << store.error().text();

  ports::GeneratedTranscriptTitle generated;
  generated.title = "Fresh";
  generated.summary = "New summary.";
  generated.outline = {{0, "Start"}};
  generated.title_generation.language = domain::Language::En;
  generated.title_generation.method = "cloud";
  generated.title_generation.input_chars = 42;
  ASSERT_TRUE(store->save(generated).ok());

  const json::Value m = metadata(dir);
  EXPECT_EQ(*m.find("title"), json::Value("Fresh"));
  EXPECT_TRUE(m.find("last_summary_error")->is_null());
  EXPECT_EQ(m.find("outline")->to_compact(), R"([{"heading":"Start","start_ms":0}])");
  EXPECT_EQ(*m.find("title_generation")->find("language"), json::Value("en"));
  EXPECT_EQ(*m.find("started_at_unix_ms"), json::Value(std::uint64_t{1735689600000}));
  EXPECT_EQ(*m.find("summary_export_pending"), json::Value(false));  // the export went through
  EXPECT_EQ(*m.find("keep"), json::Value(json::Array{1}));
  const std::string page = slurp(dir / "summary.md");
  EXPECT_EQ(page.rfind("# Fresh\n\n- Started at: 2025-01-01T09:00:00+09:00\n", 0), 0u) << page;
  EXPECT_NE(page.find("\n\n## Summary\n\nNew summary\\."), std::string::npos) << page;
}

TEST_F(RegenerateSummaryTest, ExportFailureKeepsTheSavedResult) {
  const fs::path dir = make_run(kSummaryRun, R"({"title":"old"})", kLines);
  fs::create_directories(dir / "summary.md" / "in-the-way");
  auto store = FileSystemSummaryRegenerationStore::open(text_root_, kSummaryRun);
  ASSERT_TRUE(store.ok());
  auto saved = store->save(ports::GeneratedTranscriptTitle{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text().rfind("Summary saved, but summary.md refresh failed: failed to write summary.md: ", 0),
            0u)
      << saved.error().text();
  EXPECT_TRUE(saved.error().text().ends_with("; retry transcript export-summary"));
  const json::Value m = metadata(dir);
  EXPECT_TRUE(m.find("title")->is_null());
  EXPECT_TRUE(m.find("summary")->is_null());
  EXPECT_EQ(m.find("outline")->to_compact(), "[]");
  EXPECT_EQ(*m.find("summary_export_pending"), json::Value(true));
}

TEST_F(RegenerateSummaryTest, RecordFailureAndMetadataShape) {
  // A run without metadata.json gets one holding only the failure.
  const fs::path bare = make_run("bare", std::nullopt, kLines);
  auto store = FileSystemSummaryRegenerationStore::open(text_root_, "bare");
  ASSERT_TRUE(store.ok()) << store.error().text();
  ASSERT_TRUE(store->record_failure("quota exceeded").ok());
  EXPECT_EQ(slurp(bare / "metadata.json"), "{\n  \"last_summary_error\": \"quota exceeded\"\n}\n");

  // Metadata that is not an object is refused by both writers; the file stays.
  const fs::path odd = make_run("odd", "[1]", kLines);
  auto view = FileSystemSummaryRegenerationStore::view(odd, nullptr, 1);
  EXPECT_EQ(view.record_failure("x").error().text(), "summary storage error: Metadata must be an object");
  EXPECT_EQ(view.save({}).error().text(), "summary storage error: Metadata must be an object");
  EXPECT_EQ(slurp(odd / "metadata.json"), "[1]");
}

TEST_F(RegenerateSummaryTest, SavedProcessingSettings) {
  const fs::path dir = make_run(kSummaryRun, R"({"processing":null})", kLines);
  auto store = FileSystemSummaryRegenerationStore::open(text_root_, kSummaryRun);
  ASSERT_TRUE(store.ok());
  auto none = store->processing();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  put(dir / "metadata.json", R"({"processing":{"requested":7}})");
  auto invalid = store->processing();
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().text().rfind("summary storage error: Invalid saved processing settings: ", 0), 0u)
      << invalid.error().text();
}

}  // namespace
}  // namespace vd::adapters
