// The audio files of a run from their sidecars, and the failed parts found from what lies on
// disk: list summaries, run reports and the position inference over saved audio.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/conversation_library/audio_metadata.hpp"
#include "adapters/conversation_library/failed_captures.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "library_fixture.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using vd::adapters::capture_stem;
using vd::ports::RetryError;

constexpr const char* kAudioRun = "run-9";
const std::string kApp = vd::domain::TranscriptSource::application("com.example").as_storage_dir_name();

std::string sidecar(const std::string& dir, uint64_t n, const std::string& start = "null",
                    const std::string& duration = "60000", const std::string& ext = "wav",
                    const std::string& run = kAudioRun) {
  return R"({"capture_start_ms":)" + start + R"(,"duration_ms":)" + duration + R"(,"relative_path":"runs/)" + run +
         "/sources/" + dir + "/audios/" + capture_stem(n) + "." + ext + "\"}";
}

class RunAudio : public ::testing::Test {
 protected:
  fs::path run_dir() const { return lib_.run(kAudioRun); }
  void put(const std::string& relative, const std::string& text) const {
    lib_.put(std::string("runs/") + kAudioRun + "/" + relative, text);
  }
  vd::test::LibraryDir lib_;
};

TEST_F(RunAudio, ListingIsOrderedBySourceThenIndexWithStartsFromTheSourceStart) {
  EXPECT_TRUE(vd::adapters::audio_metadata::list(run_dir(), lib_.root())->empty());  // no sources folder
  lib_.put_source(kAudioRun, "microphone", "microphone");
  lib_.put_source(kAudioRun, kApp, "application:com.example");
  put("sources/microphone/metadata.json", R"({"started_at_unix_ms":900})");
  put("sources/microphone/captures/capture-10.audio.json", sidecar("microphone", 10, "60", "null", "opus"));
  put("sources/microphone/captures/capture-000002.audio.json", sidecar("microphone", 2));
  put("sources/microphone/captures/capture-x.audio.json", "not a sidecar");
  put("sources/" + kApp + "/captures/capture-000001.audio.json", sidecar(kApp, 1, "5"));

  auto files = vd::adapters::audio_metadata::list(run_dir(), lib_.root() / "audio");
  ASSERT_TRUE(files.ok()) << files.error().text();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].source, "application:com.example");
  EXPECT_EQ((*files)[0].start_unix_ms, std::nullopt);  // its source has no start time
  EXPECT_EQ((*files)[1].capture_index, 2u);
  EXPECT_EQ((*files)[1].start_unix_ms, std::nullopt);
  EXPECT_EQ((*files)[1].duration_ms, 60000u);
  EXPECT_EQ((*files)[2].capture_index, 10u);
  EXPECT_EQ((*files)[2].start_unix_ms, 960u);
  EXPECT_EQ((*files)[2].duration_ms, std::nullopt);
  EXPECT_EQ((*files)[2].path, lib_.root() / "audio/runs" / kAudioRun / "sources/microphone/audios/capture-000010.opus");
}

TEST_F(RunAudio, ASidecarNamingOtherAudioFailsTheListing) {
  lib_.put_source(kAudioRun, "microphone", "microphone");
  for (const std::string& bad : {sidecar("microphone", 3), sidecar("microphone", 2, "0", "1", "wav", "run-other"),
                                 std::string(R"({"relative_path":"/etc/passwd"})")}) {
    put("sources/microphone/captures/capture-000002.audio.json", bad);
    auto r = vd::adapters::audio_metadata::list(run_dir(), lib_.root());
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), "failed to parse transcription run: Invalid audio metadata path");
  }
}

