// The conversation library over run folders: which folders are runs, their status, start,
// length, title and speakers, settings, run ids, and how broken runs fail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "application/usecase/transcript_query.hpp"
#include "library_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::adapters::FileSystemTranscriptionListStore;
using vd::ports::TranscriptionListEntry;
using vd::ports::TranscriptionRunStatus;
using Kind = vd::ports::TranscriptionListStoreError::Kind;

constexpr const char* kListedRun = "20250301T100000_000+0900-7-1";
constexpr uint64_t kRunStart = 1740790800000;  // the run id's start time

std::string segment(uint64_t start, uint64_t end, const std::string& text, const std::string& speaker = "alice") {
  return R"({"source":"microphone","speaker_id":")" + speaker + R"(","start_ms":)" + std::to_string(start) +
         R"(,"end_ms":)" + std::to_string(end) + R"(,"text":")" + text + "\"}\n";
}

class LibraryStore : public ::testing::Test {
 public:
  FileSystemTranscriptionListStore store() const {
    return FileSystemTranscriptionListStore::new_with_audio_root(lib_.root(), lib_.root() / "audio");
  }
  void put(const std::string& run_relative, const std::string& text) const {
    lib_.put("runs/" + std::string(kListedRun) + "/" + run_relative, text);
  }
  std::vector<TranscriptionListEntry> list() const {
    auto s = store();
    auto r = s.list_entries();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : std::vector<TranscriptionListEntry>{};
  }
  TranscriptionListEntry only_entry() const {
    auto entries = list();
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? TranscriptionListEntry{} : entries.front();
  }

  vd::test::LibraryDir lib_;
};

