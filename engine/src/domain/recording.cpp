#include "domain/recording.hpp"

#include <array>
#include <utility>

namespace vd::domain {

// ---- recorder control -------------------------------------------------------------------

namespace {

// The JSON shape of a command: a tagged union of seven variants without data. Reading and
// writing go through it; its debug text is the variant name ("Rotate").
struct NoData {};
struct CommandUnion {
  std::variant<NoData, NoData, NoData, NoData, NoData, NoData, NoData> value;
};
const json::UnionDesc& json_describe(json::Tag<CommandUnion>) {
  static const auto d = json::tagged_union<CommandUnion>(
      "RecorderControlCommand", "command",
      {json::unit("status"), json::unit("apply_sources"), json::unit("request_permission"), json::unit("pause"),
       json::unit("resume"), json::unit("rotate"), json::unit("shutdown")});
  return d;
}

template <size_t... I>
void emplace_index(decltype(CommandUnion::value)& v, size_t i, std::index_sequence<I...>) {
  ((i == I ? (void)v.template emplace<I>() : void()), ...);
}

}  // namespace

json::Status json_read(json::Deserializer& d, RecorderControlCommand& out) {
  CommandUnion u;
  VD_JSON_TRY(json::Codec<CommandUnion>::read(d, u));
  out = static_cast<RecorderControlCommand>(u.value.index());
  return nullptr;
}

void json_write(json::Writer& w, RecorderControlCommand v) {
  CommandUnion u;
  emplace_index(u.value, static_cast<size_t>(v), std::make_index_sequence<7>{});
  json::Codec<CommandUnion>::write(w, u);
}

const json::EnumDesc& json_describe(json::Tag<RecorderRunState>) {
  static const auto d = json::enumeration<RecorderRunState>("RecorderRunState",
                                                            {{RecorderRunState::Starting, "starting"},
                                                             {RecorderRunState::Active, "active"},
                                                             {RecorderRunState::Paused, "paused"},
                                                             {RecorderRunState::Degraded, "degraded"},
                                                             {RecorderRunState::ShuttingDown, "shutting_down"}});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RecorderConfigurationStatus>) {
  using R = RecorderConfigurationStatus;
  static const auto d = json::record<R>("RecorderConfigurationStatus", json::Unknown::Ignore,
                                        {json::field<&R::saved_revision>("saved_revision"),
                                         json::field<&R::applied_revision>("applied_revision"),
                                         json::field<&R::applied_at_unix_ms>("applied_at_unix_ms"),
                                         json::field<&R::error>("error")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RecorderSourceState::Unavailable>) {
  using R = RecorderSourceState::Unavailable;
  static const auto d = json::record<R>("Unavailable", json::Unknown::Ignore, {json::field<&R::detail>("detail")});
  return d;
}
const json::RecordDesc& json_describe(json::Tag<RecorderSourceState::PermissionRequired>) {
  using R = RecorderSourceState::PermissionRequired;
  static const auto d =
      json::record<R>("PermissionRequired", json::Unknown::Ignore, {json::field<&R::detail>("detail")});
  return d;
}
const json::RecordDesc& json_describe(json::Tag<RecorderSourceState::Error>) {
  using R = RecorderSourceState::Error;
  static const auto d = json::record<R>("Error", json::Unknown::Ignore, {json::field<&R::detail>("detail")});
  return d;
}
const json::UnionDesc& json_describe(json::Tag<RecorderSourceState>) {
  static const auto d = json::tagged_union<RecorderSourceState>(
      "RecorderSourceState", "kind",
      {json::unit("starting"), json::unit("active"), json::unit("paused"), json::fields("unavailable"),
       json::fields("permission_required"), json::fields("error"), json::unit("stopped")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RecorderSourceStatus>) {
  using R = RecorderSourceStatus;
  static const auto d = json::record<R>("RecorderSourceStatus", json::Unknown::Ignore,
                                        {json::field<&R::source>("source"), json::field<&R::state>("state"),
                                         json::field<&R::latest_finalized_unix_ms>("latest_finalized_unix_ms")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RecorderStatus>) {
  using R = RecorderStatus;
  static const auto d = json::record<R>("RecorderStatus", json::Unknown::Ignore,
                                        {
                                            json::field<&R::owner>("owner"),
                                            json::field<&R::configuration>("configuration"),
                                            json::field<&R::process_id>("process_id"),
                                            json::field<&R::started_at_unix_ms>("started_at_unix_ms"),
                                            json::field<&R::state>("state"),
                                            json::field<&R::recording_root>("recording_root"),
                                            json::field<&R::retention_hours>("retention_hours"),
                                            json::field<&R::disk_usage_bytes>("disk_usage_bytes"),
                                            json::field<&R::max_bytes>("max_bytes"),
                                            json::field<&R::sources>("sources"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RecorderControlResponse::Status>) {
  using R = RecorderControlResponse::Status;
  static const auto d = json::record<R>("Status", json::Unknown::Ignore, {json::field<&R::status>("status")});
  return d;
}
const json::RecordDesc& json_describe(json::Tag<RecorderControlResponse::Accepted>) {
  using R = RecorderControlResponse::Accepted;
  static const auto d = json::record<R>("Accepted", json::Unknown::Ignore, {json::field<&R::command>("command")});
  return d;
}
const json::RecordDesc& json_describe(json::Tag<RecorderControlResponse::Error>) {
  using R = RecorderControlResponse::Error;
  static const auto d = json::record<R>("Error", json::Unknown::Ignore, {json::field<&R::message>("message")});
  return d;
}
const json::UnionDesc& json_describe(json::Tag<RecorderControlResponse>) {
  static const auto d = json::tagged_union<RecorderControlResponse>(
      "RecorderControlResponse", "result", {json::fields("status"), json::fields("accepted"), json::fields("error")});
  return d;
}

// ---- ranges and coverage ----------------------------------------------------------------

std::string RecordingRangeError::text() const {
  return "recording range start must be before end: start_unix_ms=" + std::to_string(start_unix_ms) +
         " end_unix_ms=" + std::to_string(end_unix_ms);
}

std::string RecordingRangeError::debug_text() const {
  return "RecordingRangeError { start_unix_ms: " + std::to_string(start_unix_ms) +
         ", end_unix_ms: " + std::to_string(end_unix_ms) + " }";
}

Result<RecordingRange, RecordingRangeError> RecordingRange::make(uint64_t start_unix_ms, uint64_t end_unix_ms) {
  if (start_unix_ms >= end_unix_ms) return fail(RecordingRangeError{start_unix_ms, end_unix_ms});
  return RecordingRange{start_unix_ms, end_unix_ms};
}

const json::RecordDesc& json_describe(json::Tag<RecordingRange>) {
  static const auto d = json::record<RecordingRange>("RecordingRange", json::Unknown::Ignore,
                                                     {json::field<&RecordingRange::start_unix_ms>("start_unix_ms"),
                                                      json::field<&RecordingRange::end_unix_ms>("end_unix_ms")});
  return d;
}

namespace {
constexpr std::array<std::pair<RecordingGapReason, std::string_view>, 9> kGapReasons = {{
    {RecordingGapReason::SourceUnavailable, "source_unavailable"},
    {RecordingGapReason::Paused, "paused"},
    {RecordingGapReason::Sleep, "sleep"},
    {RecordingGapReason::Error, "error"},
    {RecordingGapReason::Expired, "expired"},
    {RecordingGapReason::Quota, "quota"},
    {RecordingGapReason::Missing, "missing"},
    {RecordingGapReason::Unfinalized, "unfinalized"},
    {RecordingGapReason::SilenceCleanup, "silence_cleanup"},
}};
}  // namespace

const json::EnumDesc& json_describe(json::Tag<RecordingGapReason>) {
  static const auto d = [] {
    json::EnumDesc e = json::enumeration<RecordingGapReason>("RecordingGapReason", {});
    for (const auto& [reason, name] : kGapReasons) {
      e.names.push_back(name);
      e.debug_names.push_back(json::upper_camel(name));
      e.values.push_back(static_cast<int64_t>(reason));
    }
    return e;
  }();
  return d;
}

std::string_view storage_value(RecordingGapReason reason) {
  for (const auto& [r, name] : kGapReasons)
    if (r == reason) return name;
  return {};
}

std::optional<RecordingGapReason> gap_reason_from_storage_value(std::string_view text) {
  for (const auto& [r, name] : kGapReasons)
    if (name == text) return r;
  return std::nullopt;
}

const json::RecordDesc& json_describe(json::Tag<RecordingCoverageState::Gap>) {
  using R = RecordingCoverageState::Gap;
  static const auto d = json::record<R>("Gap", json::Unknown::Ignore,
                                        {json::field<&R::reason>("reason"), json::field<&R::detail>("detail")});
  return d;
}
const json::UnionDesc& json_describe(json::Tag<RecordingCoverageState>) {
  static const auto d = json::tagged_union<RecordingCoverageState>("RecordingCoverageState", "kind",
                                                                   {json::unit("covered"), json::fields("gap")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RecordingCoverageInterval>) {
  using R = RecordingCoverageInterval;
  static const auto d = json::record<R>("RecordingCoverageInterval", json::Unknown::Ignore,
                                        {json::flatten<&R::range>("range"), json::field<&R::state>("state")});
  return d;
}

bool RecordingSourceCoverage::is_complete() const {
  if (intervals.empty()) return false;
  for (const auto& i : intervals)
    if (!i.state.is_covered()) return false;
  return true;
}

const json::RecordDesc& json_describe(json::Tag<RecordingSourceCoverage>) {
  using R = RecordingSourceCoverage;
  static const auto d = json::record<R>("RecordingSourceCoverage", json::Unknown::Ignore,
                                        {json::field<&R::source>("source"), json::field<&R::intervals>("intervals")});
  return d;
}

bool RecordingCoverageReport::is_complete() const {
  if (sources.empty()) return false;
  for (const auto& s : sources)
    if (!s.is_complete()) return false;
  return true;
}

const json::RecordDesc& json_describe(json::Tag<RecordingCoverageReport>) {
  using R = RecordingCoverageReport;
  static const auto d =
      json::record<R>("RecordingCoverageReport", json::Unknown::Ignore,
                      {json::field<&R::requested_range>("requested_range"), json::field<&R::sources>("sources")});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<RecordingSuggestionKind>) {
  static const auto d = json::enumeration<RecordingSuggestionKind>(
      "RecordingSuggestionKind", {{RecordingSuggestionKind::ApplicationAudioActivity, "application_audio_activity"},
                                  {RecordingSuggestionKind::MicrophoneVoiceActivity, "microphone_voice_activity"}});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RecordingRangeSuggestion>) {
  using R = RecordingRangeSuggestion;
  static const auto d =
      json::record<R>("RecordingRangeSuggestion", json::Unknown::Ignore,
                      {json::field<&R::source>("source"), json::field<&R::start_unix_ms>("start_unix_ms"),
                       json::field<&R::end_unix_ms>("end_unix_ms"), json::field<&R::kind>("kind"),
                       json::field<&R::activity_range>("activity_range", {.skip = json::Skip::IfAbsent})});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RecordingRangeSuggestionReport>) {
  using R = RecordingRangeSuggestionReport;
  static const auto d =
      json::record<R>("RecordingRangeSuggestionReport", json::Unknown::Ignore,
                      {json::field<&R::analyzed_range>("analyzed_range"), json::field<&R::candidates>("candidates")});
  return d;
}

}  // namespace vd::domain
