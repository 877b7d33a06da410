// The relabel store over real run folders: capture names, reading captures with their audio,
// rewriting captures, the final transcript and metadata, the run start, the sources' merged
// transcripts, and the speaker settings with their correction history.

#include "adapters/conversation_library/relabel_run_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapters/conversation_library/execution_history.hpp"
#include "support/saved_run.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using test::SavedRun;
using RelabelKind = ports::RelabelRunStoreError::Kind;

constexpr const char* kRelabelRun = "20250314T093000_000+0900-4242-1";

class RelabelStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", (dir_.path() / "locks").c_str(), 1), 0);
    run_.write();
  }
  void TearDown() override { ::unsetenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT"); }

  fs::path text() const { return dir_.path() / "text"; }
  fs::path audio() const { return dir_.path() / "audio"; }
  FileSystemRelabelRunStore open() {
    auto s = FileSystemRelabelRunStore::open_for_relabel(text(), audio(), kRelabelRun);
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
  }
  json::Value metadata() { return *json::parse(SavedRun::slurp(run_.run_dir() / "metadata.json")); }

  test::TempDir dir_;
  SavedRun run_{text(), audio(), kRelabelRun};
};

TEST(RelabelCaptureNames, OnlyCaptureRecordNamesGiveAnIndex) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"capture-000007.json", 7},    {"capture-7.json", 7},          {"capture-+7.json", 7},
      {"dir/capture-12.json", 12},   {"capture-.json", std::nullopt}, {"capture--7.json", std::nullopt},
      {"capture-7.JSON", std::nullopt}, {"capture-000007.audio.json", std::nullopt},
      {"capture-+.json", std::nullopt}, {"capture-18446744073709551616.json", std::nullopt},
  };
  for (const auto& [name, index] : cases)
    EXPECT_EQ(FileSystemRelabelRunStore::capture_index_from_path(name), index) << name;
}

TEST_F(RelabelStore, AnInvalidRunIdCannotBeLocked) {
  auto s = FileSystemRelabelRunStore::open_for_relabel(text(), audio(), "../x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "failed to lock relabel run: invalid run id: ../x");
}

TEST_F(RelabelStore, SourcesWithoutSavedAudioAreNotOffered) {
  auto both = FileSystemRelabelRunStore::available_sources(text(), audio(), kRelabelRun);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->size(), 2u);
  fs::remove_all(run_.audio_dir(run_.app_dir()));
  auto mic_only = FileSystemRelabelRunStore::available_sources(text(), audio(), kRelabelRun);
  ASSERT_TRUE(mic_only.ok());
  EXPECT_EQ(*mic_only, std::vector<domain::TranscriptSource>{domain::TranscriptSource::microphone()});
}

TEST_F(RelabelStore, ReadsCapturesInIndexOrderWithTheirAudioAndFailsWithoutIt) {
  // Index 10 sorts after 2 with padded names.
  fs::copy_file(run_.source_dir("microphone") / "captures/capture-000002.json",
                run_.source_dir("microphone") / "captures/capture-000010.json");
  fs::copy_file(run_.audio_dir("microphone") / "capture-000002.wav", run_.audio_dir("microphone") / "capture-000010.wav");
  SavedRun::put(run_.source_dir("microphone") / "captures/capture-000002.audio.json",  // not a capture record
                std::string(R"({"relative_path":"runs/)") + kRelabelRun + R"(/sources/microphone/audios/capture-000002.wav"})");
  auto view = open().for_source(domain::TranscriptSource::microphone());
  auto captures = view.read_captures();
  ASSERT_TRUE(captures.ok()) << captures.error().text();
  ASSERT_EQ(captures->size(), 3u);
  EXPECT_EQ((*captures)[1].capture_index, 2u);
  EXPECT_EQ((*captures)[2].capture_index, 10u);
  EXPECT_EQ((*captures)[1].capture_start_ms, 10000u);
  EXPECT_EQ((*captures)[0].audio.media_type, "audio/wav");
  EXPECT_EQ(std::string((*captures)[0].audio.bytes.begin(), (*captures)[0].audio.bytes.begin() + 4), "RIFF");
  EXPECT_FALSE((*captures)[0].transcript.speaker_features.has_value());
  EXPECT_EQ((*captures)[0].transcript.segments.size(), 2u);

  fs::remove(run_.audio_dir("microphone") / "capture-000010.wav");
  auto missing = view.read_captures();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, RelabelKind::ReadAudio);

  auto run_view = FileSystemRelabelRunStore::with_lock(text(), audio(), kRelabelRun, nullptr);
  EXPECT_EQ(run_view.read_captures().error().text(),
            "failed to read capture file: source must be specified for capture relabeling");
}