TEST_F(LibraryStore, StatusFollowsWhichRunFilesExist) {
  struct Row {
    const char* name;
    void (*setup)(const LibraryStore&);
    std::optional<TranscriptionRunStatus> status;  // none: not listed
  };
  const Row rows[] = {
      {"no metadata, final transcript",
       [](const LibraryStore& t) { t.put("transcript.jsonl", segment(0, 10, "Hello.")); },
       TranscriptionRunStatus::Completed},
      {"no metadata, merged source lines",
       [](const LibraryStore& t) {
         t.lib_.put_source(kListedRun, "microphone", "microphone");
         t.put("sources/microphone/transcript.jsonl", "\n{\"x\":1}\n");
       },
       TranscriptionRunStatus::InconsistentData},
      {"no metadata, only a source's metadata",
       [](const LibraryStore& t) {
         t.lib_.put_source(kListedRun, "microphone", "microphone");
         t.put("sources/microphone/metadata.json", R"({"started_at_unix_ms":5,"recording_duration_ms":7})");
       },
       TranscriptionRunStatus::Incomplete},
      {"no metadata, nothing else", [](const LibraryStore& t) { t.put("transcript.jsonl", "\n  \n"); }, std::nullopt},
      {"metadata and final transcript",
       [](const LibraryStore& t) {
         t.put("metadata.json", "{}");
         t.put("transcript.jsonl", segment(0, 10, "Hi"));
       },
       TranscriptionRunStatus::Completed},
      {"metadata, failure record, no merged lines",
       [](const LibraryStore& t) {
         t.put("metadata.json", "{}");
         t.lib_.put_source(kListedRun, "microphone", "microphone");
         t.put("sources/microphone/captures/capture-000001.failure.json", R"({"message":"boom"})");
       },
       TranscriptionRunStatus::Failed},
      {"metadata, failure record, merged lines",
       [](const LibraryStore& t) {
         t.put("metadata.json", "{}");
         t.lib_.put_source(kListedRun, "microphone", "microphone");
         t.put("sources/microphone/captures/capture-000001.failure.json", "{}");
         t.put("sources/microphone/transcript.jsonl", segment(0, 1, "x"));
       },
       TranscriptionRunStatus::InconsistentData},
      {"filtered metadata, empty final transcript file",
       [](const LibraryStore& t) {
         t.put("metadata.json", R"({"speaker_output_filter":{"mode":"exclude","speakers":["bob"]}})");
         t.put("transcript.jsonl", "");
       },
       TranscriptionRunStatus::Completed},
      // A closed run that heard nothing is complete only when each source transcribed every
      // capture it took; a run stopped before it cut or transcribed its audio is not.
      {"no speech, every capture transcribed",
       [](const LibraryStore& t) {
         t.put("metadata.json", R"({"title_generation":{"method":"no_speech"}})");
         t.put("transcript.jsonl", "");
         t.put("sources/file/metadata.json", R"({"started_at_unix_ms":5,"recording_duration_ms":7})");
         t.put("sources/file/captures/capture-000001.audio.json", "{}");
         t.put("sources/file/captures/capture-000001.json", "{}");
       },
       TranscriptionRunStatus::Completed},
      {"no speech, stopped before any capture",
       [](const LibraryStore& t) {
         t.put("metadata.json", R"({"title_generation":{"method":"no_speech"}})");
         t.put("transcript.jsonl", "");
         t.put("sources/file/metadata.json", R"({"started_at_unix_ms":5,"recording_duration_ms":3600000})");
       },
       TranscriptionRunStatus::InconsistentData},
      {"no speech, a capture's audio without its record",
       [](const LibraryStore& t) {
         t.put("metadata.json", R"({"title_generation":{"method":"no_speech"}})");
         t.put("transcript.jsonl", "");
         t.put("sources/file/metadata.json", R"({"started_at_unix_ms":5,"recording_duration_ms":7})");
         t.put("sources/file/captures/capture-000001.audio.json", "{}");
         t.put("sources/file/captures/capture-000001.json", "{}");
         t.put("sources/file/captures/capture-000002.audio.json", "{}");
       },
       TranscriptionRunStatus::InconsistentData},
      {"filtered metadata, no final transcript file",
       [](const LibraryStore& t) {
         t.put("metadata.json", R"({"speaker_output_filter":{"mode":"exclude","speakers":["bob"]}})");
       },
       TranscriptionRunStatus::InconsistentData},
  };
  for (const auto& row : rows) {
    fs::remove_all(lib_.root() / "runs");
    row.setup(*this);
    auto entries = list();
    if (!row.status) {
      EXPECT_TRUE(entries.empty()) << row.name;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << row.name;
    EXPECT_EQ(entries[0].status, *row.status) << row.name;
  }
}

TEST_F(LibraryStore, ListSkipsWhatIsNotARunAndKeepsFolderOrder) {
  EXPECT_TRUE(list().empty());  // no runs folder at all
  lib_.put("runs/notes.txt", "x");
  fs::create_directories(lib_.root() / "runs/empty");
  fs::create_directories(lib_.root() / "runs" / std::string("bad\xff", 4));
  lib_.put(std::string("runs/bad\xff/transcript.jsonl"), segment(0, 1, "x"));
  lib_.put("runs/b/transcript.jsonl", segment(0, 1, "x"));
  lib_.put("runs/a/transcript.jsonl", segment(0, 1, "x"));
  auto entries = list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].run_id, "a");
  EXPECT_EQ(entries[1].run_id, "b");

  auto s = store();
  auto empty = s.run_metadata("empty");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "transcription run was not found: empty");
}

TEST_F(LibraryStore, StartTimeAndTitleComeFromMetadataThenTheTranscriptThenTheRunId) {
  // Times below the year 2000 count from the run start: the run id gives the start.
  put("metadata.json", R"({"title":"   "})");
  put("transcript.jsonl", segment(1500, 4000, "Hello there.") + segment(2000, 9000, "Bye", "bob"));
  auto e = only_entry();
  EXPECT_EQ(e.started_at_unix_ms, kRunStart);
  EXPECT_EQ(e.duration_ms, 7500u);
  EXPECT_EQ(e.title, "無題");
  EXPECT_EQ(e.generated_title, std::nullopt);
  EXPECT_EQ(e.speaker_display_names, (std::vector<std::string>{"alice", "bob"}));

  // An English conversation without a title is untitled in English.
  put("metadata.json", R"({"title_generation":{"language":"en","method":"not_generated"}})");
  EXPECT_EQ(only_entry().title, "Untitled");

  // Wall-clock times are the start themselves; without metadata the text gives the title.
  fs::remove(lib_.run(kListedRun) / "metadata.json");
  put("transcript.jsonl", segment(1000000000000, 1000000005000, "First sentence here. And more"));
  e = only_entry();
  EXPECT_EQ(e.started_at_unix_ms, 1000000000000u);
  EXPECT_EQ(e.duration_ms, 5000u);
  EXPECT_EQ(e.title, vd::domain::generate_transcript_title("First sentence here. And more"));

  // Display names come from the registry.
  lib_.put("speakers/names.json", R"({"speakers":{"alice":{"display_name":"Alice"}}})");
  EXPECT_EQ(only_entry().speaker_display_names, (std::vector<std::string>{"Alice"}));
}

