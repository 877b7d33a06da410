// Renaming and deleting saved runs: validation, the run lock, staging and rollback.

#include "adapters/conversation_library/run_edit.hpp"

#include <unistd.h>

#include "common/json.hpp"
#include "engine/adapters/conversation_library/edit_fixture.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;

constexpr const char* kLine = R"({"source":"file","speaker_id":"A","start_ms":0,"end_ms":1,"text":"x"})";

class RunEditTest : public test::LibraryTest {
 protected:
  FileSystemTranscriptionRunEditor editor() const { return {text_root_, audio_root_}; }

  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(RunEditTest, InvalidRunIdsAreRefusedByBothEdits) {
  // "run/" is refused too: its run lock would be another lock than the one of "run".
  make_run("run", "{}", kLine);
  for (const char* id : {"", ".", "..", "a/b", "/abs", "run/"}) {
    auto renamed = editor().rename_title(id, "title");
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error().text(), std::string("invalid transcription run id: ") + id);
    auto deleted = editor().delete_run(id);
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().text(), std::string("invalid transcription run id: ") + id);
  }
  EXPECT_EQ(editor().rename_title("nope", "t").error().text(), "transcription run was not found: nope");
  EXPECT_EQ(editor().delete_run("nope").error().text(), "transcription run was not found: nope");
}

TEST_F(RunEditTest, RenameStoresTheTrimmedTitleAndRefreshesTheSummary) {
  const fs::path dir = make_run("run", R"({"title":"old","zeta":[1],"alpha":{"b":1,"a":2}})", kLine);
  auto renamed = editor().rename_title("run", "  New title\u3000\n");
  ASSERT_TRUE(renamed.ok()) << renamed.error().text();
  EXPECT_EQ(slurp(dir / "metadata.json"),
            "{\n  \"alpha\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"display_title\": \"New title\",\n  \"title\": "
            "\"old\",\n  \"zeta\": [\n    1\n  ]\n}\n");
  EXPECT_EQ(slurp(dir / "summary.md").rfind("# New title\n\n", 0), 0u);

  auto blank = editor().rename_title("run", " \t\n");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(), "transcript title must not be empty");
}

TEST_F(RunEditTest, RenameOfARunWithoutMetadataCreatesIt) {
  const fs::path dir = make_run("bare", std::nullopt, kLine);
  ASSERT_TRUE(editor().rename_title("bare", "Named").ok());
  EXPECT_EQ(slurp(dir / "metadata.json"), "{\n  \"display_title\": \"Named\"\n}\n");
  EXPECT_EQ(slurp(dir / "summary.md").rfind("# Named\n\n", 0), 0u);
}

TEST_F(RunEditTest, RenameRefusals) {
  // Metadata the library reads in its array form, but that is no object to add a title to.
  const std::string array_form =
      R"([null,null,null,null,null,null,null,[],null,null,null,null,null,[],null,null,null,null,{"mode":"all"},)"
      R"(null,null,null])";
  make_run("array", array_form, kLine);
  EXPECT_EQ(editor().rename_title("array", "t").error().text(),
            "failed to parse run metadata: run metadata root must be a JSON object");
  EXPECT_EQ(slurp(run_dir("array") / "metadata.json"), array_form);

  // Still being written: not completed.
  put(run_dir("writing") / "sources/microphone/metadata.json", R"({"started_at_unix_ms":1,"recording_duration_ms":2})");
  EXPECT_EQ(editor().rename_title("writing", "t").error().text(), "transcription run is not completed: writing");

  // Held by a transcription in another process: refused at once, nothing written.
  const std::string metadata = R"({"title":"old"})";
  const fs::path dir = make_run("held", metadata, kLine);
  test::RunLockHolder transcription(text_root_, "held");
  ASSERT_TRUE(transcription.held());
  EXPECT_EQ(editor().rename_title("held", "t").error().text(), "transcription run is active: held");
  EXPECT_EQ(slurp(dir / "metadata.json"), metadata);
  EXPECT_FALSE(fs::exists(dir / "summary.md"));
}

