#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "adapters/run_store/capture_store.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "adapters/run_store/run_metadata.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "common/files.hpp"
#include "run_store_fixture.hpp"
#include "config/settings.hpp"
#include "diagnostics/queue_files.hpp"
#include "diagnostics/report.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::TranscriptSource;

constexpr const char* kRunId = "20261212T223045_123+0900-4242-0";

using test::slurp;
using test::write_text;

// Every regular file below `root`, by relative path.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = slurp(e.path());
  }
  return out;
}

// Every folder (the root included) and file below `root` with its permission bits.
std::vector<std::pair<std::string, unsigned>> modes(const fs::path& root) {
  std::vector<std::pair<std::string, unsigned>> out{{".", test::mode_of(root)}};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.emplace_back(fs::relative(e.path(), root).generic_string(), test::mode_of(e.path()));
  }
  return out;
}

ports::CaptureSessionMetadata session_metadata(std::uint64_t started_at) {
  ports::CaptureSessionMetadata m;
  m.started_at_unix_ms = started_at;
  m.recording_duration_ms = 180000;
  m.capture_duration_ms = 60000;
  m.capture_overlap_ms = 5000;
  m.capture_silence_threshold_dbfs = -45.5;
  m.capture_silence_min_duration_ms = 800;
  m.capture_tail_silence_min_duration_ms = 1500;
  m.transcription_model = "gpt-4o-transcribe-diarize";
  m.transcription_language = "ja";
  m.transcription_keywords = {"Zozovezor"};
  m.response_format = "diarized_json";
  m.chunking_strategy = "auto";
  m.known_speakers = {"Aiko"};
  m.diarization_max_speakers = 4;
  return m;
}

