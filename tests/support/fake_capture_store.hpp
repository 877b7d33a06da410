#pragma once
// The stand-ins for the capture store ports: what a run stores, held in memory for the test to
// read; a capture's timing or transcript, or the final segments, can be made to fail ("disk
// full"), and `before_processing_audio` sees each capture's audio as it arrives.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/ports/capture_store.hpp"

namespace vd::test {

class FakeCaptureStore : public ports::CaptureStore {
 public:
  std::mutex mutex;
  std::optional<ports::CaptureSessionMetadata> metadata;
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> timings;   // index -> start, duration
  std::vector<uint64_t> transcript_order;
  std::map<uint64_t, domain::DiarizedTranscript> transcripts;
  std::map<uint64_t, std::string> failures;
  std::vector<domain::MergedTranscriptSegment> merged;
  std::size_t audit_entries = 0;
  std::optional<uint64_t> fail_timing_at;      // persist_capture_timing of this capture fails
  std::optional<uint64_t> fail_transcript_at;  // persist_transcript of this capture fails
  std::function<void(uint64_t index)> before_processing_audio;  // sees each capture's audio arrive

  static ports::CaptureStoreError disk_full() {
    return ports::CaptureStoreError{ports::CaptureStoreError::Kind::CaptureWrite, "disk full"};
  }

  Result<void, ports::CaptureStoreError> persist_session_metadata(const ports::CaptureSessionMetadata& m) override {
    metadata = m;
    return {};
  }
  Result<ports::RecordedAudio, ports::CaptureStoreError> persist_processing_audio(
      uint64_t index, ports::RecordedAudio audio) override {
    if (before_processing_audio) before_processing_audio(index);
    return audio;
  }
  Result<void, ports::CaptureStoreError> persist_capture_timing(uint64_t index, uint64_t start_ms,
                                                                uint64_t duration_ms) override {
    if (fail_timing_at == index) return fail(disk_full());
    timings[index] = {start_ms, duration_ms};
    return {};
  }
  Result<std::optional<std::filesystem::path>, ports::CaptureStoreError> request_state_directory(
      uint64_t index) override {
    return std::optional<std::filesystem::path>("captures/capture-" + std::to_string(index) + ".requests");
  }
  Result<void, ports::CaptureStoreError> persist_transcript(uint64_t index, uint64_t,
                                                            const domain::DiarizedTranscript& t) override {
    if (fail_transcript_at == index) return fail(disk_full());
    transcript_order.push_back(index);
    transcripts[index] = t;
    return {};
  }
  Result<void, ports::CaptureStoreError> persist_capture_failure(uint64_t index, const std::string& error) override {
    failures[index] = error;
    return {};
  }
  Result<void, ports::CaptureStoreError> persist_merge_audit_entries(
      const std::vector<domain::MergeAuditEntry>& entries) override {
    audit_entries += entries.size();
    return {};
  }
  Result<void, ports::CaptureStoreError> persist_merged_segments(
      const std::vector<domain::MergedTranscriptSegment>& segments) override {
    merged.insert(merged.end(), segments.begin(), segments.end());
    return {};
  }
};

class FakeMixedStore : public ports::MixedCaptureStore {
 public:
  std::optional<std::vector<domain::SourcedTranscriptSegment>> final_segments;
  std::optional<ports::MixedCaptureSessionMetadata> metadata;
  bool fail_segments = false;

  Result<void, ports::CaptureStoreError> persist_final_segments(
      const std::vector<domain::SourcedTranscriptSegment>& segments) override {
    if (fail_segments) return fail(ports::CaptureStoreError{ports::CaptureStoreError::Kind::CaptureWrite, "disk full"});
    final_segments = segments;
    return {};
  }
  Result<void, ports::CaptureStoreError> persist_mixed_session_metadata(
      const ports::MixedCaptureSessionMetadata& m) override {
    metadata = m;
    return {};
  }
};

}  // namespace vd::test
