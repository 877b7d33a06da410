// The retry store over a run with one failed capture: what opening refuses, how saved audio is
// checked, and what saving, recording and publishing leave on disk, including the user's
// manual speakers and re-timed splits of the final transcript.

#include "adapters/conversation_library/retry_store.hpp"

#include <sstream>
#include <string>
#include <vector>

#include "adapters/run_store/capture_store.hpp"
#include "common/json.hpp"
#include "domain/merge_records.hpp"
#include "engine/adapters/conversation_library/edit_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using domain::FixedSpeech;
using domain::SourcedTranscriptSegment;
using domain::TimedTextPart;
using domain::TranscriptSegment;
using ports::RetryError;
using test::put;
using test::slurp;

using test::kRun;
using test::kStart;
constexpr std::uint32_t kRate = 1000;  // one sample per millisecond keeps the audio small

FixedSpeech timed(std::vector<TimedTextPart> parts) {
  FixedSpeech f;
  f.parts = std::move(parts);
  return f;
}

SourcedTranscriptSegment line(std::string speaker, std::uint64_t start, std::uint64_t end, std::string text,
                              std::optional<FixedSpeech> fixed = std::nullopt) {
  SourcedTranscriptSegment s;
  s.source = domain::TranscriptSource::microphone();
  s.speaker_id = std::move(speaker);
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  s.fixed_speech = std::move(fixed);
  return s;
}

json::Value with_assignment(const SourcedTranscriptSegment& s, const char* assignment) {
  json::Value v = json::to_value(s);
  (*v.as_object())["speaker_assignment"] = assignment;
  return v;
}

std::string jsonl(const std::vector<json::Value>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.to_compact() + "\n";
  return out;
}

// Microphone captures 1 (saved) and 2 (failed), two seconds each. Capture 1 says "hello there"
// and then "how are you", which carries fixed speech; the final transcript holds the first
// line corrected by hand to speaker S2 and the second split in two re-timed pieces.
class RetryStoreTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    put(run() / "metadata.json", R"({"mode":"mixed","started_at_unix_ms":1000000,"title":"Old title",
      "summary":"Old summary","outline":[],
      "title_generation":{"language":"en","method":"openai_responses","input_chars":40},
      "source_settings":[{"source":"microphone","recording_duration_ms":4000}],
      "source_outcomes":[{"source":"microphone","started_at_unix_ms":1000000,"status":"partial_failure",
                          "transcription_failure_count":1}]})");
    put(source() / "source.json", "\"microphone\"");
    put(source() / "metadata.json", R"({"started_at_unix_ms":1000000,"capture_duration_ms":2000,
      "capture_overlap_ms":0,"merge_policy":{"min_overlap_chars":10,"min_alignment_ratio":0.8,
      "min_trigram_similarity":0.55}})");
    for (int n : {1, 2}) {
      const std::string stem = capture_stem(n);
      put(captures() / (stem + ".audio.json"),
          R"({"capture_start_ms":)" + std::to_string((n - 1) * 2000) + R"(,"duration_ms":2000,"relative_path":"runs/)" +
              kRun + "/sources/microphone/audios/" + stem + ".wav\"}");
      write_audio(n, 2000);
    }
    StoredCapture one;
    one.capture_start_ms = 0;
    one.source_audio = {"capture-000001", "runs/run-1/sources/microphone/audios/capture-000001.wav", "audio/wav"};
    one.text = "hello there how are you";
    one.segments = {TranscriptSegment{{}, {}, false, "SPEAKER_0", 0, 1000, "hello there"},
                    TranscriptSegment{{}, timed({{0, 11, 1000, 2000}}), false, "SPEAKER_1", 1000, 2000, "how are you"}};
    put(captures() / "capture-000001.json", json::to_pretty(one) + "\n");
    put(captures() / "capture-000002.failure.json", R"({"message":"asr_unavailable"})");

    old_lines_ = {with_assignment(line("S2", kStart, kStart + 1000, "hello there"), "manual"),
                  json::to_value(line("SPEAKER_1", kStart + 1000, kStart + 1400, "how are",
                                      timed({{0, 7, kStart + 1000, kStart + 1400}}))),
                  json::to_value(line("SPEAKER_1", kStart + 1400, kStart + 2000, " you",
                                      timed({{0, 4, kStart + 1500, kStart + 2000}})))};
    put(run() / "transcript.jsonl", jsonl(old_lines_));
  }

  fs::path run() const { return run_dir(kRun); }
  fs::path source() const { return run() / "sources/microphone"; }
  fs::path captures() const { return source() / "captures"; }
  fs::path audio(int n) const {
    return audio_root_ / "runs" / kRun / "sources/microphone/audios" / (capture_stem(n) + ".wav");
  }
  void write_audio(int n, std::size_t ms) const {
    const auto wav = test::make_wav(std::vector<std::int16_t>(ms, 100), kRate);
    put(audio(n), std::string(wav.begin(), wav.end()));
  }

  RetryStore open() {
    auto store = RetryStore::open(text_root_, audio_root_, kRun);
    EXPECT_TRUE(store.ok()) << store.error().text();
    return std::move(store).value();
  }
  ports::RetryCapture failed(RetryStore& store) {
    auto captures = store.captures();
    EXPECT_EQ(captures->size(), 1u);
    return captures->at(0);
  }
  json::Value metadata() const { return *json::parse(slurp(run() / "metadata.json")); }
  std::vector<json::Value> final_lines() const {
    std::vector<json::Value> out;
    std::istringstream in(slurp(run() / "transcript.jsonl"));
    for (std::string l; std::getline(in, l);) out.push_back(*json::parse(l));
    return out;
  }

  std::vector<json::Value> old_lines_;
};