domain::MergedTranscriptSegment merged(std::string speaker, std::uint64_t start, std::uint64_t end, std::string text) {
  domain::MergedTranscriptSegment s;
  s.speaker_id = std::move(speaker);
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

// A stand-in codec: "encoded" audio is the WAV bytes behind a marker; reading gives fixed audio.
CaptureAudioCodec fake_codec() {
  CaptureAudioCodec c;
  c.encode = [](const std::vector<std::uint8_t>& wav) -> Result<std::vector<std::uint8_t>, Error> {
    std::vector<std::uint8_t> out = {'O', 'g', 'g', 'S'};
    out.insert(out.end(), wav.begin(), wav.begin() + 12);
    return out;
  };
  c.read = [](const fs::path&) -> Result<std::vector<std::uint8_t>, Error> { return test::make_wav(8000, 4); };
  return c;
}

class RunFilesTest : public test::RunStoreTest {
 protected:
  void SetUp() override {
    RunStoreTest::SetUp();
    old_umask_ = ::umask(0);  // every mode below must be set explicitly, not left to the umask
    auto lock = acquire_shared_run_lock(text_root_, kRunId);
    ASSERT_TRUE(lock.ok()) << lock.error().text;
    dirs_ = CaptureSessionDirs{kRunId, text_root_ / "runs" / kRunId, audio_root_ / "runs" / kRunId, *lock};
    ASSERT_TRUE(ensure_private_dir(dirs_.run_dir).ok());
    ASSERT_TRUE(ensure_private_dir(dirs_.audio_run_dir).ok());
  }
  void TearDown() override {
    ::umask(old_umask_);
    RunStoreTest::TearDown();
  }

  std::unique_ptr<FileSystemCaptureStore> store(const TranscriptSource& source) {
    auto s = FileSystemCaptureStore::new_for_source(dirs_, source);
    EXPECT_TRUE(s.ok()) << s.error().text();
    return s.ok() ? std::move(s).value() : nullptr;
  }

  mode_t old_umask_ = 022;
  CaptureSessionDirs dirs_;
};

// Writes a whole two-source run and compares every file of both run folders with the golden
// copies. Set VD_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
TEST_F(RunFilesTest, WholeRunMatchesGoldenFiles) {
  StartConditionsRequest start;
  start.applied_audio_input = json::Object{{"microphone", true}, {"applications", json::Array{"com.example.Meet"}},
                                           {"microphone_echo_cancellation", "auto"}};
  start.situation = domain::PresetSituation{};
  start.display_title = "  Weekly sync ";
  start.calendar_event = domain::CalendarEventOrigin{"evt-1", "Weekly sync", std::nullopt};
  start.entered_via_desktop = true;
  ASSERT_TRUE(dirs_.save_start_conditions(start).ok());

  const auto mic_source = TranscriptSource::microphone();
  const auto app_source = TranscriptSource::application("com.example.Meet");
  auto mic = store(mic_source);
  auto app = store(app_source);
  ASSERT_TRUE(mic && app);
  app->use_compressed_audio(fake_codec());

  ASSERT_TRUE(mic->persist_session_metadata(session_metadata(1797082245123)).ok());
  ASSERT_TRUE(app->persist_session_metadata(session_metadata(1797082245200)).ok());

  // Microphone: capture 3 transcribed.
  const ports::RecordedAudio wav{test::make_wav(16000, 160), "audio/wav"};
  auto processed = mic->persist_processing_audio(3, wav);
  ASSERT_TRUE(processed.ok()) << processed.error().text();
  EXPECT_EQ(*processed, wav);
  ASSERT_TRUE(mic->persist_capture_timing(3, 120000, 10).ok());
  EXPECT_EQ(*mic->request_state_directory(3), dirs_.run_dir / "sources/microphone/captures/capture-000003.requests");
  domain::DiarizedTranscript transcript;
  transcript.text = "Hello there. General Kenobi.";
  domain::TranscriptSegment seg;
  seg.speaker_id = "A";
  seg.start_ms = 0;
  seg.end_ms = 900;
  seg.text = "Hello there.";
  transcript.segments.push_back(seg);
  auto saved = mic->persist_transcript(3, 120000, transcript);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  ASSERT_TRUE(mic->persist_merged_segments({merged("A", 0, 900, "Hello there."), merged("B", 1000, 2000, "General Kenobi.")}).ok());
  domain::MergeAuditEntry audit;
  audit.capture_index = 3;
  audit.previous_overlap_range = {55000, 60000, "there", 5};
  audit.current_overlap_range = {0, 5000, "there", 5};
  audit.outcome = domain::MergeAuditOutcome::skipped(domain::MergeSkipReason::InsufficientNormalizedChars, 5, 5, 10);
  ASSERT_TRUE(mic->persist_merge_audit_entries({audit}).ok());

  // Application, stored compressed: capture 0 failed.
  auto opus = app->persist_processing_audio(0, wav);
  ASSERT_TRUE(opus.ok()) << opus.error().text();
  EXPECT_EQ(*opus, (ports::RecordedAudio{test::make_wav(8000, 4), "audio/wav"}));
  ASSERT_TRUE(app->persist_capture_timing(0, 0, 10).ok());
  ASSERT_TRUE(app->persist_capture_failure(0, "transcription failed: timed out").ok());
  EXPECT_EQ(app->stored_source_audio(0)->content_type, "audio/ogg");
  ASSERT_TRUE(app->persist_merged_segments({}).ok());

  // Run level.
  auto run = FileSystemMergedTranscriptStore::create(dirs_.run_dir);
  ASSERT_TRUE(run.ok()) << run.error().text();
  auto final_a = domain::SourcedTranscriptSegment::from_merged_with_offset(mic_source, 1797082245123,
                                                                             merged("A", 0, 900, "Hello there."));
  auto final_b = domain::SourcedTranscriptSegment::from_merged_with_offset(app_source, 1797082245200,
                                                                             merged("B", 1000, 2000, "General Kenobi."));
  ASSERT_TRUE(run->persist_final_segments({final_a, final_b}).ok());
  ports::MixedCaptureSessionMetadata mixed;
  mixed.title = "Weekly sync";
  mixed.summary = "Greetings were exchanged.";
  mixed.outline = {{0, "Greetings"}};
  mixed.title_generation.method = "pending";
  mixed.origin = ports::TranscriptionOrigin::recording_range(1797082245000, 1797082425000, {"c2", "c1", "c2"});
  mixed.mode = "mixed";
  mixed.source_settings = {ports::MixedCaptureSourceSettings::from_session(mic_source, session_metadata(1797082245123))};
  mixed.source_outcomes = {{mic_source, 1797082245123, ports::MixedCaptureSourceStatus::Succeeded, 0, std::nullopt},
                           {app_source, 1797082245200, ports::MixedCaptureSourceStatus::Failed, 1, "timed out"}};
  ASSERT_TRUE(run->persist_mixed_session_metadata(mixed).ok());

  // Byte for byte against the golden copies, with nothing missing and nothing extra.
  const fs::path golden = fs::path(VD_SOURCE_DIR) / "tests/engine/adapters/run_store/golden";
  const std::pair<std::string, fs::path> roots[] = {{"text", dirs_.run_dir}, {"audio", dirs_.audio_run_dir}};
  for (const auto& [name, root] : roots) {
    const auto got = tree(root);
    if (std::getenv("VD_UPDATE_GOLDEN") != nullptr) {
      const mode_t test_umask = ::umask(022);  // golden copies get ordinary repository modes
      fs::remove_all(golden / name);
      for (const auto& [rel, bytes] : got) write_text(golden / name / rel, bytes);
      ::umask(test_umask);
    }
    EXPECT_EQ(got, tree(golden / name)) << name;
  }

  // Private throughout: every folder 0700, every file 0600, whatever the umask.
  for (const auto& [name, root] : roots) {
    for (const auto& [rel, mode] : modes(root)) {
      EXPECT_EQ(mode, fs::is_directory(root / rel) ? 0700u : 0600u) << name << "/" << rel;
    }
  }

  // What was written reads back through the reading forms.
  auto meta = json::from_text<StoredRunMetadata>(slurp(dirs_.run_dir / "metadata.json"));
  ASSERT_TRUE(meta.ok()) << meta.error().message;
  EXPECT_EQ(meta->display_title, "Weekly sync");  // kept from the start conditions
  EXPECT_EQ(meta->calendar_event->key, "evt-1");
  ASSERT_TRUE(meta->source_outcomes.has_value());
  EXPECT_EQ(meta->source_outcomes->at(1).source, app_source);
  EXPECT_EQ(meta->source_settings->at(0).recording_duration_ms, 180000u);
  auto capture = json::from_text<StoredCaptureOwned>(slurp(mic->paths().capture_path(3)));
  ASSERT_TRUE(capture.ok()) << capture.error().message;
  EXPECT_EQ(capture->source_audio.audio_id,
            std::string("runs:") + kRunId + ":sources:microphone:audios:capture-000003.wav");
  EXPECT_EQ(capture->segments, transcript.segments);
  const std::string final_text = slurp(run->transcript_path());
  auto line = json::from_text<StoredFinalSegment>(final_text.substr(0, final_text.find('\n')));
  ASSERT_TRUE(line.ok()) << line.error().message;
  EXPECT_EQ(line->start_ms, 1797082245123u);
  auto source_meta = json::from_text<StoredSourceMetadata>(slurp(mic->paths().metadata_path));
  ASSERT_TRUE(source_meta.ok());
  EXPECT_EQ(source_meta->started_at_unix_ms, 1797082245123u);
}

TEST_F(RunFilesTest, CaptureStoreEdgeCases) {
  auto mic = store(TranscriptSource::microphone());
  ASSERT_TRUE(mic);
  const auto& p = mic->paths();

  // Timing before any audio: the timing file is written, then the missing audio metadata fails.
  auto timing = mic->persist_capture_timing(1, 0, 10);
  ASSERT_FALSE(timing.ok());
  EXPECT_EQ(timing.error().text().rfind("failed to write capture file: ", 0), 0u);
  EXPECT_TRUE(fs::exists(p.captures_dir / "capture-000001.timing.json"));

  // Audio whose header cannot be read is still saved, without a duration.
  const ports::RecordedAudio junk{{'n', 'o', 't', ' ', 'w', 'a', 'v'}, "audio/wav"};
  ASSERT_TRUE(mic->persist_processing_audio(2, junk).ok());
  EXPECT_EQ(slurp(p.audio_path(2)), "not wav");
  auto meta = json::from_text<AudioMetadata>(slurp(p.captures_dir / "capture-000002.audio.json")).value();
  EXPECT_EQ(meta.duration_ms, std::nullopt);
  EXPECT_EQ(meta.capture_start_ms, std::nullopt);
  ASSERT_TRUE(mic->persist_capture_timing(2, 60000, 7).ok());
  meta = json::from_text<AudioMetadata>(slurp(p.captures_dir / "capture-000002.audio.json")).value();
  EXPECT_EQ(meta.capture_start_ms, 60000u);

  // A capture record without voice features or candidates has exactly four members.
  domain::DiarizedTranscript t;
  t.text = "hi";
  ASSERT_TRUE(mic->persist_transcript(2, 60000, t).ok());
  auto record = json::parse(slurp(p.capture_path(2))).value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : *record.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"capture_start_ms", "segments", "source_audio", "text"}));

  // A transcript for a capture whose audio metadata points elsewhere is refused.
  write_text(p.captures_dir / "capture-000004.audio.json",
             "{\"capture_start_ms\":1,\"duration_ms\":1,\"relative_path\":\"../../etc/passwd\"}");
  auto refused = mic->persist_transcript(4, 0, t);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "failed to write capture file: Invalid audio metadata path");
  EXPECT_FALSE(fs::exists(p.capture_path(4)));

  // Appends grow; a second store on the same source starts both logs empty again.
  ASSERT_TRUE(mic->persist_merged_segments({merged("A", 0, 1, "x")}).ok());
  ASSERT_TRUE(mic->persist_merged_segments({merged("A", 1, 2, "y")}).ok());
  const std::string log = slurp(p.transcript_path);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  auto again = store(TranscriptSource::microphone());
  ASSERT_TRUE(again);
  EXPECT_EQ(slurp(p.transcript_path), "");
  EXPECT_EQ(slurp(p.merge_audit_path), "");
  fs::remove(p.transcript_path);
  ASSERT_TRUE(again->persist_merged_segments({}).ok());
  EXPECT_EQ(slurp(p.transcript_path), "");

  // A run id that is not one path component never becomes a folder.
  CaptureSessionDirs escaping = dirs_;
  escaping.run_id = "../elsewhere";
  auto bad = FileSystemCaptureStore::new_for_source(escaping, TranscriptSource::microphone());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "failed to create storage directories: invalid run id: ../elsewhere");
}

