// Registered-voice relabel over a real saved run and voice library: the checks that open it,
// the plan, coverage of the source's lines, the rewrite of only that source's speaker fields,
// and cancellation before the transcript is replaced.

#include "adapters/conversation_library/registered_relabel.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapters/storage/runtime_locks.hpp"
#include "support/fake_relabeler.hpp"
#include "support/saved_run.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::registered_relabel {
namespace {

namespace fs = std::filesystem;
using test::SavedRun;
using K = Error::Kind;

constexpr const char* kRun = "20250314T093000_000+0900-4242-1";

class NoProgress : public ports::UnreportedProgress {};

class RegisteredRelabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", (dir_.path() / "locks").c_str(), 1), 0);
    run_.write();
    run_.write_voice_library();
  }
  void TearDown() override { ::unsetenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT"); }

  Result<RegisteredRelabel, Error> open_alice() {
    return RegisteredRelabel::open_with_candidates(text(), audio(), kRun, domain::TranscriptSource::microphone(),
                                                   std::string("alice"), std::nullopt);
  }
  Result<RegisteredRelabel, Error> open_candidates(domain::TranscriptSource source, domain::SpeakerCandidates c) {
    return RegisteredRelabel::open_with_candidates(text(), audio(), kRun, source, std::nullopt, c);
  }
  std::vector<domain::KnownSpeakerEmbedding> known(const std::vector<std::string>& ids) {
    FileSystemSpeakerStore store(text(), audio());
    std::vector<domain::KnownSpeakerEmbedding> out;
    for (const auto& id : ids) out.push_back(*store.read_embedding(id));
    return out;
  }
  std::vector<json::Value> final_lines() {
    std::vector<json::Value> out;
    std::string text = SavedRun::slurp(run_.run_dir() / "transcript.jsonl");
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      out.push_back(*json::parse(text.substr(pos, end - pos)));
      pos = end + 1;
    }
    return out;
  }
  fs::path text() const { return dir_.path() / "text"; }
  fs::path audio() const { return dir_.path() / "audio"; }

  test::TempDir dir_;
  SavedRun run_{text(), audio(), kRun};
};

TEST_F(RegisteredRelabelTest, TheRegistrationFormPlansAgainstTheRegisteredVoiceAndTheSavedFeatures) {
  auto relabel = open_alice();
  ASSERT_TRUE(relabel.ok()) << relabel.error().text();
  const Plan plan = relabel->plan();
  EXPECT_EQ(plan.speaker_name, std::optional<std::string>("Alice"));
  EXPECT_TRUE(plan.candidates.is_all());
  EXPECT_EQ(plan.known_speakers, (std::vector<std::string>{"alice", "carol"}));
  EXPECT_EQ(plan.audio_duration_ms, 20000u);
  EXPECT_EQ(plan.transcript_revision.size(), 64u);
  ASSERT_TRUE(relabel->saved_features().has_value());
  EXPECT_EQ(relabel->saved_features()->size(), 2u);
  const json::Value json = plan.to_json();
  EXPECT_EQ(json.to_compact().rfind(R"({"audio_duration_ms":20000,"candidates":{"mode":"all"},"known_speakers":["alice","carol"],)", 0), 0u)
      << json.to_compact();

  // The same run inspected twice plans the same; one more line changes the revision.
  relabel = Result<RegisteredRelabel, Error>(fail(Error::of(K::Busy)));  // drops the first, releasing the lock
  auto again = open_alice();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->plan(), plan);
  again = Result<RegisteredRelabel, Error>(fail(Error::of(K::Busy)));
  SavedRun::put(run_.run_dir() / "transcript.jsonl", run_.final_transcript() + run_.final_transcript());
  auto changed = open_alice();
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(changed->plan().transcript_revision, plan.transcript_revision);
}