TEST_F(RunAudio, ListSummaryCountsOrphanedFailureRecords) {
  lib_.put_source(kAudioRun, "microphone", "microphone");
  put("sources/microphone/captures/capture-000002.failure.json", "{}");
  put("sources/microphone/captures/capture-000001.json", "{}");
  // Without run metadata there is no summary at all.
  EXPECT_EQ(*vd::adapters::retry::failure_summary(run_dir()), std::nullopt);

  put("metadata.json", "{}");
  auto summary = vd::adapters::retry::failure_summary(run_dir());
  ASSERT_TRUE(summary.ok());
  ASSERT_TRUE(summary->has_value());
  EXPECT_EQ((*summary)->failed, 1u);
  EXPECT_EQ((*summary)->total, 2u);

  // A pending retry ignores the outcomes' counts; otherwise the larger count wins.
  put("metadata.json", R"({"source_outcomes":[{"source":"microphone","status":"partial_failure","transcription_failure_count":3}]})");
  EXPECT_EQ((*vd::adapters::retry::failure_summary(run_dir()))->failed, 3u);
  put("metadata.json", R"({"retry_pending":true,"source_outcomes":[{"transcription_failure_count":3}]})");
  EXPECT_EQ((*vd::adapters::retry::failure_summary(run_dir()))->failed, 1u);

  put("metadata.json", "[");
  EXPECT_EQ(vd::adapters::retry::failure_summary(run_dir()).error().kind,
            vd::ports::TranscriptionListStoreError::Kind::ParseRun);

  // The listing's form, from the text it has already read, answers as the file does.
  for (const std::string text : {"{}", R"({"source_outcomes":[{"source":"microphone","status":"partial_failure","transcription_failure_count":3}]})",
                                 R"({"retry_pending":true,"source_outcomes":[{"transcription_failure_count":3}]})", "["}) {
    SCOPED_TRACE(text);
    put("metadata.json", text);
    const auto from_file = vd::adapters::retry::failure_summary(run_dir());
    const auto from_text = vd::adapters::retry::failure_summary(run_dir(), &text);
    ASSERT_EQ(from_file.ok(), from_text.ok());
    if (from_file.ok()) {
      EXPECT_EQ(from_file->has_value(), from_text->has_value());
      if (from_file->has_value()) { EXPECT_EQ(**from_file, **from_text); }
    } else {
      EXPECT_EQ(from_file.error().text(), from_text.error().text());
    }
  }
  // No metadata file: no summary, whatever the caller holds.
  EXPECT_EQ(*vd::adapters::retry::failure_summary(run_dir(), nullptr), std::nullopt);
}

TEST_F(RunAudio, SavedAudioPlacesFailedPartsByTheCaptureChain) {
  lib_.put_source(kAudioRun, "microphone", "microphone");
  put("metadata.json", R"({"retry_pending":true,"started_at_unix_ms":1000000})");
  put("sources/microphone/metadata.json", R"({"capture_duration_ms":60000,"capture_overlap_ms":5000})");
  const fs::path audios = lib_.root() / "audio/runs" / kAudioRun / "sources/microphone/audios";
  fs::create_directories(audios);
  const auto wav = [](uint64_t ms) {
    std::vector<int16_t> samples(ms * 8, 0);  // 8 kHz mono
    return vd::test::make_wav(samples, 8000);
  };
  for (int n : {1, 2, 3}) {
    const auto bytes = wav(n == 3 ? 30000 : 60000);
    lib_.put(fs::relative(audios / (capture_stem(n) + ".wav"), lib_.root()), std::string(bytes.begin(), bytes.end()));
  }
  put("sources/microphone/captures/capture-000005.failure.json", R"({"message":"late"})");

  auto without = vd::adapters::retry::inventory_with_audio(run_dir(), lib_.root() / "audio/runs" / kAudioRun, false);
  ASSERT_TRUE(without.ok());
  ASSERT_EQ(without->size(), 1u);  // only what the capture records name
  EXPECT_EQ(without->front().capture_index, 5u);

  auto report = vd::adapters::retry::failure_report_with_audio(run_dir(), lib_.root() / "audio/runs" / kAudioRun, true);
  ASSERT_TRUE(report.ok()) << report.error().text();
  ASSERT_TRUE(report->has_value());
  const auto& r = **report;
  ASSERT_EQ(r.captures.size(), 4u);
  EXPECT_EQ(r.captures[0].start_unix_ms, 1000000u);
  EXPECT_EQ(r.captures[1].start_unix_ms, 1055000u);
  EXPECT_EQ(r.captures[2].start_unix_ms, 1110000u);
  EXPECT_EQ(r.captures[2].duration_ms, 30000u);
  EXPECT_EQ(r.captures[3].capture_index, 5u);
  EXPECT_EQ(r.captures[3].error, "late");
  EXPECT_EQ(r.captures[3].start_unix_ms, std::nullopt);  // a gap in the indexes breaks the chain
  EXPECT_EQ(r.failed, 4u);
  EXPECT_FALSE(r.retryable);
  EXPECT_EQ(r.reason, "The position or duration of a failed part could not be confirmed.");

  put("sources/microphone/captures/capture-000001.audio.json", sidecar("microphone", 1, "0", "60000", "wav", "run-x"));
  auto mismatch = vd::adapters::retry::inventory_with_audio(run_dir(), lib_.root() / "audio/runs" / kAudioRun, false);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().kind, RetryError::Kind::AudioIncomplete);
}

