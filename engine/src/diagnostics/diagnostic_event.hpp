#pragma once
// Records of the opt-in diagnostics: the closed set of diagnostic codes, lifecycle breadcrumbs,
// the correlation ids of an operation with the rule that decides which ids may be kept, the
// queued event, and the receipts and daily counters that record what became of each event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_info/build_info.hpp"
#include "common/json.hpp"
#include "diagnostics/execution.hpp"

namespace vd::diagnostics {

// What kind of failure or report an event is. The enumerator's value is its index.
enum class DiagnosticCode : uint8_t {
  UiException,
  UiRejection,
  EnginePanic,
  RuntimeExit,
  RecordingStartFailed,
  RecordingStalled,
  RecorderExit,
  RecordingFailed,
  RecordingPermissionDenied,
  RecordingStorageFailed,
  CloudFailed,
  CloudAsrFailed,
  CloudDiarizationFailed,
  CloudSummaryFailed,
  AudioReadFailed,
  RecoveryPreparationFailed,
  ResultSaveFailed,
  ExecutionSummary,
};

inline constexpr std::size_t kDiagnosticCodeCount = 18;

// The code's JSON name, such as "cloud_asr_failed".
std::string_view name(DiagnosticCode code);
// The code of a JSON name, or none.
std::optional<DiagnosticCode> code_from_name(std::string_view name);

// A step in the recording and processing lifecycle, kept as a breadcrumb.
enum class StateChange : uint8_t {
  RecordingStarting,
  RecordingActive,
  RecordingPaused,
  RecordingStopping,
  ProcessingStarted,
};

// What became of one event.
enum class Outcome : uint8_t {
  SuppressedClass,
  SuppressedDaily,
  IngestionAccepted,
  SendFailed,
  Expired,
  Capacity,
  Invalidated,
};

// The runtime version every event carries: fixed for this engine and the desktop's copy.
inline constexpr std::string_view kRuntimeVersion = "5a3c9e07d41b862f";

// True when the id may be stored in the queue, written to a trace or sent: two or three
// groups of 1-40 digits joined by "-" (at most 90 bytes, optionally behind one of the prefixes
// "capture-attempt-", "attempt-", "audio-"), or a bare 36-byte hyphenated hexadecimal UUID.
bool safe_request_id(std::string_view id);

// The ids that tie an event to its operation, recovery scope, earlier request and service
// invocation. Copies are independent.
struct Correlation {
  std::optional<std::string> attempt_id = std::nullopt;
  std::optional<std::string> scope_id = std::nullopt;
  std::optional<std::string> previous_request_id = std::nullopt;
  std::optional<std::string> invocation_id = std::nullopt;

  // The same ids with every one that fails safe_request_id made absent.
  Correlation sanitized() const;

  bool operator==(const Correlation&) const = default;
};

// One stack frame of a failure.
struct Frame {
  std::string function;
  std::optional<uint32_t> lineno = std::nullopt;

  bool operator==(const Frame&) const = default;
};

// One state change that preceded an event.
struct Breadcrumb {
  uint64_t at = 0;
  StateChange state = StateChange::RecordingStarting;

  bool operator==(const Breadcrumb&) const = default;
};

// One diagnostic event as it waits in the queue.
struct Event {
  std::string id = {};
  uint64_t at = 0;
  uint64_t generation = 0;
  DiagnosticCode code = DiagnosticCode::UiException;
  std::optional<std::string> request_id = std::nullopt;
  Correlation context;
  // Execution summary of the run.
  std::optional<Execution> execution = std::nullopt;
  std::vector<Frame> frames;
  std::vector<Breadcrumb> breadcrumbs;
  std::string release;
  std::optional<build_info::BuildInfo> build_info = std::nullopt;
  std::string environment;
  std::string os_version;
  std::string runtime_version;

  bool operator==(const Event&) const = default;
};

// The record of one outcome of one event.
struct Receipt {
  std::string event_id = {};
  std::optional<std::string> request_id = std::nullopt;
  Correlation correlation = {};
  uint64_t occurred_at = 0;
  std::optional<std::string> operation_hash = std::nullopt;
  std::optional<std::string> run_hash = std::nullopt;
  DiagnosticCode code = DiagnosticCode::UiException;
  uint64_t at = 0;
  Outcome outcome = Outcome::SuppressedClass;

  bool operator==(const Receipt&) const = default;
};

// How many times one code met one outcome on one UTC day.
struct Counter {
  uint64_t day = 0;
  DiagnosticCode code = DiagnosticCode::UiException;
  Outcome outcome = Outcome::SuppressedClass;
  uint64_t count = 0;

  bool operator==(const Counter&) const = default;
};

const json::EnumDesc& json_describe(json::Tag<DiagnosticCode>);
const json::EnumDesc& json_describe(json::Tag<StateChange>);
const json::EnumDesc& json_describe(json::Tag<Outcome>);
const json::RecordDesc& json_describe(json::Tag<Correlation>);
const json::RecordDesc& json_describe(json::Tag<Frame>);
const json::RecordDesc& json_describe(json::Tag<Breadcrumb>);
const json::RecordDesc& json_describe(json::Tag<Event>);
const json::RecordDesc& json_describe(json::Tag<Receipt>);
const json::RecordDesc& json_describe(json::Tag<Counter>);

}  // namespace vd::diagnostics