TEST_F(RunFilesTest, FailedTranscriptSaveIsReportedWithTheRecoveryScope) {
  const fs::path profile = dir_ / "profile";
  fs::create_directories(profile);
  auto settings = config::Settings::new_for(profile);
  settings.diagnostics_enabled = true;
  write_text(profile / "settings.json", settings.to_file_text());
  diagnostics::set_root(profile);

  auto mic = store(TranscriptSource::microphone());
  ASSERT_TRUE(mic);
  const auto& p = mic->paths();
  fs::create_directories(p.captures_dir / "capture-000004.requests");
  write_text(p.captures_dir / "capture-000004.requests" / "recovery-scope.json",
             R"({"scope_id":"11-22","previous_request_id":"33-44"})");
  write_text(p.captures_dir / "capture-000004.audio.json",
             "{\"capture_start_ms\":1,\"duration_ms\":1,\"relative_path\":\"../../etc/passwd\"}");
  ASSERT_FALSE(mic->persist_transcript(4, 0, domain::DiarizedTranscript{}).ok());

  const auto queue = diagnostics::load(profile);
  ASSERT_EQ(queue.events.size(), 1u);
  EXPECT_EQ(queue.events[0].code, diagnostics::DiagnosticCode::ResultSaveFailed);
  EXPECT_EQ(queue.events[0].context.scope_id, "11-22");
  EXPECT_EQ(queue.events[0].context.previous_request_id, "33-44");
  EXPECT_TRUE(queue.events[0].context.attempt_id.has_value());
}

