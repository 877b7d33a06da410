#pragma once
// Records of the continuous recording: the recorder's control socket lines (commands,
// replies, status), requested time ranges, and the coverage of a range by recorded audio.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::domain {

// ---- recorder control -------------------------------------------------------------------

// One request on the recorder's control socket. Written as {"command":"<name>"}.
enum class RecorderControlCommand { Status, ApplySources, RequestPermission, Pause, Resume, Rotate, Shutdown };

json::Status json_read(json::Deserializer& d, RecorderControlCommand& out);
void json_write(json::Writer& w, RecorderControlCommand v);

enum class RecorderRunState { Starting, Active, Paused, Degraded, ShuttingDown };
const json::EnumDesc& json_describe(json::Tag<RecorderRunState>);

struct RecorderConfigurationStatus {
  uint64_t saved_revision = 0;
  uint64_t applied_revision = 0;
  uint64_t applied_at_unix_ms = 0;
  std::optional<std::string> error;
  bool operator==(const RecorderConfigurationStatus&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecorderConfigurationStatus>);

// The capture state of one source, tagged by "kind".
struct RecorderSourceState {
  struct Starting {
    bool operator==(const Starting&) const = default;
  };
  struct Active {
    bool operator==(const Active&) const = default;
  };
  struct Paused {
    bool operator==(const Paused&) const = default;
  };
  struct Unavailable {
    std::string detail;
    bool operator==(const Unavailable&) const = default;
  };
  struct PermissionRequired {
    std::string detail;
    bool operator==(const PermissionRequired&) const = default;
  };
  struct Error {
    std::string detail;
    bool operator==(const Error&) const = default;
  };
  struct Stopped {
    bool operator==(const Stopped&) const = default;
  };
  std::variant<Starting, Active, Paused, Unavailable, PermissionRequired, Error, Stopped> value;
  bool operator==(const RecorderSourceState&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecorderSourceState::Unavailable>);
const json::RecordDesc& json_describe(json::Tag<RecorderSourceState::PermissionRequired>);
const json::RecordDesc& json_describe(json::Tag<RecorderSourceState::Error>);
const json::UnionDesc& json_describe(json::Tag<RecorderSourceState>);

struct RecorderSourceStatus {
  RecordingSource source;
  RecorderSourceState state;
  std::optional<uint64_t> latest_finalized_unix_ms;
  bool operator==(const RecorderSourceStatus&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecorderSourceStatus>);

struct RecorderStatus {
  std::optional<std::string> owner;
  RecorderConfigurationStatus configuration;
  uint32_t process_id = 0;
  uint64_t started_at_unix_ms = 0;
  RecorderRunState state = RecorderRunState::Starting;
  std::string recording_root;
  uint64_t retention_hours = 0;
  uint64_t disk_usage_bytes = 0;
  uint64_t max_bytes = 0;
  std::vector<RecorderSourceStatus> sources;
  bool operator==(const RecorderStatus&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecorderStatus>);

// One reply on the recorder's control socket, tagged by "result".
struct RecorderControlResponse {
  struct Status {
    RecorderStatus status;
    bool operator==(const Status&) const = default;
  };
  struct Accepted {
    RecorderControlCommand command = RecorderControlCommand::Status;
    bool operator==(const Accepted&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  std::variant<Status, Accepted, Error> value;
  bool operator==(const RecorderControlResponse&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecorderControlResponse::Status>);
const json::RecordDesc& json_describe(json::Tag<RecorderControlResponse::Accepted>);
const json::RecordDesc& json_describe(json::Tag<RecorderControlResponse::Error>);
const json::UnionDesc& json_describe(json::Tag<RecorderControlResponse>);

// ---- ranges and coverage ----------------------------------------------------------------

// Refusal of an equal or reversed pair of instants.
struct RecordingRangeError {
  uint64_t start_unix_ms = 0;
  uint64_t end_unix_ms = 0;
  // "recording range start must be before end: start_unix_ms=<s> end_unix_ms=<e>"
  std::string text() const;
  // "RecordingRangeError { start_unix_ms: <s>, end_unix_ms: <e> }"
  std::string debug_text() const;
  bool operator==(const RecordingRangeError&) const = default;
};

// A half-open span of wall-clock time [start, end) in Unix milliseconds.
struct RecordingRange {
  uint64_t start_unix_ms = 0;
  uint64_t end_unix_ms = 0;

  // The only way the system builds a range from two instants: start must be before end.
  static Result<RecordingRange, RecordingRangeError> make(uint64_t start_unix_ms, uint64_t end_unix_ms);
  bool operator==(const RecordingRange&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecordingRange>);

// Why a stretch holds no finalized audio. The JSON name is also the name stored in the
// recording index.
enum class RecordingGapReason {
  SourceUnavailable,
  Paused,
  Sleep,
  Error,
  Expired,
  Quota,
  Missing,
  Unfinalized,
  SilenceCleanup,
};
const json::EnumDesc& json_describe(json::Tag<RecordingGapReason>);
// The stored name ("source_unavailable", ...).
std::string_view storage_value(RecordingGapReason reason);
// The reason whose stored name equals `text` byte for byte; empty for anything else.
std::optional<RecordingGapReason> gap_reason_from_storage_value(std::string_view text);

struct RecordingCoverageState {
  struct Covered {
    bool operator==(const Covered&) const = default;
  };
  struct Gap {
    RecordingGapReason reason = RecordingGapReason::Missing;
    std::string detail;
    bool operator==(const Gap&) const = default;
  };
  std::variant<Covered, Gap> value;
  bool is_covered() const { return std::holds_alternative<Covered>(value); }
  bool operator==(const RecordingCoverageState&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecordingCoverageState::Gap>);
const json::UnionDesc& json_describe(json::Tag<RecordingCoverageState>);

// A range with a state; the range's keys stand at the interval's own level.
struct RecordingCoverageInterval {
  RecordingRange range;
  RecordingCoverageState state;
  bool operator==(const RecordingCoverageInterval&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecordingCoverageInterval>);

struct RecordingSourceCoverage {
  RecordingSource source;
  std::vector<RecordingCoverageInterval> intervals;
  // True when there is at least one interval and every interval is covered. The bounds of
  // the intervals are not examined.
  bool is_complete() const;
  bool operator==(const RecordingSourceCoverage&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecordingSourceCoverage>);

struct RecordingCoverageReport {
  RecordingRange requested_range;
  std::vector<RecordingSourceCoverage> sources;
  // True when there is at least one source and every source is complete.
  bool is_complete() const;
  bool operator==(const RecordingCoverageReport&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecordingCoverageReport>);

enum class RecordingSuggestionKind { ApplicationAudioActivity, MicrophoneVoiceActivity };
const json::EnumDesc& json_describe(json::Tag<RecordingSuggestionKind>);

struct RecordingRangeSuggestion {
  RecordingSource source;
  uint64_t start_unix_ms = 0;
  uint64_t end_unix_ms = 0;
  RecordingSuggestionKind kind = RecordingSuggestionKind::ApplicationAudioActivity;
  std::optional<RecordingRange> activity_range;  // key left out when absent
  bool operator==(const RecordingRangeSuggestion&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecordingRangeSuggestion>);

struct RecordingRangeSuggestionReport {
  RecordingRange analyzed_range;
  std::vector<RecordingRangeSuggestion> candidates;
  bool operator==(const RecordingRangeSuggestionReport&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RecordingRangeSuggestionReport>);

}  // namespace vd::domain
