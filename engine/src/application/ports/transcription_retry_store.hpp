#pragma once
// Retry of a saved run's failed captures: the store opened on one run, the failed capture
// records it hands out and its errors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/recorded_audio.hpp"
#include "application/ports/summary_regeneration_store.hpp"
#include "application/ports/transcription_list_store.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"
#include "domain/speech.hpp"

namespace vd::ports {

struct RetryError {
  enum class Kind {
    Storage,
    Busy,
    AudioUnreadable,
    AudioNotFound,
    AudioAccessDenied,
    AudioNotDownloaded,
    AudioIncomplete,
    NotRetryable,
    Failed,
  };

  Kind kind = Kind::Storage;
  std::string message;  // Storage, NotRetryable, Failed

  static RetryError of(Kind k) { return {k, {}}; }
  static RetryError storage(std::string m) { return {Kind::Storage, std::move(m)}; }
  static RetryError not_retryable(std::string m) { return {Kind::NotRetryable, std::move(m)}; }
  static RetryError failed(std::string m) { return {Kind::Failed, std::move(m)}; }

  std::string text() const;

  bool operator==(const RetryError&) const = default;
};

// One failed capture of the run, with what the store needs to find and check its audio.
struct RetryCapture {
  domain::TranscriptSource source;
  std::filesystem::path capture_path;
  uint64_t capture_index = 0;
  std::optional<uint64_t> start_unix_ms;
  std::optional<uint64_t> duration_ms;

  bool operator==(const RetryCapture&) const = default;
};

// Opened on one run under its exclusive lock; it also regenerates the run's summary.
class TranscriptionRetryStore : public SummaryRegenerationStore {
 public:
  template <class T>
  using R = Result<T, RetryError>;

  virtual ~TranscriptionRetryStore() = default;
  // The failed captures found when the store was opened, in the store's order.
  virtual R<std::vector<RetryCapture>> captures() = 0;
  virtual R<std::vector<TranscriptionSourceSettings>> settings() = 0;
  // Marks the run as being retried.
  virtual R<void> begin() = 0;
  // The capture's saved audio, checked for readability and recorded duration.
  virtual R<RecordedAudio> audio(const RetryCapture& capture) = 0;
  // Saves the re-transcribed capture and its attempt record.
  virtual R<void> save_capture(const RetryCapture& capture, const domain::DiarizedTranscript& transcript) = 0;
  virtual R<void> record_error(const RetryCapture& capture, const std::string& message) = 0;
  // Merges the re-transcribed captures into the final transcript; true when no failed
  // capture remains.
  virtual R<bool> publish() = 0;
};

}  // namespace vd::ports
