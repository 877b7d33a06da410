#include "diagnostics/diagnostic_event.hpp"

#include <array>

namespace vd::diagnostics {
namespace {

constexpr std::array<std::string_view, kDiagnosticCodeCount> kCodeNames = {
    "ui_exception",
    "ui_rejection",
    "engine_panic",
    "runtime_exit",
    "recording_start_failed",
    "recording_stalled",
    "recorder_exit",
    "recording_failed",
    "recording_permission_denied",
    "recording_storage_failed",
    "cloud_failed",
    "cloud_asr_failed",
    "cloud_diarization_failed",
    "cloud_summary_failed",
    "audio_read_failed",
    "recovery_preparation_failed",
    "result_save_failed",
    "execution_summary",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Two or three "-"-separated groups of 1 to 40 ASCII digits.
bool is_digit_groups(std::string_view rest) {
  std::size_t pieces = 0;
  while (true) {
    const std::size_t dash = rest.find('-');
    const std::string_view piece = rest.substr(0, dash);
    if (piece.empty() || piece.size() > 40) return false;
    for (char c : piece) {
      if (!is_digit(c)) return false;
    }
    if (++pieces > 3) return false;
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  return pieces >= 2;
}

// 8-4-4-4-12 hexadecimal digits, either case, any version and variant digit.
bool is_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? id[i] != '-' : !is_hex_digit(id[i])) return false;
  }
  return true;
}

std::optional<std::string> keep_if_safe(const std::optional<std::string>& id) {
  if (id && safe_request_id(*id)) return id;
  return std::nullopt;
}

}  // namespace

std::string_view name(DiagnosticCode code) {
  const auto index = static_cast<std::size_t>(code);
  return index < kCodeNames.size() ? kCodeNames[index] : std::string_view{};
}

std::optional<DiagnosticCode> code_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kCodeNames.size(); ++i) {
    if (kCodeNames[i] == text) return static_cast<DiagnosticCode>(i);
  }
  return std::nullopt;
}

