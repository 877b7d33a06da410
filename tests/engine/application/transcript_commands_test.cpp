#include "application/usecase/transcript.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_list_store.hpp"
#include "support/fake_summary_store.hpp"
#include "support/fake_title_store.hpp"

namespace {
using namespace vd;
using namespace vd::usecase;
using ports::TranscriptionListEntry;
using ports::TranscriptionListStoreError;

using test::FakeListStore;

// A run as the commands read it, with or without its final transcript; its speakers are named
// "Name of <id>".
void add_run(FakeListStore& store, const std::string& id, bool has_final = false) {
  auto& run = store.run(id);
  run.summary = "sum";
  run.outline = {{5, "Start"}};
  run.sources = {"microphone"};
  if (has_final) run.jsonl = "{}\n";
  run.final_transcript_path = std::filesystem::path("/runs") / id / "transcript.jsonl";
  run.text = "text";
  run.audio_files = {{"microphone", 1, "/runs/a/1.ogg", 10, 20}};
  run.echo_cancellation = true;
  run.execution.summary_export_pending = true;
  for (const char* speaker : {"amy", "bob", "carl", "dan", "zoe"}) {
    store.display_names[speaker] = std::string("Name of ") + speaker;
  }
}

ports::TranscriptionSourceSettings source_settings(std::optional<std::string> fixed, std::vector<std::string> known,
                                                   domain::SpeakerOutputFilter filter,
                                                   domain::SpeakerOutputFilter initial) {
  ports::TranscriptionSourceSettings s;
  s.source = "microphone";
  s.fixed_speaker = std::move(fixed);
  s.known_speakers = std::move(known);
  s.speaker_output_filter = std::move(filter);
  s.initial_speaker_output_filter = std::move(initial);
  return s;
}

const std::vector<std::string> kInspectOrder = {
    "run_metadata",    "run_path",    "sources",       "relabel_sources",       "has_final_transcript",
    "source_settings", "speaker_display_names", "final_transcript_path", "audio_files", "has_echo_cancellation",
    "execution_metadata"};

TEST(TranscriptCommand, InspectCollectsSettingSpeakersSortedWithoutDuplicates) {
  FakeListStore store;
  add_run(store, "r1", true);
  store.run("r1").settings = {
      source_settings("zoe", {"bob", "amy"}, domain::SpeakerOutputFilter::include({"carl", "bob"}),
                      domain::SpeakerOutputFilter::exclude({"dan"})),
      source_settings(std::nullopt, {"amy"}, domain::SpeakerOutputFilter::all(),
                      domain::SpeakerOutputFilter::all()),
  };
  auto got = run_transcript_command({TranscriptCommand::Inspect{"r1"}}, store);
  ASSERT_TRUE(got.ok()) << got.error().text();
  const auto& d = std::get<TranscriptCommandResult::Inspect>(got->value).detail;

  EXPECT_EQ(store.calls, kInspectOrder);
  EXPECT_EQ(store.asked_speakers, (std::vector<std::string>{"amy", "bob", "carl", "dan", "zoe"}));
  EXPECT_EQ(d.speaker_display_names.at("carl"), "Name of carl");
  EXPECT_EQ(d.entry.run_id, "r1");
  EXPECT_EQ(d.summary, std::optional<std::string>("sum"));
  EXPECT_EQ(d.outline.size(), 1u);
  EXPECT_EQ(d.path, std::filesystem::path("/runs/r1"));
  EXPECT_EQ(d.final_transcript_path, std::optional<std::filesystem::path>("/runs/r1/transcript.jsonl"));
  EXPECT_EQ(d.audio_files.size(), 1u);
  EXPECT_TRUE(d.has_echo_cancellation);
  EXPECT_TRUE(d.execution.summary_export_pending);
}

TEST(TranscriptCommand, InspectWithoutFinalTranscriptSkipsItsPathButListsTheRest) {
  FakeListStore store;
  add_run(store, "r1");
  store.run("r1").settings = {source_settings(std::nullopt, {}, domain::SpeakerOutputFilter::all(),
                                    domain::SpeakerOutputFilter::all())};
  auto got = run_transcript_command({TranscriptCommand::Inspect{"r1"}}, store);
  ASSERT_TRUE(got.ok());
  const auto& d = std::get<TranscriptCommandResult::Inspect>(got->value).detail;
  EXPECT_FALSE(d.has_final_transcript);
  EXPECT_EQ(d.final_transcript_path, std::nullopt);
  EXPECT_EQ(d.audio_files.size(), 1u);
  EXPECT_EQ(d.source_settings.size(), 1u);
  EXPECT_TRUE(store.asked_speakers.empty());
  for (const auto& c : store.calls) EXPECT_NE(c, "final_transcript_path");
}

TEST(TranscriptCommand, InspectStopsAtTheFirstFailingReadAndWrapsItsText) {
  for (size_t i = 0; i < kInspectOrder.size(); ++i) {
    FakeListStore store;
    add_run(store, "r1", true);
    store.failures.emplace(kInspectOrder[i], TranscriptionListStoreError::run_not_found("r1"));
    auto got = run_transcript_command({TranscriptCommand::Inspect{"r1"}}, store);
    ASSERT_FALSE(got.ok()) << kInspectOrder[i];
    EXPECT_EQ(got.error().kind(), TranscriptUseCaseError::Kind::Command);
    EXPECT_EQ(got.error().text(), "transcript command failed: transcription run was not found: r1");
    EXPECT_EQ(store.calls, std::vector<std::string>(kInspectOrder.begin(), kInspectOrder.begin() + i + 1));
  }
}

TEST(TranscriptCommand, ListIsNewestFirstWithUntimedRunsLast) {
  FakeListStore store;
  auto entry = [](std::string id, std::optional<uint64_t> start) {
    TranscriptionListEntry e;
    e.run_id = std::move(id);
    e.started_at_unix_ms = start;
    return e;
  };
  for (auto e : {entry("a", 100), entry("b", std::nullopt), entry("c", 300), entry("d", 200)}) store.add(e, {});
  auto got = run_transcript_command({TranscriptCommand::List{}}, store);
  ASSERT_TRUE(got.ok());
  std::vector<std::string> ids;
  for (const auto& e : std::get<TranscriptCommandResult::List>(got->value).entries) ids.push_back(e.run_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "d", "a", "b"}));

  store.failures.emplace("list_entries", TranscriptionListStoreError::run_not_found("r1"));
  auto failed = run_transcript_command({TranscriptCommand::List{}}, store);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), TranscriptUseCaseError::Kind::Command);
}

