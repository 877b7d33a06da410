// Speaker correction of a saved run on disk: one utterance rewritten with summary.md following
// it, the whole-conversation relabel by voice, the two match queries, and the refusals that
// leave the run untouched.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <deque>
#include <string>
#include <vector>

#include "adapters/conversation_library/speaker_correction.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "common/json.hpp"
#include "edit_fixture.hpp"
#include "platform/locks/runtime_locks.hpp"
#include "support/fake_embedder.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;
using CorrectionKind = ports::SpeakerCorrectionError::Kind;

using test::kRun;
using test::kStart;

std::string mic_line(const std::string& speaker, std::uint64_t from_s, std::uint64_t to_s, const std::string& extra = "") {
  return R"({"source":"microphone",)" + extra + R"("speaker_id":")" + speaker + R"(","start_ms":)" +
         std::to_string(kStart + from_s * 1000) + R"(,"end_ms":)" + std::to_string(kStart + to_s * 1000) +
         R"(,"text":"t"})";
}

class SpeakerCorrectionTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // 20 s of 16 kHz audio from the source's start.
    put(run_dir(kRun) / "sources/microphone/source.json", "\"microphone\"");
    put(run_dir(kRun) / "sources/microphone/metadata.json", R"({"started_at_unix_ms":1000000})");
    put(run_dir(kRun) / "sources/microphone/captures/capture-000001.audio.json",
        R"({"capture_start_ms":0,"duration_ms":20000,"relative_path":"runs/run-1/sources/microphone/audios/capture-000001.wav"})");
    const auto wav = test::make_wav(std::vector<std::int16_t>(16000 * 20, 100), 16000);
    put(audio_root_ / "runs" / kRun / "sources/microphone/audios/capture-000001.wav", std::string(wav.begin(), wav.end()));
  }

  void register_voices() {
    FileSystemSpeakerStore voices(text_root_, audio_root_);
    const std::vector<std::uint8_t> sample{'R', 'I', 'F', 'F'};
    ASSERT_TRUE(voices.create_sample("alice", "Alice Liddell", sample, {"alice", "m", {1, 0, 0}}).ok());
    ASSERT_TRUE(voices.create_sample("bob", "Bob", sample, {"bob", "m", {0, 1, 0}}).ok());
  }

  std::string transcript() const { return slurp(run_dir(kRun) / "transcript.jsonl"); }
  FileSystemSpeakerCorrectionStore store() const { return {text_root_, audio_root_}; }
  static ports::SpeakerCorrection correction(std::uint64_t from_s, std::uint64_t to_s, std::string previous,
                                             std::string speaker) {
    return {"microphone", kStart + from_s * 1000, kStart + to_s * 1000, std::move(previous), std::move(speaker)};
  }
};

TEST_F(SpeakerCorrectionTest, OneUtteranceIsRewrittenAndTheSummaryFollows) {
  register_voices();
  make_run(kRun, "{}",
           R"({"source":"microphone","speaker":"UNKNOWN_1","speaker_display_name":"Old","start_ms":1000000,)"
           R"("end_ms":1008000,"text":"t"})" "\n   \n" +
               mic_line("UNKNOWN_1", 8, 16) + "\n");
  auto corrected = store().correct_speaker(kRun, correction(0, 8, "UNKNOWN_1", "alice"));
  ASSERT_TRUE(corrected.ok()) << corrected.error().text();
  // Keys in byte order, the spoken label and shown name gone, the blank line dropped.
  EXPECT_EQ(transcript(),
            R"({"end_ms":1008000,"source":"microphone","speaker_assignment":"manual","speaker_id":"alice",)"
            R"("start_ms":1000000,"text":"t"})"
            "\n"
            R"({"end_ms":1016000,"source":"microphone","speaker_id":"UNKNOWN_1","start_ms":1008000,"text":"t"})"
            "\n");
  EXPECT_NE(slurp(run_dir(kRun) / "summary.md").find("Alice Liddell"), std::string::npos);
}