TEST_F(RetryStoreTest, OpenRefusesBusyRunsAndRunsWithNothingToRetryOrDamagedRecords) {
  {
    test::RunLockHolder transcription(text_root_, kRun);
    ASSERT_TRUE(transcription.held());
    auto busy = RetryStore::open(text_root_, audio_root_, kRun);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().text(), "Conversation is being processed");
  }
  const std::string before = slurp(run() / "metadata.json");
  const std::string record = slurp(captures() / "capture-000001.json");
  put(captures() / "capture-000001.json", "{\"text\":");
  auto damaged = RetryStore::open(text_root_, audio_root_, kRun);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().kind, RetryError::Kind::Storage);
  EXPECT_EQ(slurp(run() / "metadata.json"), before);

  // The run counts more failed parts than there is saved audio for.
  put(captures() / "capture-000001.json", record);
  std::string more = before;
  more.replace(more.find("\"transcription_failure_count\":1"), 31, "\"transcription_failure_count\":2");
  put(run() / "metadata.json", more);
  auto missing = RetryStore::open(text_root_, audio_root_, kRun);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), RetryError::not_retryable("Saved audio for failed parts is missing."));

  put(run_dir("clean") / "metadata.json", R"({"source_outcomes":[{"source":"microphone","status":"succeeded"}]})");
  auto clean = RetryStore::open(text_root_, audio_root_, "clean");
  ASSERT_FALSE(clean.ok());
  EXPECT_EQ(clean.error(), RetryError::not_retryable("No failed transcription parts"));
}

TEST_F(RetryStoreTest, AudioIsHandedOutOnlyWhenItMatchesTheSavedDuration) {
  auto store = open();
  const auto capture = failed(store);
  auto good = store.audio(capture);
  ASSERT_TRUE(good.ok()) << good.error().text();
  EXPECT_EQ(good->media_type, "audio/wav");
  EXPECT_EQ(test::wav_samples(std::string(good->bytes.begin(), good->bytes.end()))->size(), 2000u);

  write_audio(2, 1999);  // one millisecond short
  EXPECT_EQ(store.audio(capture).error().kind, RetryError::Kind::AudioIncomplete);
  put(audio(2), "RIFF....WAVEjunk");
  EXPECT_EQ(store.audio(capture).error().kind, RetryError::Kind::AudioIncomplete);
  fs::remove(audio(2));
  EXPECT_EQ(store.audio(capture).error().text(),
            "Saved audio was not found. If you moved it, return it to its saved location and retry.");
}