TEST_F(RunAudio, AStoppedSourceMakesTheReportNotRetryable) {
  lib_.put_source(kAudioRun, "microphone", "microphone");
  put("metadata.json", R"({"source_outcomes":[{"source":"microphone","status":"failed","started_at_unix_ms":500,
      "transcription_failure_count":1}]})");
  put("sources/microphone/captures/capture-000001.audio.json", sidecar("microphone", 1, "100"));
  auto report = vd::adapters::retry::metadata_failure_report(run_dir(), lib_.root());
  ASSERT_TRUE(report.ok());
  ASSERT_TRUE(report->has_value());
  EXPECT_EQ((*report)->reason,
            "The source did not finish capturing. Retry of saved parts cannot recover the missing recording.");
  ASSERT_EQ((*report)->captures.size(), 1u);
  EXPECT_EQ((*report)->captures[0].start_unix_ms, 600u);
  EXPECT_EQ((*report)->total, 1u);
}

}  // namespace

namespace {

// One run's parts on disk: a source's capture is saved (record and audio), failed with its audio
// kept, or failed with its audio gone.
enum class Part { Saved, FailedKept, FailedLost };

struct RunCase {
  const char* name;
  const char* metadata;
  std::vector<std::pair<std::string, std::vector<Part>>> sources;  // storage dir name, its captures
  uint64_t failed;
  uint64_t total;
  bool retryable;
  // The application source's session metadata.json: its recorded length, or, when 0, no file;
  // with `no_length`, a file without the length.
  uint64_t app_recording_ms = 0;
  bool no_length = false;
};

TEST_F(RunAudio, ListDetailsAndTheRunsClosingCountsAgreeWithTheFiles) {
  const std::string mixed_meta = R"({"source_outcomes":[{"source":"microphone","status":"succeeded"},
      {"source":"application:com.example","status":"failed","error_message":"the on-device helper ended"}]})";
  const std::vector<RunCase> cases = {
      {"mixed, one source's helper killed", mixed_meta.c_str(),
       {{"microphone", {Part::Saved}}, {kApp, {Part::FailedKept}}}, 1, 2, true, 100},
      {"single source", R"({"source_outcomes":[{"source":"microphone","status":"partial_failure",
       "transcription_failure_count":1}]})",
       {{"microphone", {Part::Saved, Part::FailedKept}}}, 1, 2, true},
      {"all failed", R"({"source_outcomes":[{"source":"microphone","status":"partial_failure",
       "transcription_failure_count":2}]})",
       {{"microphone", {Part::FailedKept, Part::FailedKept}}}, 2, 2, true},
      {"audio missing", mixed_meta.c_str(), {{"microphone", {Part::Saved}}, {kApp, {Part::FailedLost}}}, 1, 2, false},
      {"failed source captured to its end", mixed_meta.c_str(),
       {{"microphone", {Part::Saved}}, {kApp, {Part::FailedKept}}}, 1, 2, true, 100},
      {"failed source ended before its recording did", mixed_meta.c_str(),
       {{"microphone", {Part::Saved}}, {kApp, {Part::FailedKept}}}, 1, 2, false, 5000},
      // Nothing proves that the saved parts of a failed source hold its whole recording.
      {"failed source without its session metadata", mixed_meta.c_str(),
       {{"microphone", {Part::Saved}}, {kApp, {Part::FailedKept}}}, 1, 2, false},
      {"failed source whose session metadata has no length", mixed_meta.c_str(),
       {{"microphone", {Part::Saved}}, {kApp, {Part::FailedKept}}}, 1, 2, false, 0, true},
  };
  const std::vector<int16_t> samples(800, 0);
  const auto wav = vd::test::make_wav(samples, 8000);
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    vd::test::LibraryDir lib;
    const fs::path run = lib.run(kAudioRun);
    const fs::path audio_run = lib.root() / "audio/runs" / kAudioRun;
    lib.put(std::string("runs/") + kAudioRun + "/metadata.json", c.metadata);
    if (c.app_recording_ms > 0 || c.no_length) {
      lib.put(std::string("runs/") + kAudioRun + "/sources/" + kApp + "/metadata.json",
              c.no_length ? std::string(R"({"started_at_unix_ms":5})")
                          : R"({"recording_duration_ms":)" + std::to_string(c.app_recording_ms) + "}");
    }
    for (const auto& [dir, parts] : c.sources) {
      lib.put_source(kAudioRun, dir, dir == "microphone" ? "microphone" : "application:com.example");
      const std::string captures = std::string("runs/") + kAudioRun + "/sources/" + dir + "/captures/";
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const uint64_t n = i + 1;
        lib.put(captures + capture_stem(n) + ".audio.json", sidecar(dir, n, std::to_string(i * 100), "100"));
        if (parts[i] != Part::FailedLost) {
          lib.put(fs::relative(audio_run / "sources" / dir / "audios" / (capture_stem(n) + ".wav"), lib.root()),
                  std::string(wav.begin(), wav.end()));
        }
        if (parts[i] == Part::Saved) {
          lib.put(captures + capture_stem(n) + ".json", "{}");
        } else {
          lib.put(captures + capture_stem(n) + ".failure.json", R"({"message":"helper ended"})");
        }
      }
    }

    auto listed = vd::adapters::retry::failure_summary(run);
    const std::string metadata_text = c.metadata;
    auto listed_with_audio = vd::adapters::retry::failure_summary(run, &metadata_text, &audio_run);
    auto details = vd::adapters::retry::metadata_failure_report(run, audio_run);
    auto inspected = vd::adapters::retry::failure_report_with_audio(run, audio_run, true);
    const auto closing = vd::adapters::retry::count_run_parts(run, &audio_run);
    ASSERT_TRUE(listed.ok() && listed_with_audio.ok() && details.ok() && inspected.ok());
    ASSERT_TRUE(listed->has_value() && listed_with_audio->has_value() && details->has_value() &&
                inspected->has_value());
    for (const auto* r : {&**listed, &**listed_with_audio, &**details, &**inspected}) {
      EXPECT_EQ(r->failed, c.failed);
      EXPECT_EQ(r->total, c.total);
    }
    EXPECT_EQ(closing.failed, c.failed);
    EXPECT_EQ(closing.saved, c.total - c.failed);
    EXPECT_EQ((*details)->retryable, c.retryable) << (*details)->reason.value_or("");
    EXPECT_EQ((*inspected)->retryable, c.retryable) << (*inspected)->reason.value_or("");
    if (!c.retryable) {
      EXPECT_TRUE((*details)->reason.has_value());
    }
  }
}

}  // namespace