TEST_F(RunFilesTest, MetadataRewriteKeepsHistory) {
  auto run = FileSystemMergedTranscriptStore::create(dirs_.run_dir);
  ASSERT_TRUE(run.ok());
  const fs::path path = run->metadata_path();
  auto write_single = [&](std::optional<std::string> title) {
    return run->persist_single_session_metadata(title, std::nullopt, {}, {}, ports::TranscriptionOrigin::audio_file("/a.wav", 5),
                                                session_metadata(1));
  };

  // No file yet: the new record alone.
  ASSERT_TRUE(write_single("T").ok());
  ports::SingleCaptureSessionMetadata expected;
  expected.title = "T";
  expected.origin = ports::TranscriptionOrigin::audio_file("/a.wav", 5);
  expected.session = session_metadata(1);
  EXPECT_EQ(slurp(path), json::to_value(expected).to_pretty() + "\n");

  // History keys of the existing file win, null included; other keys are replaced.
  write_text(path, R"({"display_title":"Kept","corrections":[{"a":1},{"b":2}],"calendar_event":null,"title":"old"})");
  ASSERT_TRUE(write_single("New").ok());
  auto doc = json::parse(slurp(path)).value();
  EXPECT_EQ(*doc.find("display_title")->as_string(), "Kept");
  EXPECT_EQ(doc.find("corrections")->as_array()->size(), 2u);
  EXPECT_TRUE(doc.find("calendar_event")->is_null());
  EXPECT_EQ(doc.find("start_conditions"), nullptr);
  EXPECT_EQ(*doc.find("title")->as_string(), "New");
  EXPECT_EQ(*doc.find("mode")->as_string(), "single");
  EXPECT_EQ(json::from_text<StoredRunMetadata>(slurp(path))->calendar_event, std::nullopt);

  // An unreadable file blocks the rewrite and stays as it was.
  write_text(path, "{not json");
  auto blocked = write_single("Other");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().text().rfind("failed to serialize metadata file: ", 0), 0u) << blocked.error().text();
  EXPECT_EQ(slurp(path), "{not json");
}