// A run whose process is gone before it wrote its closing record: killed while it started, with
// no capture saved, it holds no conversation and is not listed; killed after a capture's audio
// was saved, it lists as failed, untitled in the language it asked for.
TEST_F(LibraryStore, ARunKilledBeforeItsFirstCaptureIsNotListed) {
  const std::string killed = "20250301T100000_000+0900-999999999-1";  // no such process
  const auto put_killed = [&](const std::string& relative, const std::string& text) {
    lib_.put("runs/" + killed + "/" + relative, text);
  };
  put_killed("metadata.json", R"({"start_conditions":{"generation_language":"en","version":1}})");
  lib_.put_source(killed, "file", "file");
  put_killed("sources/file/metadata.json", R"({"started_at_unix_ms":1772326800000,"recording_duration_ms":20000})");
  EXPECT_TRUE(list().empty());

  put_killed("sources/file/captures/capture-000001.audio.json", R"({"capture_start_ms":0,"duration_ms":7000})");
  const auto e = only_entry();
  EXPECT_EQ(e.status, TranscriptionRunStatus::Failed);
  EXPECT_EQ(e.title, "Untitled");
  EXPECT_EQ(e.started_at_unix_ms, 1772326800000u);
  ASSERT_TRUE(e.transcription_failure);
  EXPECT_EQ(e.transcription_failure->failed, 1u);
  EXPECT_EQ(e.transcription_failure->total, 1u);

  // A second capture transcribed before the kill is a saved part.
  put_killed("sources/file/captures/capture-000002.audio.json", R"({"capture_start_ms":5000,"duration_ms":2000})");
  put_killed("sources/file/captures/capture-000002.json", "{}");
  const auto two = only_entry();
  ASSERT_TRUE(two.transcription_failure);
  EXPECT_EQ(two.transcription_failure->failed, 1u);
  EXPECT_EQ(two.transcription_failure->total, 2u);
}

// The details of a killed run tell what the list tells: the parts counted from its files, and
// whether a retry can finish it; when its captures end before its recording does, why not and
// what to do instead.
TEST_F(LibraryStore, AKilledRunsDetailsCountItsPartsAsTheListDoes) {
  const std::string killed = "20250301T100000_000+0900-999999999-1";  // no such process
  const auto put_killed = [&](const std::string& relative, const std::string& text) {
    lib_.put("runs/" + killed + "/" + relative, text);
  };
  put_killed("metadata.json", R"({"start_conditions":{"generation_language":"en","version":1}})");
  lib_.put_source(killed, "file", "file");
  // The settings a transcription writes for each source before its first capture.
  put_killed("sources/file/metadata.json", R"({"started_at_unix_ms":1772326800000,"recording_duration_ms":20000,
    "capture_duration_ms":7000,"capture_overlap_ms":0,"capture_silence_threshold_dbfs":-45.5,
    "capture_silence_min_duration_ms":800,"capture_tail_silence_min_duration_ms":1500,
    "transcription_model":"local","transcription_language":"en","transcription_keywords":[],
    "response_format":"json","chunking_strategy":"auto",
    "merge_policy":{"min_overlap_chars":10,"min_alignment_ratio":0.8,"min_trigram_similarity":0.55},
    "fixed_speaker":null,"known_speakers":[],"diarization_max_speakers":4,
    "speaker_output_filter":{"mode":"all"},"initial_speaker_output_filter":{"mode":"all"}})");
  put_killed("sources/file/captures/capture-000001.audio.json", R"({"capture_start_ms":0,"duration_ms":7000})");
  put_killed("sources/file/captures/capture-000002.audio.json", R"({"capture_start_ms":7000,"duration_ms":7000})");
  lib_.put("audio/runs/" + killed + "/sources/file/audios/capture-000001.wav", "RIFF");
  lib_.put("audio/runs/" + killed + "/sources/file/audios/capture-000002.wav", "RIFF");

  const auto details = [&] {
    auto s = store();
    auto r = s.run_metadata(killed);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? r->entry : TranscriptionListEntry{};
  };
  const auto listed = only_entry();
  ASSERT_TRUE(listed.transcription_failure);
  const auto shown = details();
  EXPECT_EQ(shown.status, TranscriptionRunStatus::Failed);
  ASSERT_TRUE(shown.transcription_failure);
  EXPECT_EQ(shown.transcription_failure->failed, 2u);
  EXPECT_EQ(shown.transcription_failure->total, 2u);
  EXPECT_EQ(listed.transcription_failure->failed, 2u);
  EXPECT_EQ(listed.transcription_failure->total, 2u);
  EXPECT_EQ(shown.transcription_failure->captures.size(), 2u);
  // Killed 14 s into a 20 s recording: the rest was never saved.
  EXPECT_FALSE(shown.transcription_failure->retryable);
  ASSERT_TRUE(shown.transcription_failure->reason);
  EXPECT_NE(shown.transcription_failure->reason->find("the audio after 14 s was not saved"), std::string::npos);
  EXPECT_NE(shown.transcription_failure->reason->find("Transcribe the recording again."), std::string::npos);

  // Killed after its last window was saved: its failed parts keep their audio and a retry finishes it.
  put_killed("sources/file/captures/capture-000003.audio.json", R"({"capture_start_ms":14000,"duration_ms":6000})");
  put_killed("sources/file/captures/capture-000003.json", "{}");
  const auto finished = details();
  ASSERT_TRUE(finished.transcription_failure);
  EXPECT_EQ(finished.transcription_failure->failed, 2u);
  EXPECT_EQ(finished.transcription_failure->total, 3u);
  EXPECT_TRUE(finished.transcription_failure->retryable);
  EXPECT_FALSE(finished.transcription_failure->reason);
  EXPECT_EQ(only_entry().transcription_failure->total, 3u);
}