TEST_F(RunEditTest, RenameThatCannotRefreshTheSummaryKeepsTheNewTitle) {
  const fs::path dir = make_run("run", R"({"title":"old"})", kLine);
  fs::create_directories(dir / "summary.md" / "in-the-way");
  auto renamed = editor().rename_title("run", "New");
  ASSERT_FALSE(renamed.ok());
  const std::string text = renamed.error().text();
  EXPECT_EQ(text.rfind("canonical data was saved, but summary.md refresh failed: failed to write summary.md: ", 0), 0u)
      << text;
  EXPECT_TRUE(text.ends_with("; retry with transcript export-summary <run_id>")) << text;
  EXPECT_NE(slurp(dir / "metadata.json").find("\"display_title\": \"New\""), std::string::npos);
}

TEST_F(RunEditTest, DeleteMovesTextAndAudioOutThenRemovesThem) {
  make_run("run", "{}", kLine);
  put(audio_root_ / "runs/run/sources/microphone/audios/capture-000001.wav", "RIFF");
  make_run("other", "{}", kLine);
  ASSERT_TRUE(editor().delete_run("run").ok());
  EXPECT_FALSE(fs::exists(run_dir("run")));
  EXPECT_FALSE(fs::exists(audio_root_ / "runs/run"));
  EXPECT_TRUE(fs::exists(run_dir("other")));
  EXPECT_TRUE(names_in(text_root_ / ".deleted-runs").empty());
  EXPECT_TRUE(names_in(audio_root_ / ".deleted-runs").empty());
}

TEST_F(RunEditTest, DeleteWithOneRootMovesOneFolder) {
  FileSystemTranscriptionRunEditor same(text_root_, text_root_);
  make_run("run", "{}", kLine);
  put(run_dir("run") / "sources/microphone/audios/capture-000001.wav", "RIFF");
  ASSERT_TRUE(same.delete_run("run").ok());
  EXPECT_FALSE(fs::exists(run_dir("run")));
  EXPECT_EQ(names_in(text_root_), (std::vector<std::string>{".deleted-runs", "runs"}));
}

TEST_F(RunEditTest, DeleteWithoutAFreeStagingNameMovesNothing) {
  make_run("run", "{}", kLine);
  put(audio_root_ / "runs/run/a.wav", "RIFF");
  for (int n = 0; n < 100; ++n)
    fs::create_directories(text_root_ / ".deleted-runs" / ("run-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
  auto deleted = editor().delete_run("run");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().text(), "failed to delete transcription run: could not reserve deletion staging path");
  EXPECT_TRUE(fs::exists(run_dir("run") / "transcript.jsonl"));
  EXPECT_TRUE(fs::exists(audio_root_ / "runs/run/a.wav"));

  // One name freed: the next delete takes it.
  fs::remove(text_root_ / ".deleted-runs" / ("run-" + std::to_string(::getpid()) + "-57"));
  EXPECT_TRUE(editor().delete_run("run").ok());
}

TEST_F(RunEditTest, DeleteOfABusyRunIsRefusedAtOnce) {
  make_run("run", "{}", kLine);
  test::RunLockHolder transcription(text_root_, "run");
  ASSERT_TRUE(transcription.held());
  EXPECT_EQ(editor().delete_run("run").error().text(), "transcription run is active: run");
  EXPECT_TRUE(fs::exists(run_dir("run") / "transcript.jsonl"));
}

TEST_F(RunEditTest, FailedTextMoveBringsTheAudioBack) {
  put(text_root_ / "runs/run/transcript.jsonl", kLine);
  put(audio_root_ / "runs/run/a.wav", "RIFF");
  fs::create_directories(audio_root_ / ".deleted-runs");
  // The text staging folder's parent does not exist, so the second move fails.
  auto isolated = run_delete::isolate_run_dirs(text_root_ / "runs/run", text_root_ / "missing/run-1-0",
                                               std::make_pair(audio_root_ / "runs/run", audio_root_ / ".deleted-runs/run-1-0"));
  ASSERT_FALSE(isolated.ok());
  EXPECT_EQ(isolated.error().kind, ports::TranscriptionRunDeleteStoreError::Kind::Delete);
  EXPECT_EQ(isolated.error().text().rfind("failed to delete transcription run: rename: ", 0), 0u)
      << isolated.error().text();
  EXPECT_TRUE(fs::exists(audio_root_ / "runs/run/a.wav"));
  EXPECT_TRUE(fs::exists(text_root_ / "runs/run/transcript.jsonl"));
  EXPECT_TRUE(names_in(audio_root_ / ".deleted-runs").empty());
}

}  // namespace
}  // namespace vd::adapters