TEST_F(RunFilesTest, FinalTranscriptFailureAndSummaryRefresh) {
  auto run = FileSystemMergedTranscriptStore::create(dirs_.run_dir);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(slurp(run->transcript_path()), "");
  const auto seg = domain::SourcedTranscriptSegment::from_merged_with_offset(TranscriptSource::file(), 0,
                                                                           merged("A", 0, 1, "x"));

  // A failed write leaves no temporary file behind.
  fs::remove(run->transcript_path());
  fs::create_directories(run->transcript_path() / "blocker");
  auto failed = run->persist_final_segments({seg});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text().rfind("failed to append merged log file: ", 0), 0u) << failed.error().text();
  for (const auto& e : fs::directory_iterator(dirs_.run_dir)) {
    EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << e.path();
  }
  fs::remove_all(run->transcript_path());

  // The store keeps what it saved for the caller that derives files from it.
  ASSERT_TRUE(run->persist_final_segments({seg}).ok());
  ASSERT_TRUE(run->saved_segments().has_value());
  EXPECT_EQ(run->saved_segments()->size(), 1u);
  const std::string lines = slurp(run->transcript_path());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

TEST(RunMetadataReading, DefaultsAndRequiredMembers) {
  auto empty = json::from_text<adapters::StoredRunMetadata>(R"({"title":null,"other":1})");
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_EQ(*empty, StoredRunMetadata{});

  auto missing = json::from_text<StoredRunMetadata>(R"({"source_settings":[{"source":"microphone"}]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing field `recording_duration_ms`"), std::string::npos)
      << missing.error().message;

  auto dup = json::from_text<StoredRunMetadata>(R"({"title":"a","title":"b"})");
  EXPECT_FALSE(dup.ok());
  EXPECT_FALSE(json::from_text<StoredFinalSegment>(R"({"speaker_id":"A","start_ms":1,"end_ms":2})").ok());
}

}  // namespace
}  // namespace vd::adapters