TEST_F(LibraryStore, SourceMetadataGivesTimingWhenThereIsNoFinalTranscript) {
  lib_.put_source(kListedRun, "microphone", "microphone");
  put("sources/microphone/metadata.json", R"({"started_at_unix_ms":5000,"recording_duration_ms":1000})");
  lib_.put_source(kListedRun, "file", "file");
  put("sources/file/metadata.json", R"({"started_at_unix_ms":3000,"recording_duration_ms":500})");
  auto e = only_entry();
  EXPECT_EQ(e.status, TranscriptionRunStatus::Incomplete);
  EXPECT_EQ(e.title, "");
  EXPECT_EQ(e.started_at_unix_ms, 3000u);
  EXPECT_EQ(e.duration_ms, 3000u);

  // A source metadata file without its length is broken, not a zero length.
  put("sources/file/metadata.json", R"({"started_at_unix_ms":3000})");
  auto s = store();
  auto r = s.list_entries();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::ParseRun);
}

TEST_F(LibraryStore, ABrokenRunFailsTheListingNamingTheRunAndTheFile) {
  lib_.put("runs/a-good/transcript.jsonl", segment(0, 1, "x"));
  put("metadata.json", "{}");
  put("transcript.jsonl", segment(0, 1, "x") + R"({"speaker":"a","speaker_id":"b","start_ms":0,"end_ms":1,"text":""})");
  auto s = store();
  auto r = s.list_entries();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::ParseRun);
  EXPECT_EQ(r.error().text().rfind("failed to parse transcription run: " + std::string(kListedRun) + "/transcript.jsonl: ", 0),
            0u)
      << r.error().text();

  put("metadata.json", "{");
  r = s.list_entries();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("failed to parse transcription run: " + std::string(kListedRun) + "/metadata.json: ", 0),
            0u)
      << r.error().text();
}

TEST_F(LibraryStore, RunIdsMustNameOneFolderInsideTheLibrary) {
  lib_.put("runs/x/transcript.jsonl", segment(0, 1, "x"));
  lib_.put("outside/transcript.jsonl", segment(0, 1, "x"));
  auto s = store();
  for (const char* id : {"", ".", "..", "../outside", "x/", "x/../x", "missing"}) {
    auto r = s.run_path(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().text(), std::string("transcription run was not found: ") + id);
  }
  EXPECT_TRUE(s.run_path("x").ok());
}