TEST(TranscriptCommand, TranscriptAndPathCarryTheRunId) {
  FakeListStore store;
  add_run(store, "r9", true);
  auto got = run_transcript_command({TranscriptCommand::Transcript{"r9", true}}, store);
  ASSERT_TRUE(got.ok());
  const auto& t = std::get<TranscriptCommandResult::Transcript>(got->value);
  EXPECT_EQ(t.run_id, "r9");
  EXPECT_EQ(t.jsonl, "{}\n");
  EXPECT_EQ(t.text, "text");
  EXPECT_EQ(store.absolute_times, std::optional<bool>(true));

  auto path = run_transcript_command({TranscriptCommand::Path{"r9"}}, store);
  ASSERT_TRUE(path.ok());
  const auto& p = std::get<TranscriptCommandResult::Path>(path->value);
  EXPECT_EQ(p.run_id, "r9");
  EXPECT_EQ(p.path, std::filesystem::path("/runs/r9"));

  store.failures.emplace("format_final_text", TranscriptionListStoreError::run_not_found("r1"));
  auto failed = run_transcript_command({TranscriptCommand::Transcript{"r9", false}}, store);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "transcript command failed: transcription run was not found: r1");
}

TEST(RenameTranscript, TrimsUnicodeWhiteSpaceBeforeTheStoreSeesTheTitle) {
  struct Case {
    std::string given;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"  Weekly sync\t", "Weekly sync"},
      {"\u3000\u00a0会議\u3000", "会議"},
      {"a  b", "a  b"},
  };
  for (const auto& c : cases) {
    test::FakeTitleStore store;
    auto got = rename_transcript_title("r1", c.given, store);
    ASSERT_TRUE(got.ok()) << c.given;
    EXPECT_EQ(store.received, std::vector<std::string>{c.trimmed});
    const auto& r = std::get<TranscriptCommandResult::Retitled>(got->value);
    EXPECT_EQ(r.run_id, "r1");
    EXPECT_EQ(r.title, c.trimmed);
  }
}

TEST(RenameTranscript, BlankTitleIsRefusedAsEmpty) {
  test::FakeTitleStore store;
  auto got = rename_transcript_title("r1", " \u2003\n", store);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(store.received, std::vector<std::string>{""});
  EXPECT_EQ(got.error().kind(), TranscriptUseCaseError::Kind::Rename);
  EXPECT_EQ(got.error().text(), "transcript rename failed: transcript title must not be empty");
}

TEST(RenameTranscript, SummaryRefreshFailureNamesTheExportRemedyLiterally) {
  test::FakeTitleStore store;
  store.failure = ports::TranscriptionRunTitleStoreError{ports::TranscriptionRunTitleStoreError::Kind::WriteSummary,
                                                         "disk full"};
  auto got = rename_transcript_title("r1", "New", store);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "transcript rename failed: canonical data was saved, but summary.md refresh failed: disk full; retry "
            "with transcript export-summary <run_id>");
}

TEST(ExportTranscriptSummary, ReturnsTheSummaryPathOrTheWrappedError) {
  test::FakeSummaryStore store;
  auto got = export_transcript_summary("r1", store);
  ASSERT_TRUE(got.ok());
  const auto& p = std::get<TranscriptCommandResult::Path>(got->value);
  EXPECT_EQ(p.run_id, "r1");
  EXPECT_EQ(p.path, std::filesystem::path("/runs/r1/summary.md"));

  using E = ports::TranscriptionSummaryStoreError;
  const std::vector<std::pair<E, std::string>> cases = {
      {E::from_list(TranscriptionListStoreError::run_not_found("r1")),
       "transcript summary export failed: transcription run was not found: r1"},
      {E{E::Kind::ExportLock, "busy", {}}, "transcript summary export failed: failed to lock summary export: busy"},
      {E{E::Kind::WriteMarkdown, "io", {}}, "transcript summary export failed: failed to write summary.md: io"},
  };
  for (const auto& [error, text] : cases) {
    store.failure = error;
    auto failed = export_transcript_summary("r1", store);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), TranscriptUseCaseError::Kind::SummaryExport);
    EXPECT_EQ(failed.error().text(), text);
  }
}

TEST(TranscriptUseCaseErrorText, DeleteFailuresKeepTheStoreText) {
  using E = ports::TranscriptionRunDeleteStoreError;
  auto e = TranscriptUseCaseError::delete_failed(E{E::Kind::Restore, "rename back failed"});
  EXPECT_EQ(e.kind(), TranscriptUseCaseError::Kind::Delete);
  EXPECT_EQ(e.text(),
            "transcript delete failed: failed to restore transcription run after delete failure: rename back failed");
}

}  // namespace
