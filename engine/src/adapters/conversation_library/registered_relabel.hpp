#pragma once
// A speaker-only relabel of one source of a saved conversation against registered voices,
// in two steps: `open_with_candidates` checks the run and builds a plan that the user
// confirms; `apply` (diarizing each saved capture again) or `apply_saved` (identifying the
// voice features the captures already hold) then rewrites only the speaker fields of that
// source's lines in the run's final transcript.jsonl, and refreshes summary.md. Nothing else
// in the run is written. The run lock is tried without waiting and held until the relabel is
// dropped or applied.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/conversation_library/relabel_run_store.hpp"
#include "application/ports/relabel.hpp"
#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"
#include "domain/speaker_candidates.hpp"
#include "domain/speech.hpp"

namespace vd::adapters::registered_relabel {

struct Error {
  enum class Kind {
    Busy,
    Incomplete,
    SettingsUnknown,
    FixedSpeaker,
    AudioUnavailable,
    AudioUnreadable,  // code "audio_unavailable", with a message
    RegistrationUnavailable,
    CandidateUnavailable,
    Canceled,
    StorageError,
    ProcessingError,
    SummaryExportFailed,
  };
  Kind kind = Kind::StorageError;
  std::string message{};

  static Error of(Kind k, std::string m = {}) { return {k, std::move(m)}; }
  std::string_view code() const;
  // The code, followed by ": " and the message for the kinds that carry one.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

struct Plan {
  domain::TranscriptSource source{};
  std::optional<std::string> speaker_id{};
  std::optional<std::string> speaker_name{};
  std::string transcript_revision{};  // SHA-256 of the final transcript.jsonl, lower-case hex
  domain::ResolvedSpeakerCandidates candidates{};
  std::vector<std::string> known_speakers{};  // the registered voices the relabel compares against
  std::optional<std::uint64_t> max_speakers{};
  std::uint64_t audio_duration_ms = 0;

  json::Value to_json() const;
  bool operator==(const Plan&) const = default;
};

// The voice features a capture file holds, with its start in the source.
struct SavedFeatures {
  std::uint64_t capture_start_ms = 0;
  domain::CaptureVoiceFeatures speaker_features{};
};

// True once the job asked the relabel to stop.
using CancelCheck = std::function<bool()>;

// Capture key -> [first, one past last) index of its turns in the run timeline.
using CaptureMap = std::map<std::string, std::pair<std::size_t, std::size_t>>;

class RegisteredRelabel {
 public:
  // Exactly one of `speaker_id` (a voice registered from this run and source) and `candidates`.
  static Result<RegisteredRelabel, Error> open_with_candidates(const std::filesystem::path& text_root,
                                                               const std::filesystem::path& audio_root,
                                                               const std::string& run_id,
                                                               const domain::TranscriptSource& source,
                                                               const std::optional<std::string>& speaker_id,
                                                               const std::optional<domain::SpeakerCandidates>& candidates);

  const Plan& plan() const { return plan_; }
  const std::optional<std::vector<SavedFeatures>>& saved_features() const { return saved_features_; }

  // Diarizes and identifies every saved capture again; the number of lines changed.
  Result<std::uint64_t, Error> apply(ports::SpeakerRelabeler& relabeler, ports::TranscriptionProgressReporter& progress,
                                     const CancelCheck& canceled) &&;
  // Identifies the saved voice features against `known`; reads no audio.
  Result<std::uint64_t, Error> apply_saved(const std::vector<domain::KnownSpeakerEmbedding>& known,
                                           ports::TranscriptionProgressReporter& progress,
                                           const CancelCheck& canceled) &&;

 private:
  RegisteredRelabel(Plan plan, FileSystemRelabelRunStore store) : plan_(std::move(plan)), store_(std::move(store)) {}

  Result<std::uint64_t, Error> run_apply(ports::SpeakerRelabeler& relabeler,
                                         ports::TranscriptionProgressReporter& progress, const CancelCheck& canceled);
  Result<std::uint64_t, Error> run_apply_saved(const std::vector<domain::KnownSpeakerEmbedding>& known,
                                               ports::TranscriptionProgressReporter& progress,
                                               const CancelCheck& canceled);
  Result<std::uint64_t, Error> publish(const std::vector<domain::SpeakerTimelineSegment>& timeline,
                                       const CaptureMap& captures, const CancelCheck& canceled);

  Plan plan_;
  FileSystemRelabelRunStore store_;
  std::vector<json::Value> lines_{};
  std::optional<std::vector<SavedFeatures>> saved_features_{};
  std::uint64_t source_start_ = 0;
};

// The saved identification with the registered speaker added: "all" stays "all"; a selection
// gets `speaker_id` appended and is resolved with `names` first.
domain::ResolvedSpeakerCandidates registered_candidates(const domain::SpeakerCandidates& saved,
                                                        const std::vector<std::string>& names,
                                                        const std::string& speaker_id);

// Every line of `source_key` must lie within one of the merged covered ranges.
Result<void, Error> verify_coverage(const std::vector<json::Value>& lines, std::string_view source_key,
                                    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges);

// Rewrites the speaker fields of `source_key`'s lines from the timeline (or, for segments
// that name a capture turn, from the capture map); lines with a manual speaker assignment
// keep theirs. The number of lines changed.
Result<std::uint64_t, Error> apply_timeline(std::vector<json::Value>& lines, std::string_view source_key,
                                            const std::vector<domain::SpeakerTimelineSegment>& timeline,
                                            const CaptureMap& captures);

}  // namespace vd::adapters::registered_relabel