TEST_F(LibraryStore, SourceSettingsOfMixedAndSingleSourceRuns) {
  auto s = store();
  put("metadata.json", R"({"mode":"mixed","source_settings":[
      {"source":"microphone","recording_duration_ms":1,"fixed_speaker":"me"},
      {"source":"application:com.example","recording_duration_ms":1,"known_speakers":["x"],
       "speaker_output_filter":{"mode":"include","speakers":["x"]}}]})");
  auto mixed = s.source_settings(kListedRun);
  ASSERT_TRUE(mixed.ok());
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[0].source, "application:com.example");
  EXPECT_EQ((*mixed)[0].initial_speaker_output_filter, (*mixed)[0].speaker_output_filter);
  EXPECT_EQ((*mixed)[1].source, "microphone");
  EXPECT_EQ((*mixed)[1].fixed_speaker, "me");
  EXPECT_TRUE((*mixed)[1].known_speakers.empty());

  put("metadata.json", R"({"mode":"single","transcription_model":"m"})");
  auto unknown = s.source_settings(kListedRun);
  ASSERT_TRUE(unknown.ok());
  ASSERT_EQ(unknown->size(), 1u);
  EXPECT_EQ((*unknown)[0].source, "unknown");
  EXPECT_EQ((*unknown)[0].transcription_model, "m");

  lib_.put_source(kListedRun, "microphone", "microphone");
  EXPECT_EQ(s.source_settings(kListedRun)->at(0).source, "microphone");
  lib_.put_source(kListedRun, vd::domain::TranscriptSource::application("com.example").as_storage_dir_name(),
                  "application:com.example");
  EXPECT_EQ(s.source_settings(kListedRun)->at(0).source, "microphone,application:com.example");

  fs::remove(lib_.run(kListedRun) / "metadata.json");
  EXPECT_TRUE(s.source_settings(kListedRun)->empty());
}

// A diarized source saved without its identification (saved so for "all registered speakers") takes
// what the run was started with, while no correction changed that source since.
TEST_F(LibraryStore, ASourceSavedWithoutItsIdentificationTakesItFromTheStartConditions) {
  const std::string started =
      R"("start_conditions":{"version":1,"applied_audio_input":{"microphone":{"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,"output_filter":{"mode":"all"}},)"
      R"("applications":[{"bundle_id":"com.example","speaker":{"mode":"diarize","identification":{"mode":"selected","additional_speakers":["bo"]}}},)"
      R"({"bundle_id":"com.other","speaker":{"mode":"plain"}}]}})";
  const std::string settings = R"("source_settings":[{"source":"microphone","recording_duration_ms":1,"speaker_identification":null},)"
                               R"({"source":"application:com.example","recording_duration_ms":1},)"
                               R"({"source":"application:com.other","recording_duration_ms":1},)"
                               R"({"source":"application:com.fixed","recording_duration_ms":1,"fixed_speaker":"me"}])";
  const std::string corrected = R"("corrections":[{"version":1,"applied_to":[{"source":"microphone"}]}])";
  struct Case {
    const char* name;
    std::string metadata;
    std::vector<std::optional<std::string>> expected;  // per source in order: app com.example, com.fixed, com.other, microphone
  };
  using O = std::optional<std::string>;
  const std::vector<Case> cases = {
      {"started with identification", "{\"mode\":\"mixed\"," + settings + "," + started + "}",
       {O(R"({"mode":"selected","additional_speakers":["bo"]})"), std::nullopt, std::nullopt, O(R"({"mode":"all"})")}},
      {"a corrected source keeps what it has", "{\"mode\":\"mixed\"," + settings + "," + started + "," + corrected + "}",
       {O(R"({"mode":"selected","additional_speakers":["bo"]})"), std::nullopt, std::nullopt, std::nullopt}},
      {"no start conditions", "{\"mode\":\"mixed\"," + settings + "}", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("metadata.json", c.metadata);
    auto read = store().source_settings(kListedRun);
    ASSERT_TRUE(read.ok()) << read.error().text();
    ASSERT_EQ(read->size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const auto& got = (*read)[i].speaker_identification;
      SCOPED_TRACE((*read)[i].source);
      EXPECT_EQ(got ? O(vd::json::to_compact(*got)) : std::nullopt, c.expected[i]);
    }
  }
}