TEST_F(RetryStoreTest, ARetriedPartIsPublishedKeepingManualSpeakersAndRetimedSplits) {
  {
    auto store = open();
    EXPECT_EQ(store.generation_language(), vd::domain::Language::En);
    ASSERT_TRUE(store.begin().ok());
    EXPECT_EQ(metadata().find("retry_pending")->as_bool() != nullptr, true);
    EXPECT_TRUE(*metadata().find("retry_pending")->as_bool());

    domain::DiarizedTranscript retried;
    retried.text = "recovered words";
    retried.segments = {TranscriptSegment{{}, {}, false, "SPEAKER_0", 0, 1500, "recovered words"}};
    ASSERT_TRUE(store.save_capture(failed(store), retried).ok());
    EXPECT_FALSE(fs::exists(captures() / "capture-000002.failure.json"));
    auto record = json::from_text<StoredCapture>(slurp(captures() / "capture-000002.json"));
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->capture_start_ms, 2000u);
    EXPECT_EQ(record->source_audio.relative_path, "runs/run-1/sources/microphone/audios/capture-000002.wav");
    EXPECT_EQ(record->source_audio.content_type, "audio/wav");

    auto complete = store.publish();
    ASSERT_TRUE(complete.ok()) << complete.error().text();
    EXPECT_TRUE(*complete);
  }

  const auto lines = final_lines();
  ASSERT_EQ(lines.size(), 4u) << slurp(run() / "transcript.jsonl");
  EXPECT_EQ(lines[0], old_lines_[0]);  // speaker S2, set by hand
  EXPECT_EQ(lines[1], old_lines_[1]);  // the two re-timed pieces, not the merged segment
  EXPECT_EQ(lines[2], old_lines_[2]);
  EXPECT_EQ(*lines[3].find("text")->as_string(), "recovered words");
  EXPECT_EQ(*lines[3].find("start_ms")->as_u64(), kStart + 2000);
  EXPECT_NE(slurp(source() / "transcript.jsonl").find("recovered words"), std::string::npos);

  const json::Value m = metadata();
  const json::Value& outcome = m.find("source_outcomes")->as_array()->at(0);
  EXPECT_EQ(*outcome.find("status")->as_string(), "succeeded");
  EXPECT_EQ(*outcome.find("transcription_failure_count")->as_u64(), 0u);
  EXPECT_FALSE(*m.find("retry_pending")->as_bool());
  EXPECT_TRUE(m.find("title")->is_null());
  EXPECT_TRUE(m.find("outline")->as_array()->empty());
  EXPECT_EQ(*m.find("last_summary_error")->as_string(), "Transcription updated; summary generation has not completed.");
  EXPECT_EQ(*m.find("title_generation")->find("method")->as_string(), "pending");
  // The run keeps its generation language, and summary.md was written in it with the pending
  // export cleared.
  EXPECT_EQ(*m.find("title_generation")->find("language")->as_string(), "en");
  EXPECT_NE(slurp(run() / "summary.md").find("## Summary"), std::string::npos) << slurp(run() / "summary.md");
  EXPECT_FALSE(*m.find("summary_export_pending")->as_bool());

  // The run no longer has anything to retry.
  EXPECT_EQ(RetryStore::open(text_root_, audio_root_, kRun).error(),
            RetryError::not_retryable("No failed transcription parts"));
}

TEST_F(RetryStoreTest, APartThatFailsAgainStaysFailedAndAnUnchangedTranscriptKeepsTheSummary) {
  auto store = open();
  ASSERT_TRUE(store.begin().ok());
  ASSERT_TRUE(store.record_error(failed(store), "asr_rate_limited").ok());
  EXPECT_EQ(slurp(captures() / "capture-000002.failure.json"), "{\n  \"message\": \"asr_rate_limited\"\n}\n");
  auto complete = store.publish();
  ASSERT_TRUE(complete.ok()) << complete.error().text();
  EXPECT_FALSE(*complete);

  EXPECT_EQ(final_lines(), old_lines_);
  const json::Value m = metadata();
  const json::Value& outcome = m.find("source_outcomes")->as_array()->at(0);
  EXPECT_EQ(*outcome.find("status")->as_string(), "partial_failure");
  EXPECT_EQ(*outcome.find("transcription_failure_count")->as_u64(), 1u);
  EXPECT_EQ(*m.find("title")->as_string(), "Old title");
  EXPECT_FALSE(*m.find("retry_pending")->as_bool());
}