bool safe_request_id(std::string_view id) {
  std::string_view rest = id;
  for (std::string_view prefix : {"capture-attempt-", "attempt-", "audio-"}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  if (id.size() <= 90 && is_digit_groups(rest)) return true;
  return is_uuid(id);
}

Correlation Correlation::sanitized() const {
  return Correlation{
      .attempt_id = keep_if_safe(attempt_id),
      .scope_id = keep_if_safe(scope_id),
      .previous_request_id = keep_if_safe(previous_request_id),
      .invocation_id = keep_if_safe(invocation_id),
  };
}

const json::EnumDesc& json_describe(json::Tag<DiagnosticCode>) {
  static const auto d = json::enumeration<DiagnosticCode>(
      "DiagnosticCode", {
                            {DiagnosticCode::UiException, kCodeNames[0]},
                            {DiagnosticCode::UiRejection, kCodeNames[1]},
                            {DiagnosticCode::EnginePanic, kCodeNames[2]},
                            {DiagnosticCode::RuntimeExit, kCodeNames[3]},
                            {DiagnosticCode::RecordingStartFailed, kCodeNames[4]},
                            {DiagnosticCode::RecordingStalled, kCodeNames[5]},
                            {DiagnosticCode::RecorderExit, kCodeNames[6]},
                            {DiagnosticCode::RecordingFailed, kCodeNames[7]},
                            {DiagnosticCode::RecordingPermissionDenied, kCodeNames[8]},
                            {DiagnosticCode::RecordingStorageFailed, kCodeNames[9]},
                            {DiagnosticCode::CloudFailed, kCodeNames[10]},
                            {DiagnosticCode::CloudAsrFailed, kCodeNames[11]},
                            {DiagnosticCode::CloudDiarizationFailed, kCodeNames[12]},
                            {DiagnosticCode::CloudSummaryFailed, kCodeNames[13]},
                            {DiagnosticCode::AudioReadFailed, kCodeNames[14]},
                            {DiagnosticCode::RecoveryPreparationFailed, kCodeNames[15]},
                            {DiagnosticCode::ResultSaveFailed, kCodeNames[16]},
                            {DiagnosticCode::ExecutionSummary, kCodeNames[17]},
                        });
  return d;
}

const json::EnumDesc& json_describe(json::Tag<StateChange>) {
  static const auto d = json::enumeration<StateChange>(
      "StateChange", {
                         {StateChange::RecordingStarting, "recording_starting"},
                         {StateChange::RecordingActive, "recording_active"},
                         {StateChange::RecordingPaused, "recording_paused"},
                         {StateChange::RecordingStopping, "recording_stopping"},
                         {StateChange::ProcessingStarted, "processing_started"},
                     });
  return d;
}

const json::EnumDesc& json_describe(json::Tag<Outcome>) {
  static const auto d = json::enumeration<Outcome>(
      "Outcome", {
                     {Outcome::SuppressedClass, "suppressed_class"},
                     {Outcome::SuppressedDaily, "suppressed_daily"},
                     {Outcome::IngestionAccepted, "ingestion_accepted"},
                     {Outcome::SendFailed, "send_failed"},
                     {Outcome::Expired, "expired"},
                     {Outcome::Capacity, "capacity"},
                     {Outcome::Invalidated, "invalidated"},
                 });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Correlation>) {
  static const auto d = json::record<Correlation>("Correlation", json::Unknown::Reject, {
      json::field<&Correlation::attempt_id>("attempt_id"),
      json::field<&Correlation::scope_id>("scope_id"),
      json::field<&Correlation::previous_request_id>("previous_request_id"),
      json::field<&Correlation::invocation_id>("invocation_id"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Frame>) {
  static const auto d = json::record<Frame>("Frame", json::Unknown::Reject, {
      json::field<&Frame::function>("function"),
      json::field<&Frame::lineno>("lineno"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Breadcrumb>) {
  static const auto d = json::record<Breadcrumb>("Breadcrumb", json::Unknown::Reject, {
      json::field<&Breadcrumb::at>("at"),
      json::field<&Breadcrumb::state>("state"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Event>) {
  static const auto d = json::record<Event>("Event", json::Unknown::Reject, {
      json::field<&Event::id>("id"),
      json::field<&Event::at>("at"),
      json::field<&Event::generation>("generation"),
      json::field<&Event::code>("code"),
      json::field<&Event::request_id>("request_id"),
      json::field<&Event::context>("context", {.defaulted = true}),
      json::field<&Event::execution>("execution", {.skip = json::Skip::IfAbsent}),
      json::field<&Event::frames>("frames"),
      json::field<&Event::breadcrumbs>("breadcrumbs"),
      json::field<&Event::release>("release"),
      json::field<&Event::build_info>("build_info"),
      json::field<&Event::environment>("environment", {.defaulted = true}),
      json::field<&Event::os_version>("os_version"),
      json::field<&Event::runtime_version>("runtime_version", {.defaulted = true}),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Receipt>) {
  static const auto d = json::record<Receipt>("Receipt", json::Unknown::Ignore, {
      json::field<&Receipt::event_id>("event_id"),
      json::field<&Receipt::request_id>("request_id"),
      json::field<&Receipt::correlation>("correlation", {.defaulted = true}),
      json::field<&Receipt::occurred_at>("occurred_at", {.defaulted = true}),
      json::field<&Receipt::operation_hash>("operation_hash", {.skip = json::Skip::IfAbsent}),
      json::field<&Receipt::run_hash>("run_hash", {.skip = json::Skip::IfAbsent}),
      json::field<&Receipt::code>("code"),
      json::field<&Receipt::at>("at"),
      json::field<&Receipt::outcome>("outcome"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Counter>) {
  static const auto d = json::record<Counter>("Counter", json::Unknown::Ignore, {
      json::field<&Counter::day>("day"),
      json::field<&Counter::code>("code"),
      json::field<&Counter::outcome>("outcome"),
      json::field<&Counter::count>("count"),
  });
  return d;
}

}  // namespace vd::diagnostics