TEST_F(LibraryStore, SmallRunQueries) {
  put("metadata.json", R"({"summary_export_pending":true,"corrections":[{"a":1}]})");
  lib_.put_source(kListedRun, "microphone", "microphone");
  auto s = store();
  EXPECT_EQ(*s.has_echo_cancellation(kListedRun), false);
  put("sources/microphone/echo-cancellation.json", "{}");
  EXPECT_EQ(*s.has_echo_cancellation(kListedRun), true);
  EXPECT_EQ(*s.relabel_sources(kListedRun), std::vector<std::string>{});
  fs::create_directories(lib_.run(kListedRun) / "sources/microphone/captures");
  EXPECT_EQ(*s.relabel_sources(kListedRun), std::vector<std::string>{"microphone"});
  EXPECT_EQ(*s.has_final_transcript(kListedRun), false);
  put("transcript.jsonl", "\n" + segment(0, 1, "x"));
  EXPECT_EQ(*s.has_final_transcript(kListedRun), true);

  auto exec = s.execution_metadata(kListedRun);
  ASSERT_TRUE(exec.ok());
  EXPECT_TRUE(exec->summary_export_pending);
  EXPECT_EQ(exec->corrections.size(), 1u);
  put("metadata.json", R"({"summary_export_pending":"yes"})");
  EXPECT_EQ(s.execution_metadata(kListedRun).error().kind, Kind::ReadRun);
  fs::remove(lib_.run(kListedRun) / "metadata.json");
  EXPECT_FALSE(s.execution_metadata(kListedRun)->summary_export_pending);

  lib_.put("speakers/names.json", R"({"speakers":{"a":{"display_name":"Ann"}}})");
  EXPECT_EQ(*s.speaker_display_names({"b", "a", "b"}),
            (std::map<std::string, std::string>{{"a", "Ann"}, {"b", "b"}}));
}

// Transcripts are read line by line: a file of any length is listed and searched.
TEST_F(LibraryStore, TranscriptsLongerThanTheWholeFileBoundAreListedAndSearched) {
  namespace tq = vd::usecase::transcript_query;
  lib_.put("runs/a-small/transcript.jsonl", segment(kRunStart, kRunStart + 10, "small needle"));
  put("metadata.json", "{}");
  {
    // Nine long segments of an eighth of the bound each, between the first and the last one.
    std::ofstream out(lib_.run(kListedRun) / "transcript.jsonl", std::ios::binary);
    out << segment(kRunStart + 1000, kRunStart + 2000, "first words.", "bob");
    const std::string words(vd::adapters::LineReader::kMaxLineBytes / 8, 'w');
    for (int i = 0; i < 9; ++i) out << segment(kRunStart + 2000 + i, kRunStart + 3000, words);
    out << segment(kRunStart + 5000, kRunStart + 6000, "the needle at the end");
  }
  ASSERT_GT(fs::file_size(lib_.run(kListedRun) / "transcript.jsonl"), vd::kDefaultReadLimit);
  auto s = store();
  auto entries = s.list_entries();
  ASSERT_TRUE(entries.ok()) << entries.error().text();
  ASSERT_EQ(entries->size(), 2u);
  const TranscriptionListEntry& big = (*entries)[0];
  EXPECT_EQ(big.run_id, kListedRun);
  EXPECT_EQ(big.status, TranscriptionRunStatus::Completed);
  EXPECT_EQ(big.started_at_unix_ms, kRunStart + 1000);
  EXPECT_EQ(big.duration_ms, 5000u);
  EXPECT_EQ(big.speaker_display_names, (std::vector<std::string>{"alice", "bob"}));

  auto found = tq::search_with_speaker(s, tq::TranscriptSearchQuery{"needle", false}, std::nullopt, 10, false, false, {});
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_EQ(found->matches.size(), 2u);
  EXPECT_EQ(found->matches[0].run_id, kListedRun);
  EXPECT_EQ(found->matches[0].offset_ms, 4000u);
  EXPECT_EQ(found->matches[0].excerpt, "the needle at the end");
  EXPECT_EQ(found->matches[1].run_id, "a-small");
}