TEST_F(RetryStoreTest, PublishingStopsAtASourceWithoutMergePolicyLeavingTheRunMarked) {
  put(source() / "metadata.json", R"({"started_at_unix_ms":1000000})");
  auto store = open();
  ASSERT_TRUE(store.begin().ok());
  auto published = store.publish();
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error().kind, RetryError::Kind::Storage);
  EXPECT_TRUE(*metadata().find("retry_pending")->as_bool());
  EXPECT_EQ(final_lines(), old_lines_);
}

TEST(CarryOverFinalLines, OldPiecesReplaceAMergedSegmentOnlyWhenTheyTileIt) {
  const std::uint64_t t = 5000;
  const auto merged = line("A", t, t + 1000, "déjà vu", timed({}));
  struct Case {
    const char* name;
    std::vector<SourcedTranscriptSegment> old;
    bool replaced;
  };
  const auto piece = [](std::uint64_t s, std::uint64_t e, std::string text, std::vector<TimedTextPart> parts) {
    return line("A", s, e, std::move(text), timed(std::move(parts)));
  };
  const std::vector<Case> cases = {
      {"tiling pieces", {piece(t, t + 500, "déjà", {{0, 6, t, t + 500}}), piece(t + 500, t + 1000, " vu", {{0, 3, t + 600, t + 900}})}, true},
      {"one piece", {piece(t, t + 1000, "déjà vu", {{0, 9, t, t + 1000}})}, false},
      {"texts differ", {piece(t, t + 500, "deja", {{0, 4, t, t + 500}}), piece(t + 500, t + 1000, " vu", {{0, 3, t + 500, t + 900}})}, false},
      {"part inside a character", {piece(t, t + 500, "déjà", {{0, 2, t, t + 200}, {2, 6, t + 200, t + 500}}), piece(t + 500, t + 1000, " vu", {{0, 3, t + 500, t + 900}})}, false},
      {"parts out of time order", {piece(t, t + 500, "déjà", {{0, 1, t + 300, t + 400}, {1, 6, t + 100, t + 500}}), piece(t + 500, t + 1000, " vu", {{0, 3, t + 500, t + 900}})}, false},
      {"part past the piece", {piece(t, t + 500, "déjà", {{0, 6, t, t + 600}}), piece(t + 500, t + 1000, " vu", {{0, 3, t + 600, t + 900}})}, false},
      {"gap at the end", {piece(t, t + 500, "déjà", {{0, 6, t, t + 500}}), piece(t + 500, t + 900, " vu", {{0, 3, t + 500, t + 900}})}, false},
  };
  for (const auto& c : cases) {
    std::vector<json::Value> old;
    for (const auto& s : c.old) old.push_back(json::to_value(s));
    const auto out = carry_over_final_lines({merged}, old);
    if (c.replaced) {
      EXPECT_EQ(out, old) << c.name;
    } else {
      EXPECT_EQ(out, std::vector<json::Value>{json::to_value(merged)}) << c.name;
    }
  }
}

TEST(CarryOverFinalLines, OnlySpeakersTheUserSetAreLentAndOnlyToLinesTheyCover) {
  const auto fresh = line("SPEAKER_0", 100, 200, "words");
  struct Case {
    const char* name;
    json::Value old;
    std::optional<std::string> speaker;
  };
  const std::vector<Case> cases = {
      {"manual", with_assignment(line("Ann", 50, 250, "the words here"), "manual"), "Ann"},
      {"confirmed voice", with_assignment(line("Ann", 100, 200, "words"), "confirmed_voice"), "Ann"},
      {"automatic", with_assignment(line("Ann", 50, 250, "the words here"), "automatic"), std::nullopt},
      {"starts later", with_assignment(line("Ann", 150, 250, "the words here"), "manual"), std::nullopt},
      {"other text", with_assignment(line("Ann", 50, 250, "something else"), "manual"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = carry_over_final_lines({fresh}, {c.old});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(*out[0].find("speaker_id")->as_string(), c.speaker.value_or("SPEAKER_0")) << c.name;
    EXPECT_EQ(out[0].find("speaker_assignment") != nullptr, c.speaker.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace vd::adapters
