// Display texts and JSON forms of the capture ports.

#include <gtest/gtest.h>

#include "application/ports/capture_store.hpp"
#include "application/ports/recorder.hpp"
#include "application/ports/recording_store.hpp"
#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "support/fake_transcriber.hpp"

namespace vd::ports {
namespace {

TEST(TranscriptionPorts, DisplayTextsAndGroups) {
  EXPECT_EQ(TranscriberError::api_status(503, "busy").text(), "transcription api returned 503: busy");
  EXPECT_EQ(TranscriberError::parse_response("eof", "{").text(), "failed to parse transcription response: eof; body: {");
  EXPECT_TRUE(TranscriberError::of(TranscriberError::Kind::CredentialAccessFailed).is_access_failure());
  EXPECT_FALSE(TranscriberError::of(TranscriberError::Kind::Unavailable).is_fatal());
  EXPECT_TRUE(TranscriberError::with_message(TranscriberError::Kind::HttpClient, "x").is_fatal());
  EXPECT_EQ(TranscriptionLanguage::automatic().text(), "auto");
  EXPECT_EQ(TranscriptionLanguage::of("ja").text(), "ja");
  EXPECT_EQ(SpeakerEmbedderError::count_mismatch(2, 1).text(), "invalid speaker embedder output: expected 2 embeddings, received 1");
  EXPECT_EQ(AudioClipperError::sample_out_of_range(10, 20, 25).text(),
            "requested sample exceeds source wav: requested_start_ms=10 requested_duration_ms=20 available_duration_ms=25");
  EXPECT_EQ(RecorderError::beyond_recorded_audio(70000, 65000).text(),
            "requested capture exceeds recorded audio: requested_end_ms=70000 available_end_ms=65000");
  EXPECT_EQ((CaptureStoreError{CaptureStoreError::Kind::SummaryRefresh, "locked"}).text(),
            "canonical data was saved, but summary.md refresh failed: locked; retry with transcript export-summary <run_id>");
  EXPECT_EQ(RecordingSourcesStoreError::revision_conflict(3, 5).text(),
            "recording sources changed: expected revision 3, actual 5");
  EXPECT_EQ(RecordingChunkWriterError::index_failed(RecordingStoreError::query("busy")).text(),
            "failed to index recording chunk: recording index query failed: busy");
}

TEST(TranscriptionPorts, DefaultTranscriberHasNoPreparation) {
  test::FakeTranscriber plain;  // without preparation of its own
  EXPECT_FALSE(plain.supports_capture_preparation());
  UnreportedProgress progress;
  RecordedAudio audio;
  std::vector<KnownSpeakerSample> known;
  CaptureTranscriptionRequest request{audio, known, "m", {}, progress, std::nullopt, std::nullopt, true};
  auto prepared = plain.prepare_capture(request);
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(prepared.value(), nullptr);
}

TEST(RunMetadata, OriginsOutcomesAndSingleRecordForms) {
  EXPECT_EQ(json::to_compact(TranscriptionOrigin::audio_file("/a.m4a", 5)),
            R"({"type":"audio_file","path":"/a.m4a","recorded_at_unix_ms":5})");
  auto origin = json::from_text<TranscriptionOrigin>(
      R"({"type":"recording_range","start_unix_ms":1,"end_unix_ms":2,"recording_chunk_ids":["x"]})");
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(origin.value(), TranscriptionOrigin::recording_range(1, 2, {"x"}));

  CaptureSessionMetadata session;
  session.speaker_identification = domain::SpeakerCandidates::all();
  session.diarization_max_speakers = 4;
  SingleCaptureSessionMetadata single;
  single.origin = TranscriptionOrigin::audio_file("/a.m4a", 5);
  single.session = session;
  const std::string text = json::to_compact(single);
  EXPECT_NE(text.find(R"("mode":"single","started_at_unix_ms":0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("diarization_max_speakers":4)"), std::string::npos);
  EXPECT_NE(text.find(R"("speaker_identification":)"), std::string::npos);
  EXPECT_EQ(text.find(R"("processing")"), std::string::npos);
  auto back = json::from_text<SingleCaptureSessionMetadata>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), single);
}

}  // namespace
}  // namespace vd::ports