// Without context a search reads the newest runs only as far as it needs: a broken older run
// fails it only once the limit reaches that run, with the failure its transcript's reading
// gives. Up to there it finds what a search through every run finds.
TEST_F(LibraryStore, ASearchWithoutContextReadsOlderRunsOnlyWhenItNeedsThem) {
  namespace tq = vd::usecase::transcript_query;
  for (int i = 0; i < 5; ++i) {
    const std::string run = "runs/run-" + std::to_string(i) + "/";
    const uint64_t start = kRunStart + static_cast<uint64_t>(i) * 3'600'000;
    lib_.put(run + "metadata.json", R"({"started_at_unix_ms":)" + std::to_string(start) +
                                        R"(,"recording_duration_ms":60000})");
    lib_.put(run + "transcript.jsonl", segment(start, start + 1000, "budget " + std::to_string(i) + " first") +
                                           segment(start + 1000, start + 2000, "no match") +
                                           segment(start + 2000, start + 3000, "budget " + std::to_string(i) + " last"));
  }
  auto s = store();
  const auto search = [&](uint64_t limit, bool context) {
    return tq::search_with_speaker(s, tq::TranscriptSearchQuery{"budget", false}, std::nullopt, limit, false, context,
                                   {});
  };
  const auto excerpts = [](const tq::TranscriptSearchResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.matches) out.push_back(m.run_id + "|" + std::to_string(m.offset_ms) + "|" + m.excerpt);
    return out;
  };
  for (const uint64_t limit : {0, 1, 3, 4, 9, 10, 11}) {
    SCOPED_TRACE(limit);
    auto found = search(limit, false);
    auto full = search(limit, true);
    ASSERT_TRUE(found.ok() && full.ok());
    EXPECT_EQ(excerpts(*found), excerpts(*full));
    EXPECT_EQ(found->has_more, full->has_more);
  }
  auto newest = search(3, false);
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(excerpts(*newest), (std::vector<std::string>{"run-4|0|budget 4 first", "run-4|2000|budget 4 last",
                                                         "run-3|0|budget 3 first"}));

  lib_.put("runs/run-0/transcript.jsonl", "not json\n");
  EXPECT_TRUE(search(3, false).ok()) << "the oldest run is not read";
  EXPECT_TRUE(search(7, false).ok());
  auto reaching = search(8, false);
  ASSERT_FALSE(reaching.ok());
  EXPECT_EQ(reaching.error(), s.final_query_segments("run-0").error());
}

// One line over the line bound breaks its run, as any unreadable run file does: the listing
// (and so the search) fails naming it; the other runs still read.
TEST_F(LibraryStore, ALineOverTheLineBoundFailsItsRun) {
  namespace tq = vd::usecase::transcript_query;
  lib_.put("runs/a-small/transcript.jsonl", segment(kRunStart, kRunStart + 10, "needle"));
  // A sparse file: a segment, then a hole of zero bytes longer than the bound.
  put("transcript.jsonl", segment(kRunStart, kRunStart + 10, "needle"));
  const fs::path huge = lib_.run(kListedRun) / "transcript.jsonl";
  fs::resize_file(huge, fs::file_size(huge) + vd::adapters::LineReader::kMaxLineBytes + 1);
  const std::string failure = "failed to read transcription run: " + std::string(kListedRun) +
                              "/transcript.jsonl: read: " + huge.string() + ": File too large";
  auto s = store();
  auto listed = s.list_entries();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().text(), failure);
  auto searched = tq::search_with_speaker(s, tq::TranscriptSearchQuery{"needle", false}, std::nullopt, 10, false,
                                          false, {});
  ASSERT_FALSE(searched.ok());
  EXPECT_EQ(searched.error().text(), failure);
  EXPECT_EQ(s.final_query_segments("a-small")->size(), 1u);
}

TEST(CaptureIndex, FromAudioFileNames) {
  using S = FileSystemTranscriptionListStore;
  EXPECT_EQ(S::capture_index_from_audio_path("/x/capture-+7.opus"), 7u);
  EXPECT_EQ(S::capture_index_from_audio_path("capture-000012.wav"), 12u);
  EXPECT_EQ(S::capture_index_from_audio_path("capture-18446744073709551615.wav"), UINT64_MAX);
  for (const char* bad : {"capture-1.mp3", "capture-.wav", "capture--1.wav", "capture-18446744073709551616.wav",
                          "capture-1a.wav", "capture-+.wav", "clip-1.wav"}) {
    EXPECT_EQ(S::capture_index_from_audio_path(bad), std::nullopt) << bad;
  }
}

}  // namespace