TEST_F(SpeakerCorrectionTest, RefusalsLeaveTheRunUntouched) {
  register_voices();
  const std::string lines = mic_line("UNKNOWN_1", 0, 8) + "\n" + mic_line("UNKNOWN_2", 8, 16) + "\n" +
                            mic_line("UNKNOWN_2", 8, 16) + "\n";
  make_run(kRun, "{}", lines);
  struct Case {
    ports::SpeakerCorrection correction;
    std::string error;
  } cases[] = {
      {correction(0, 8, "UNKNOWN_1", "UNKNOWN_2"), "Speaker is not registered: UNKNOWN_2"},
      {correction(0, 8, "UNKNOWN_1", "carol"), "Speaker is not registered: carol"},
      {correction(0, 8, "UNKNOWN_9", "alice"), "The selected utterance changed or is ambiguous; reload the conversation"},
      {correction(0, 9, "UNKNOWN_1", "alice"), "The selected utterance changed or is ambiguous; reload the conversation"},
      {correction(8, 16, "UNKNOWN_2", "alice"), "The selected utterance changed or is ambiguous; reload the conversation"},
  };
  for (const auto& c : cases) {
    auto r = store().correct_speaker(kRun, c.correction);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
  test::FakeEmbedder embedder;
  auto ambiguous = store().speaker_matches(kRun, correction(8, 16, "UNKNOWN_2", "").target(), embedder);
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_EQ(ambiguous.error().kind, CorrectionKind::UtteranceChanged);
  auto saved = store().saved_speaker_matches(kRun, correction(8, 16, "UNKNOWN_2", "").target());
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->empty());

  {
    // A transcription still writing the run holds its lock.
    test::RunLockHolder holder(text_root_, kRun);
    ASSERT_TRUE(holder.held());
    auto busy = store().correct_speaker(kRun, correction(0, 8, "UNKNOWN_1", "alice"));
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().text(), "Conversation is active; retry after processing finishes");
    auto writer_busy = store().speaker_matches(kRun, correction(0, 8, "UNKNOWN_1", "").target(), embedder);
    EXPECT_TRUE(writer_busy.ok());  // readers share the lock
  }
  EXPECT_EQ(transcript(), lines);

  // A run whose final transcript is not written yet.
  fs::remove(run_dir(kRun) / "metadata.json");
  fs::remove(run_dir(kRun) / "transcript.jsonl");
  put(run_dir(kRun) / "sources/microphone/metadata.json", R"({"started_at_unix_ms":1000000,"recording_duration_ms":2})");
  auto writing = store().correct_speaker(kRun, correction(0, 8, "UNKNOWN_1", "alice"));
  ASSERT_FALSE(writing.ok());
  EXPECT_EQ(writing.error().kind, CorrectionKind::ConversationActive) << writing.error().text();
}