TEST_F(RelabelStore, RewrittenCapturesNameTheirOwnAudioAndOmitEmptyVoiceData) {
  const fs::path captures = run_.source_dir("microphone") / "captures";
  SavedRun::put(captures / "capture-000003.audio.json",
                std::string(R"({"relative_path":"runs/)") + kRelabelRun + R"(/sources/microphone/audios/capture-000003.opus"})");
  auto view = open().for_source(domain::TranscriptSource::microphone());
  ports::StoredRelabelCapture opus;
  opus.capture_index = 3;
  opus.capture_start_ms = 20000;
  opus.transcript.text = "t";
  ports::StoredRelabelCapture plain = opus;
  plain.capture_index = 4;
  ASSERT_TRUE(view.rewrite_captures({opus, plain}).ok());

  auto three = json::parse(SavedRun::slurp(captures / "capture-000003.json"));
  const std::string rel = std::string("runs/") + kRelabelRun + "/sources/microphone/audios/capture-000003.opus";
  std::string id = rel;
  std::replace(id.begin(), id.end(), '/', ':');
  EXPECT_EQ(*three->find("source_audio"), json::Value(json::Object{{"audio_id", json::Value(id)},
                                                                   {"relative_path", json::Value(rel)},
                                                                   {"content_type", json::Value("audio/ogg")}}));
  EXPECT_EQ(three->find("speaker_features"), nullptr);
  EXPECT_EQ(three->find("voice_candidates"), nullptr);
  const std::string four = SavedRun::slurp(captures / "capture-000004.json");
  EXPECT_NE(four.find("/audios/capture-000004.wav\""), std::string::npos) << four;
  EXPECT_NE(four.find("\"audio/wav\""), std::string::npos);
  EXPECT_EQ(four.back(), '\n');
}

TEST_F(RelabelStore, TheFinalTranscriptIsWrittenOnlyAtTheRunRootAndReplacedWhole) {
  const fs::path final_path = run_.run_dir() / "transcript.jsonl";
  const std::string before = SavedRun::slurp(final_path);
  auto refused = open().for_source(domain::TranscriptSource::microphone()).rewrite_final_segments({});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "failed to open merged log file: final output store must be opened at run root");
  EXPECT_EQ(SavedRun::slurp(final_path), before);

  // A failing replacement leaves the old file and no temporary file behind.
  if (::geteuid() != 0) {
    ::chmod(run_.run_dir().c_str(), 0500);
    auto denied = open().rewrite_final_segments({});
    ::chmod(run_.run_dir().c_str(), 0700);
    EXPECT_FALSE(denied.ok());
    EXPECT_EQ(SavedRun::slurp(final_path), before);
  }
  for (const auto& e : fs::directory_iterator(run_.run_dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(RelabelStore, TheRunStartComesFromTheOriginThenTheMetadataThenTheSourceOutcomes) {
  struct Case {
    std::string metadata;
    std::uint64_t start;
  };
  const std::vector<Case> cases = {
      {R"({"origin":{"start_unix_ms":1000},"started_at_unix_ms":2000})", 1000},
      {R"({"origin":{"start_unix_ms":-5},"started_at_unix_ms":2000})", 2000},
      {R"({"source_outcomes":[{"source":"microphone","started_at_unix_ms":5000},)"
       R"({"source":"file","started_at_unix_ms":3000}]})",
       3000},
      {"{}", SavedRun::kStart},  // from the sources' own metadata
  };
  for (const Case& c : cases) {
    SavedRun::put(run_.run_dir() / "metadata.json", c.metadata);
    auto start = open().read_run_started_at_unix_ms();
    ASSERT_TRUE(start.ok()) << c.metadata << ": " << start.error().text();
    EXPECT_EQ(*start, c.start) << c.metadata;
  }
}

TEST_F(RelabelStore, MergedTranscriptsAreReadPerSourceAndRefusedWhenTheyCannotBePlaced) {
  SavedRun::put(run_.source_dir(run_.app_dir()) / "transcript.jsonl", "\n  \n\t\n");
  auto sources = open().read_source_merged_segments();
  ASSERT_TRUE(sources.ok()) << sources.error().text();
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_EQ((*sources)[0].source, domain::TranscriptSource::microphone());
  EXPECT_EQ((*sources)[0].started_at_unix_ms, SavedRun::kStart);
  EXPECT_EQ((*sources)[0].segments.size(), 3u);
  EXPECT_TRUE((*sources)[1].segments.empty());

  SavedRun::put(run_.source_dir(run_.app_dir()) / "transcript.jsonl", "{\n");
  EXPECT_EQ(open().read_source_merged_segments().error().kind, RelabelKind::SerializeMerged);

  fs::remove(run_.source_dir(run_.app_dir()) / "metadata.json");
  auto unplaced = open().read_source_merged_segments();
  ASSERT_FALSE(unplaced.ok());
  EXPECT_EQ(unplaced.error().text(), "failed to read metadata file: " +
                                         (run_.source_dir(run_.app_dir()) / "metadata.json").string() +
                                         " is missing for non-empty source merged file");
  SavedRun::put(run_.source_dir(run_.app_dir()) / "transcript.jsonl", "");
  auto skipped = open().read_source_merged_segments();
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(skipped->size(), 1u);
}

TEST_F(RelabelStore, TitleRewriteKeepsOtherKeysClearsTheSummaryErrorAndRefreshesSummaryMd) {
  SavedRun::put(run_.run_dir() / "metadata.json",
                R"({"title":"Old","display_title":"Mine","last_summary_error":"boom","started_at_unix_ms":7})");
  ports::TranscriptTitleGenerationMetadata generation;
  generation.method = "failed";
  ASSERT_TRUE(open().rewrite_final_metadata_title(std::nullopt, std::nullopt, {}, generation).ok());
  const json::Value m = metadata();
  EXPECT_EQ(*m.find("title"), json::Value());
  EXPECT_EQ(*m.find("summary"), json::Value());
  EXPECT_EQ(*m.find("last_summary_error"), json::Value());
  EXPECT_EQ(*m.find("display_title"), json::Value("Mine"));
  EXPECT_EQ(*m.find("started_at_unix_ms"), json::Value(7));
  EXPECT_TRUE(fs::exists(run_.run_dir() / "summary.md"));
}

TEST_F(RelabelStore, SpeakerSettingsAreRewrittenWithOneCorrectionEntry) {
  auto run = open();
  const auto app = domain::TranscriptSource::application("com.example.Meet");
  ASSERT_TRUE(run.rewrite_speaker_settings(app, domain::SpeakerOutputFilter::exclude({"bob"}), std::nullopt, {"carol"},
                                           3, domain::SpeakerCandidates::selected({"carol"}))
                  .ok());
  json::Value m = metadata();
  const json::Value& settings = (*m.find("source_settings")->as_array())[1];
  EXPECT_EQ(*settings.find("initial_speaker_output_filter"), json::Value(json::Object{{"mode", json::Value("all")}}));
  EXPECT_EQ(settings.find("speaker_output_filter")->to_compact(), R"({"mode":"exclude","speakers":["bob"]})");
  EXPECT_EQ(*settings.find("diarization_max_speakers"), json::Value(3));
  const json::Array& corrections = *m.find("corrections")->as_array();
  ASSERT_EQ(corrections.size(), 1u);
  EXPECT_EQ(*corrections[0].find("operation"), json::Value("relabel"));
  const json::Value& applied = (*corrections[0].find("applied_to")->as_array())[0];
  EXPECT_EQ(*applied.find("source"), json::Value(SavedRun::kApp));
  EXPECT_EQ(*applied.find("from")->find("diarization_max_speakers"), json::Value());
  EXPECT_EQ(*applied.find("to")->find("known_speakers"), json::Value(json::Array{json::Value("carol")}));

  // The same settings again: nothing new to record; the first filter stays the initial one.
  ASSERT_TRUE(run.rewrite_speaker_settings(app, domain::SpeakerOutputFilter::exclude({"bob"}), std::nullopt, {"carol"},
                                           3, domain::SpeakerCandidates::selected({"carol"}))
                  .ok());
  m = metadata();
  EXPECT_EQ(m.find("corrections")->as_array()->size(), 1u);
  EXPECT_EQ(*(*m.find("source_settings")->as_array())[1].find("initial_speaker_output_filter"),
            json::Value(json::Object{{"mode", json::Value("all")}}));
}

TEST_F(RelabelStore, AMixedRunWithoutTheSourcesSettingsIsLeftUnchanged) {
  const std::string before = SavedRun::slurp(run_.run_dir() / "metadata.json");
  auto r = open().rewrite_speaker_settings(domain::TranscriptSource::file(), domain::SpeakerOutputFilter::all(), "x",
                                           {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "metadata is missing source settings for file");
  EXPECT_EQ(SavedRun::slurp(run_.run_dir() / "metadata.json"), before);
}

TEST_F(RelabelStore, ASingleSourceRunKeepsANullInitialFilterAcrossRewrites) {
  SavedRun::put(run_.run_dir() / "metadata.json", R"({"title":"t"})");
  auto run = open();
  for (const char* speaker : {"a", "b"}) {
    ASSERT_TRUE(run.rewrite_speaker_settings(domain::TranscriptSource::microphone(),
                                             domain::SpeakerOutputFilter::include({speaker}), speaker, {}, std::nullopt,
                                             std::nullopt)
                    .ok());
    const json::Value m = metadata();
    EXPECT_EQ(*m.find("initial_speaker_output_filter"), json::Value());
    EXPECT_EQ(*m.find("fixed_speaker"), json::Value(speaker));
  }
  // A fixed speaker's view holds only the speaker and the filter.
  const json::Value m = metadata();
  const json::Value& to = *(*m.find("corrections")->as_array())[1].find("applied_to")->as_array()->front().find("to");
  EXPECT_EQ(to.as_object()->size(), 2u);
}

TEST(CorrectionHistory, ASceneChangeNamesTheSituationListItTouched) {
  const json::Value situation = *json::parse(
      R"({"version":2,"kind":"in_person","listening":"speakers","local_presence":"group","applications":["com.a"],)"
      R"("local_speakers":[],"remote_speakers":[],"customized_sources":[]})");
  json::Value metadata = json::Object{
      {"start_conditions", json::Object{{"version", json::Value(1)}, {"resolution_version", json::Value(1)},
                                        {"situation", situation}}}};
  const json::Value before = *json::parse(R"({"fixed_speaker":null,"speaker_identification":{"mode":"selected","additional_speakers":["guest-1"]}})");
  const json::Value after = *json::parse(
      R"({"fixed_speaker":null,"speaker_identification":{"mode":"selected","additional_speakers":["guest-1","guest-2"]}})");
  ASSERT_TRUE(execution_history::record_correction(metadata, domain::TranscriptSource::microphone(), before, after, 42).ok());
  const json::Value& entry = metadata.find("corrections")->as_array()->front();
  EXPECT_EQ(entry.find("change")->to_compact(),
            R"({"local_speakers":{"from":["guest-1"],"to":["guest-1","guest-2"]}})");
  EXPECT_EQ(*entry.find("situation_version"), json::Value(2));
  EXPECT_EQ(*entry.find("at_unix_ms"), json::Value(42));

  // No change for an application the user customized, nor without start conditions.
  EXPECT_EQ(execution_history::candidate_field(situation, domain::TranscriptSource::application("com.b")), std::nullopt);
  json::Value plain = json::Object{};
  ASSERT_TRUE(execution_history::record_correction(plain, domain::TranscriptSource::microphone(), before, after, 1).ok());
  EXPECT_EQ(plain.find("corrections")->as_array()->front().find("change"), nullptr);

  json::Value broken = json::Object{{"corrections", json::Object{}}};
  auto refused = execution_history::record_correction(broken, domain::TranscriptSource::microphone(), before, after, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "failed to parse metadata file: Invalid corrections array");
}

}  // namespace
}  // namespace vd::adapters