// A run started in the window with "all registered speakers" keeps no identification in its source
// settings; its start conditions tell, so it plans as one saved with "all". Without them it is unknown.
TEST_F(RegisteredRelabelTest, AnIdentificationLeftOutIsTakenFromWhatTheRunWasStartedWith) {
  std::string m = run_.metadata();
  for (std::size_t at = m.find(R"("speaker_identification":{"mode":"all"})"); at != std::string::npos;
       at = m.find(R"("speaker_identification":{"mode":"all"})")) {
    m.replace(at, std::string_view(R"("speaker_identification":{"mode":"all"})").size(), R"("speaker_identification":null)");
  }
  SavedRun::put(run_.run_dir() / "metadata.json", m);
  {
    auto unknown = open_alice();
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().kind, K::SettingsUnknown);
  }
  const std::string started =
      R"("start_conditions":{"version":1,"applied_audio_input":{"microphone":{"mode":"diarize","identification":{"mode":"all"},)"
      R"("max_speakers":null,"output_filter":{"mode":"all"}},"applications":[]}},)";
  m.insert(1, started);
  SavedRun::put(run_.run_dir() / "metadata.json", m);
  auto relabel = open_alice();
  ASSERT_TRUE(relabel.ok()) << relabel.error().text();
  EXPECT_TRUE(relabel->plan().candidates.is_all());
  EXPECT_EQ(relabel->plan().known_speakers, (std::vector<std::string>{"alice", "carol"}));
  relabel = Result<RegisteredRelabel, Error>(fail(Error::of(K::Busy)));  // releases the run's lock
  auto chosen = open_candidates(domain::TranscriptSource::microphone(), domain::SpeakerCandidates::selected({"carol"}));
  ASSERT_TRUE(chosen.ok()) << chosen.error().text();
  EXPECT_EQ(chosen->plan().known_speakers, (std::vector<std::string>{"carol"}));
}

TEST_F(RegisteredRelabelTest, OpeningRefusesRunsThatCannotBeRelabelledSafely) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<Result<RegisteredRelabel, Error>()> open;
    K expected;
  };
  const auto mic = domain::TranscriptSource::microphone();
  const auto app = domain::TranscriptSource::application("com.example.Meet");
  const std::vector<Case> cases = {
      {"registered from another source", [] {}, [&] {
         return RegisteredRelabel::open_with_candidates(text(), audio(), kRun, app, std::string("alice"), std::nullopt);
       }, K::RegistrationUnavailable},
      {"not registered from this run", [] {}, [&] {
         return RegisteredRelabel::open_with_candidates(text(), audio(), kRun, mic, std::string("carol"), std::nullopt);
       }, K::RegistrationUnavailable},
      {"sample gone", [&] { fs::remove(audio() / "speakers/alice.wav"); }, [&] { return open_alice(); },
       K::RegistrationUnavailable},
      {"both forms", [] {}, [&] {
         return RegisteredRelabel::open_with_candidates(text(), audio(), kRun, mic, std::string("alice"),
                                                        domain::SpeakerCandidates::all());
       }, K::SettingsUnknown},
      {"neither form", [] {}, [&] {
         return RegisteredRelabel::open_with_candidates(text(), audio(), kRun, mic, std::nullopt, std::nullopt);
       }, K::SettingsUnknown},
      {"candidate without a sample", [] {}, [&] { return open_candidates(mic, domain::SpeakerCandidates::selected({"dave"})); },
       K::CandidateUnavailable},
      {"fixed speaker", [&] {
         std::string m = run_.metadata();
         m.replace(m.find(R"("fixed_speaker":null)"), 20, R"("fixed_speaker":"me")");
         SavedRun::put(run_.run_dir() / "metadata.json", m);
       }, [&] { return open_alice(); }, K::FixedSpeaker},
      {"no source line", [&] { SavedRun::put(run_.run_dir() / "transcript.jsonl", "\n"); },
       [&] { return open_candidates(mic, domain::SpeakerCandidates::all()); }, K::Incomplete},
      {"only audio records", [&] {
         for (int n : {1, 2}) fs::remove(run_.source_dir("microphone") / ("captures/capture-00000" + std::to_string(n) + ".json"));
         SavedRun::put(run_.source_dir("microphone") / "captures/capture-000001.audio.json", "{}");
       }, [&] { return open_alice(); }, K::AudioUnavailable},
      {"capture audio missing", [&] { fs::remove(run_.audio_dir("microphone") / "capture-000002.wav"); },
       [&] { return open_alice(); }, K::AudioUnavailable},
  };
  for (const Case& c : cases) {
    TearDown();
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    SetUp();
    c.arrange();
    auto r = c.open();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.expected) << c.name << ": " << r.error().text();
  }
}