TEST_F(SpeakerCorrectionTest, AFailedSummaryRefreshKeepsTheCorrection) {
  register_voices();
  make_run(kRun, "{}", mic_line("UNKNOWN_1", 0, 8) + "\n");
  fs::create_directories(run_dir(kRun) / "summary.md" / "blocked");
  auto r = store().correct_speaker(kRun, correction(0, 8, "UNKNOWN_1", "bob"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CorrectionKind::SummaryRefresh);
  EXPECT_TRUE(r.error().text().starts_with("Speaker correction saved, but summary.md refresh failed: "));
  EXPECT_TRUE(r.error().text().ends_with("; retry with transcript export-summary <run_id>"));
  EXPECT_NE(transcript().find(R"("speaker_id":"bob")"), std::string::npos);
}

TEST_F(SpeakerCorrectionTest, WholeConversationRelabelsOnlyMatchingUnidentifiedVoices) {
  register_voices();
  make_run(kRun, "{}",
           mic_line("UNKNOWN_1", 0, 8) + "\n" + mic_line("UNKNOWN_1", 8, 12) + "\n" + mic_line("UNKNOWN_2", 12, 16) + "\n" +
               mic_line("UNKNOWN_3", 16, 20, R"("speaker_assignment":"manual",)") + "\n");
  test::FakeEmbedder embedder;
  embedder.batch = {{1, 0, 0}, {0, 1, 0}};  // the 8-12 s voice is Alice's, the 12-16 s one Bob's
  auto r = store().correct_speaker_with(kRun, correction(0, 8, "UNKNOWN_1", "alice"), embedder);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The confirmed clip of six seconds, then the two candidates of four.
  EXPECT_EQ(embedder.clip_sizes, (std::vector<std::size_t>{44 + 192000, 44 + 128000, 44 + 128000}));
  const std::string out = transcript();
  EXPECT_NE(out.find(R"("speaker_assignment":"manual","speaker_id":"alice","start_ms":1000000)"), std::string::npos);
  EXPECT_NE(out.find(R"("speaker_assignment":"confirmed_voice","speaker_id":"alice","start_ms":1008000)"),
            std::string::npos);
  EXPECT_NE(out.find(R"("speaker_id":"UNKNOWN_2","start_ms":1012000)"), std::string::npos);
  EXPECT_NE(out.find(R"("speaker_assignment":"manual","speaker_id":"UNKNOWN_3")"), std::string::npos);

  // Without timing for its audio nothing is saved.
  put(run_dir(kRun) / "sources/microphone/metadata.json", R"({"started_at_unix_ms":null})");
  auto untimed = store().correct_speaker_with(kRun, correction(12, 16, "UNKNOWN_2", "bob"), embedder);
  ASSERT_FALSE(untimed.ok());
  EXPECT_EQ(untimed.error().text(),
            "Speaker correction failed: Saved audio timing is unavailable for an utterance; no corrections were saved");
  EXPECT_EQ(transcript(), out);
}

TEST_F(SpeakerCorrectionTest, MatchesRankRegisteredVoicesAfterReleasingTheRun) {
  make_run(kRun, "{}", mic_line("UNKNOWN_1", 0, 8) + "\n");
  test::FakeEmbedder embedder;
  const auto target = correction(0, 8, "UNKNOWN_1", "").target();
  auto none = store().speaker_matches(kRun, target, embedder);
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_TRUE(none->empty());  // nothing registered: no audio is read, no worker runs
  EXPECT_TRUE(embedder.clip_sizes.empty());

  register_voices();
  embedder.single = {1, 0.5f, 0};
  bool run_free = false;
  embedder.on_call = [&] {
    auto lock = platform::open_run_lock(text_root_, kRun);
    auto attempt = lock->try_exclusive();
    run_free = attempt.ok() && *attempt == FileLock::Attempt::Locked;
  };
  auto ranked = store().speaker_matches(kRun, target, embedder);
  ASSERT_TRUE(ranked.ok()) << ranked.error().text();
  ASSERT_EQ(ranked->size(), 2u);
  EXPECT_EQ((*ranked)[0].first, "alice");
  EXPECT_NEAR((*ranked)[0].second, 0.894f, 0.001f);
  EXPECT_EQ((*ranked)[1].first, "bob");
  EXPECT_TRUE(run_free);
  EXPECT_EQ(embedder.clip_sizes, (std::vector<std::size_t>{44 + 192000}));
}

TEST_F(SpeakerCorrectionTest, SavedMatchesComeFromTheCaptureRecord) {
  make_run(kRun, "{}", mic_line("UNKNOWN_1", 2, 8) + "\n" + mic_line("UNKNOWN_1", 10, 12, R"("speaker_assignment":"manual",)") + "\n");
  put(run_dir(kRun) / "sources/microphone/captures/capture-000001.json",
      R"({"voice_candidates":[
           {"speaker_id":"UNKNOWN_1","start_ms":1000,"end_ms":9000,
            "candidates":[["bob",800],["alice",900],["carol",299],["bob",850],["dave",1001]]},
           {"speaker_id":"UNKNOWN_2","start_ms":0,"end_ms":9000,"candidates":[["erin",990]]},
           {"speaker_id":"UNKNOWN_1","start_ms":3000,"end_ms":9000,"candidates":[["frank",990]]}]})");
  auto saved = store().saved_speaker_matches(kRun, correction(2, 8, "UNKNOWN_1", "").target());
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_EQ(*saved, (ports::VoiceCandidates{{"alice", 0.9f}, {"bob", 0.85f}}));
  // A corrected utterance has no saved candidates any more.
  auto corrected = store().saved_speaker_matches(kRun, correction(10, 12, "UNKNOWN_1", "").target());
  ASSERT_TRUE(corrected.ok());
  EXPECT_TRUE(corrected->empty());
}

}  // namespace
}  // namespace vd::adapters
