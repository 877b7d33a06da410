#pragma once
// The file-system capture store of one source of one run: capture audio, audio metadata,
// timing, capture records or failures, the source's merged transcript and merge audit.
// Callers serialise their calls; the store takes no lock of its own but keeps the run's
// shared run lock while it exists.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/run_store/run_layout.hpp"
#include "application/ports/capture_store.hpp"
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/capture_voice_features.hpp"
#include "domain/merge_records.hpp"
#include "domain/source.hpp"
#include "domain/speech.hpp"

namespace vd::adapters {

// The audio reference written into a capture record.
struct StoredSourceAudio {
  std::string audio_id{};       // relative_path with every "/" replaced by ":"
  std::string relative_path{};  // relative to the audio root
  std::string content_type{};   // "audio/ogg" for .opus, else "audio/wav"

  bool operator==(const StoredSourceAudio&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<StoredSourceAudio>);

// The capture record as written (captures/capture-<n>.json).
struct StoredCapture {
  std::optional<domain::CaptureVoiceFeatures> speaker_features{};
  std::uint64_t capture_start_ms = 0;
  StoredSourceAudio source_audio{};
  std::vector<domain::UtteranceVoiceCandidates> voice_candidates{};
  std::string text{};
  std::vector<domain::TranscriptSegment> segments{};
};
const json::RecordDesc& json_describe(json::Tag<StoredCapture>);

// The reading form of a capture record; other members are ignored.
struct StoredCaptureOwned {
  std::uint64_t capture_start_ms = 0;
  StoredSourceAudio source_audio{};
  std::string text{};
  std::vector<domain::TranscriptSegment> segments{};

  bool operator==(const StoredCaptureOwned&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<StoredCaptureOwned>);

struct CaptureTiming {
  std::uint64_t capture_start_ms = 0;
  std::uint64_t duration_ms = 0;
  bool operator==(const CaptureTiming&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<CaptureTiming>);

struct CaptureFailure {
  std::string message{};
  bool operator==(const CaptureFailure&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<CaptureFailure>);

// Compressed audio storage: encoding WAV bytes to Ogg Opus, and reading a stored file back
// as WAV bytes. Errors are display texts.
struct CaptureAudioCodec {
  std::function<Result<std::vector<std::uint8_t>, Error>(const std::vector<std::uint8_t>& wav)> encode;
  std::function<Result<std::vector<std::uint8_t>, Error>(const std::filesystem::path& path)> read;
};

// Duration in whole milliseconds from a WAV header; empty when the header cannot be read
// or the sample rate is 0.
std::optional<std::uint64_t> wav_duration_ms(const std::vector<std::uint8_t>& wav);

class FileSystemCaptureStore final : public ports::CaptureStore {
 public:
  // Creates the source's folders, empties its transcript.jsonl and merge-audit.jsonl and
  // writes its source.json.
  static Result<std::unique_ptr<FileSystemCaptureStore>, ports::CaptureStoreError> new_for_source(
      const CaptureSessionDirs& dirs, const domain::TranscriptSource& source);

  // Stores audio as Ogg Opus from now on ("opus" extension).
  void use_compressed_audio(CaptureAudioCodec codec);

  const SessionPaths& paths() const { return paths_; }

  Result<void, ports::CaptureStoreError> ensure_session_dirs() const;
  Result<StoredSourceAudio, ports::CaptureStoreError> stored_source_audio(std::uint64_t n) const;

  Result<void, ports::CaptureStoreError> persist_session_metadata(
      const ports::CaptureSessionMetadata& metadata) override;
  Result<ports::RecordedAudio, ports::CaptureStoreError> persist_processing_audio(
      std::uint64_t capture_index, ports::RecordedAudio audio) override;
  Result<void, ports::CaptureStoreError> persist_capture_timing(std::uint64_t capture_index, std::uint64_t start_ms,
                                                                std::uint64_t duration_ms) override;
  Result<std::optional<std::filesystem::path>, ports::CaptureStoreError> request_state_directory(
      std::uint64_t capture_index) override;
  Result<void, ports::CaptureStoreError> persist_transcript(std::uint64_t capture_index, std::uint64_t start_ms,
                                                            const domain::DiarizedTranscript& transcript) override;
  Result<void, ports::CaptureStoreError> persist_capture_failure(std::uint64_t capture_index,
                                                                 const std::string& error) override;
  Result<void, ports::CaptureStoreError> persist_merge_audit_entries(
      const std::vector<domain::MergeAuditEntry>& entries) override;
  Result<void, ports::CaptureStoreError> persist_merged_segments(
      const std::vector<domain::MergedTranscriptSegment>& segments) override;

 private:
  FileSystemCaptureStore(SessionPaths paths, std::shared_ptr<FileLock> run_lock)
      : paths_(std::move(paths)), run_lock_(std::move(run_lock)) {}

  Result<void, ports::CaptureStoreError> persist_audio(std::uint64_t n, const ports::RecordedAudio& audio);

  SessionPaths paths_;
  std::shared_ptr<FileLock> run_lock_;
  std::optional<CaptureAudioCodec> codec_{};
};

}  // namespace vd::adapters