TEST_F(RegisteredRelabelTest, ARunLockedElsewhereIsBusyAtOnce) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    auto lock = platform::open_run_lock(text(), kRun);
    char c = 1;
    if (!lock || !lock->lock_shared() || ::write(ready[1], &c, 1) != 1) ::_exit(1);
    ::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto r = open_alice();
  ::close(release[1]);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "busy");
}

TEST_F(RegisteredRelabelTest, SavedFeaturesRelabelOnlyTheSourceKeepingManualAssignments) {
  // A manual correction on the second microphone line survives.
  std::string transcript = run_.final_transcript();
  const std::string marker = R"("speaker_id":"SPEAKER_01")";
  transcript.replace(transcript.find(marker), marker.size(), R"("speaker_assignment":"manual","speaker_id":"SPEAKER_01")");
  SavedRun::put(run_.run_dir() / "transcript.jsonl", transcript);
  auto relabel = open_alice();
  ASSERT_TRUE(relabel.ok()) << relabel.error().text();
  NoProgress progress;
  auto changed = std::move(*relabel).apply_saved(known({"alice", "carol"}), progress, [] { return false; });
  ASSERT_TRUE(changed.ok()) << changed.error().text();
  EXPECT_EQ(*changed, 2u);
  const auto lines = final_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(*lines[0].find("speaker_id"), json::Value("alice"));
  EXPECT_NE(*lines[0].find("diarization")->find("speaker_scope"), json::Value("old-scope"));
  EXPECT_EQ(*lines[1].find("speaker_id"), json::Value("SPEAKER_00"));  // the application line
  EXPECT_EQ(*lines[2].find("speaker_id"), json::Value("SPEAKER_01"));  // manual
  EXPECT_EQ(*lines[3].find("speaker_id"), json::Value("alice"));
  EXPECT_TRUE(fs::exists(run_.run_dir() / "summary.md"));
  // The capture files and merged transcripts are untouched.
  EXPECT_NE(SavedRun::slurp(run_.source_dir("microphone") / "transcript.jsonl").find("SPEAKER_00"), std::string::npos);
}

TEST_F(RegisteredRelabelTest, NothingToChangeLeavesTheTranscriptBytesAndStillRefreshesTheSummary) {
  // The application source has no saved features: its capture is relabelled again.
  auto relabel = open_candidates(domain::TranscriptSource::application("com.example.Meet"),
                                 domain::SpeakerCandidates::all());
  ASSERT_TRUE(relabel.ok()) << relabel.error().text();
  EXPECT_FALSE(relabel->saved_features().has_value());
  const std::string before = SavedRun::slurp(run_.run_dir() / "transcript.jsonl");
  vd::test::FakeRelabeler same;  // every capture one speaker without a scope
  same.otherwise = {{"SPEAKER_00", std::nullopt, 0, 10000}};
  NoProgress progress;
  auto changed = std::move(*relabel).apply(same, progress, [] { return false; });
  ASSERT_TRUE(changed.ok()) << changed.error().text();
  EXPECT_EQ(*changed, 0u);
  EXPECT_EQ(SavedRun::slurp(run_.run_dir() / "transcript.jsonl"), before);
  EXPECT_TRUE(fs::exists(run_.run_dir() / "summary.md"));
}

TEST_F(RegisteredRelabelTest, ACancelWhileWritingLeavesTheTranscriptAndFolderAsTheyWere) {
  auto relabel = open_alice();
  ASSERT_TRUE(relabel.ok());
  const std::string before = SavedRun::slurp(run_.run_dir() / "transcript.jsonl");
  std::vector<fs::path> entries_before;
  for (const auto& e : fs::directory_iterator(run_.run_dir())) entries_before.push_back(e.path());
  // Not canceled while identifying; canceled once the new transcript is on disk.
  int checks = 0;
  NoProgress progress;
  auto r = std::move(*relabel).apply_saved(known({"alice", "carol"}), progress, [&] { return ++checks > 2; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "canceled");
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(SavedRun::slurp(run_.run_dir() / "transcript.jsonl"), before);
  std::vector<fs::path> entries_after;
  for (const auto& e : fs::directory_iterator(run_.run_dir())) entries_after.push_back(e.path());
  std::sort(entries_before.begin(), entries_before.end());
  std::sort(entries_after.begin(), entries_after.end());
  EXPECT_EQ(entries_after, entries_before);
}

TEST_F(RegisteredRelabelTest, ApplyChecksAudioCoverageAndReportsTheRelabellersFailure) {
  auto relabel = open_candidates(domain::TranscriptSource::microphone(), domain::SpeakerCandidates::all());
  ASSERT_TRUE(relabel.ok());
  vd::test::FakeRelabeler relabeler;  // every capture one speaker without a scope, but capture 2 fails
  relabeler.otherwise = {{"carol", std::nullopt, 0, 10000}};
  relabeler.failures.emplace(2, vd::test::FakeRelabeler::down("down"));
  NoProgress progress;
  const std::string before = SavedRun::slurp(run_.run_dir() / "transcript.jsonl");
  auto r = std::move(*relabel).apply(relabeler, progress, [] { return false; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), "processing_error");
  EXPECT_EQ(SavedRun::slurp(run_.run_dir() / "transcript.jsonl"), before);

  // Audio shorter than the lines it should cover.
  SavedRun::put_wav(run_.audio_dir("microphone") / "capture-000002.wav", 2000);
  auto short_audio = open_candidates(domain::TranscriptSource::microphone(), domain::SpeakerCandidates::all());
  ASSERT_TRUE(short_audio.ok());
  auto uncovered = std::move(*short_audio).apply(relabeler, progress, [] { return false; });
  ASSERT_FALSE(uncovered.ok());
  EXPECT_EQ(uncovered.error().text(), "audio_unavailable");
}

TEST(RegisteredRelabelCoverage, LinesMustLieWithinTheMergedCapturesOfTheirSource) {
  auto line = [](std::uint64_t start, std::uint64_t end, const char* source = "microphone") {
    return *json::parse(std::string(R"({"source":")") + source + R"(","start_ms":)" + std::to_string(start) +
                        R"(,"end_ms":)" + std::to_string(end) + "}");
  };
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    json::Value line;
    Ranges ranges;
    std::optional<K> error;
  };
  const std::vector<Case> cases = {
      {line(9500, 10500), {{10000, 20000}, {0, 10000}}, std::nullopt},  // touching ranges merge
      {line(9500, 10500), {{0, 10000}, {10001, 20000}}, K::AudioUnavailable},
      {line(5000, 5000), {{0, 10000}}, K::AudioUnavailable},
      {*json::parse(R"({"source":"microphone","start_ms":-1,"end_ms":5})"), {{0, 10}}, K::SettingsUnknown},
      {line(50000, 60000, "file"), {{0, 10}}, std::nullopt},  // other sources are not checked
  };
  for (const Case& c : cases) {
    auto r = verify_coverage({c.line}, "microphone", c.ranges);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.line.to_compact();
      EXPECT_EQ(r.error().kind, *c.error) << c.line.to_compact();
    } else {
      EXPECT_TRUE(r.ok()) << c.line.to_compact();
    }
  }
}

TEST(RegisteredRelabelTimeline, ChangedLinesLoseTheirOldSpeakerFieldsAndUnknownTurnsAreRefused) {
  std::vector<json::Value> lines = {
      *json::parse(R"({"source":"microphone","speaker":"old","speaker_display_name":"Old","start_ms":0,"end_ms":10,"text":"a"})"),
      *json::parse(R"({"source":"microphone","speaker_id":"x","start_ms":100,"end_ms":110,"text":"b"})"),
  };
  const std::vector<domain::SpeakerTimelineSegment> timeline = {{"alice", std::nullopt, 0, 20}};
  auto changed = apply_timeline(lines, "microphone", timeline, {});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 2u);
  EXPECT_EQ(lines[0].to_compact(), R"({"end_ms":10,"source":"microphone","speaker_id":"alice","start_ms":0,"text":"a"})");
  EXPECT_EQ(*lines[1].find("speaker_id"), json::Value("UNKNOWN"));

  std::vector<json::Value> turned = {*json::parse(
      R"({"source":"microphone","diarization":{"capture_turn":["k",5],"speaker_scope":"s","single_turn":true},"speaker_id":"x","start_ms":0,"end_ms":1,"text":"c"})")};
  auto refused = apply_timeline(turned, "microphone", timeline, CaptureMap{{"k", {0, 1}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, K::SettingsUnknown);
}

}  // namespace
}  // namespace vd::adapters::registered_relabel
