#include "application/ports/performance.hpp"

namespace vd::performance {
namespace {

thread_local Context t_current;

}  // namespace

const json::EnumDesc& json_describe(json::Tag<Stage>) {
  static const auto d = json::enumeration<Stage>(
      "Stage", {{Stage::job, "job"},
                {Stage::launch_check, "launch_check"},
                {Stage::access_check, "access_check"},
                {Stage::job_launch, "job_launch"},
                {Stage::source, "source"},
                {Stage::capture, "capture"},
                {Stage::turn, "turn"},
                {Stage::auth_prepare, "auth_prepare"},
                {Stage::recovery_preparation, "recovery_preparation"},
                {Stage::audio_read, "audio_read"},
                {Stage::preprocess, "preprocess"},
                {Stage::local_slot_wait, "local_slot_wait"},
                {Stage::local_model_wait, "local_model_wait"},
                {Stage::local_model_run, "local_model_run"},
                {Stage::transcription_lock_wait, "transcription_lock_wait"},
                {Stage::diarization, "diarization"},
                {Stage::identification, "identification"},
                {Stage::asr, "asr"},
                {Stage::merge, "merge"},
                {Stage::summary, "summary"},
                {Stage::result_save, "result_save"},
                {Stage::save_transcript, "save_transcript"},
                {Stage::save_audio, "save_audio"},
                {Stage::speaker_worker, "speaker_worker"},
                {Stage::cloud_request, "cloud_request"},
                {Stage::cloud_slot_wait, "cloud_slot_wait"},
                {Stage::cloud_admission_response, "cloud_admission_response"},
                {Stage::cloud_external_response, "cloud_external_response"},
                {Stage::cloud_retry_wait, "cloud_retry_wait"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<Outcome>) {
  static const auto d = json::enumeration<Outcome>("Outcome", {{Outcome::succeeded, "succeeded"},
                                                               {Outcome::failed, "failed"},
                                                               {Outcome::interrupted, "interrupted"},
                                                               {Outcome::incomplete, "incomplete"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<Reason>) {
  static const auto d = json::enumeration<Reason>(
      "Reason", {{Reason::ready, "ready"},
                 {Reason::model_busy, "model_busy"},
                 {Reason::model_wait_timeout, "model_wait_timeout"},
                 {Reason::model_execution_timeout, "model_execution_timeout"},
                 {Reason::cancelled, "cancelled"},
                 {Reason::already_running, "already_running"},
                 {Reason::login_required, "login_required"},
                 {Reason::local_preparation_required, "local_preparation_required"},
                 {Reason::access_unavailable, "access_unavailable"},
                 {Reason::internal_failure, "internal_failure"},
                 {Reason::audio_unavailable, "audio_unavailable"},
                 {Reason::invalid_audio, "invalid_audio"},
                 {Reason::storage_failure, "storage_failure"},
                 {Reason::preparation_unavailable, "preparation_unavailable"},
                 {Reason::transcription_failed, "transcription_failed"},
                 {Reason::launch_failed, "launch_failed"},
                 {Reason::transport_failure, "transport_failure"},
                 {Reason::result_unknown, "result_unknown"},
                 {Reason::provider_rejected, "provider_rejected"},
                 {Reason::rate_limited, "rate_limited"},
                 {Reason::input_invalid, "input_invalid"},
                 {Reason::access_denied, "access_denied"},
                 {Reason::already_requested, "already_requested"},
                 {Reason::unavailable, "unavailable"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<Mode>) {
  static const auto d = json::enumeration<Mode>("Mode", {{Mode::cloud, "cloud"}, {Mode::byok, "byok"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<Model>) {
  static const auto d = json::enumeration<Model>("Model", {{Model::apple_speech, "apple_speech"},
                                                           {Model::community1, "community1"},
                                                           {Model::precision3, "precision3"},
                                                           {Model::gpt_transcribe, "gpt_transcribe"},
                                                           {Model::gpt4o_transcribe_diarize, "gpt4o_transcribe_diarize"},
                                                           {Model::configured_summary, "configured_summary"},
                                                           {Model::gpt6_luna, "gpt6_luna"},
                                                           {Model::apple_language, "apple_language"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<Provider>) {
  static const auto d = json::enumeration<Provider>(
      "Provider", {{Provider::cloud, "cloud"}, {Provider::apple, "apple"}, {Provider::community, "community"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<Pipeline>) {
  static const auto d =
      json::enumeration<Pipeline>("Pipeline", {{Pipeline::separated, "separated"}, {Pipeline::legacy, "legacy"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<Operation>) {
  static const auto d = json::enumeration<Operation>(
      "Operation",
      {{Operation::transcribe, "transcribe"}, {Operation::retry_launch, "retry_launch"}, {Operation::retry, "retry"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<InputKind>) {
  static const auto d =
      json::enumeration<InputKind>("InputKind", {{InputKind::recording, "recording"}, {InputKind::file, "file"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<SourceKind>) {
  static const auto d = json::enumeration<SourceKind>(
      "SourceKind",
      {{SourceKind::microphone, "microphone"}, {SourceKind::application, "application"}, {SourceKind::file, "file"}});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<InvocationStatus>) {
  static const auto d = json::enumeration<InvocationStatus>("InvocationStatus", {{InvocationStatus::present, "present"},
                                                                                 {InvocationStatus::missing, "missing"},
                                                                                 {InvocationStatus::invalid, "invalid"}});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Fields>) {
  const json::FieldOpts kOmit{.skip = json::Skip::IfAbsent};
  static const auto d = json::record<Fields>(
      "Fields", json::Unknown::Ignore,
      {
          json::field<&Fields::operation>("operation", kOmit),
          json::field<&Fields::reason>("reason", kOmit),
          json::field<&Fields::operation_hash>("operation_hash", kOmit),
          json::field<&Fields::job_hash>("job_hash", kOmit),
          json::field<&Fields::audio_bytes>("audio_bytes", kOmit),
          json::field<&Fields::selected_range_ms>("selected_range_ms", kOmit),
          json::field<&Fields::capture_duration_ms>("capture_duration_ms", kOmit),
          json::field<&Fields::capture_overlap_ms>("capture_overlap_ms", kOmit),
          json::field<&Fields::source_count>("source_count", kOmit),
          json::field<&Fields::source_index>("source_index", kOmit),
          json::field<&Fields::source_kind>("source_kind", kOmit),
          json::field<&Fields::input_kind>("input_kind", kOmit),
          json::field<&Fields::audio_ms>("audio_ms", kOmit),
          json::field<&Fields::sample_rate>("sample_rate", kOmit),
          json::field<&Fields::channels>("channels", kOmit),
          json::field<&Fields::http_status>("http_status", kOmit),
          json::field<&Fields::invocation_status>("invocation_status", kOmit),
          json::field<&Fields::capture_index>("capture_index", kOmit),
          json::field<&Fields::turn_index>("turn_index", kOmit),
          json::field<&Fields::parallelism>("parallelism", kOmit),
          json::field<&Fields::request_hash>("request_hash", kOmit),
          json::field<&Fields::run_hash>("run_hash", kOmit),
          json::field<&Fields::scope_hash>("scope_hash", kOmit),
          json::field<&Fields::attempt_hash>("attempt_hash", kOmit),
          json::field<&Fields::previous_request_hash>("previous_request_hash", kOmit),
          json::field<&Fields::invocation_hash>("invocation_hash", kOmit),
          json::field<&Fields::mode>("mode", kOmit),
          json::field<&Fields::pipeline>("pipeline", kOmit),
          json::field<&Fields::transcription_provider>("transcription_provider", kOmit),
          json::field<&Fields::diarization_provider>("diarization_provider", kOmit),
          json::field<&Fields::summary_provider>("summary_provider", kOmit),
          json::field<&Fields::model>("model", kOmit),
      });
  return d;
}

Model summary_model_label(std::string_view generator_model) {
  if (generator_model == "apple-system-language-model") return Model::apple_language;
  if (generator_model == "gpt-6-luna") return Model::gpt6_luna;
  return Model::configured_summary;
}

Context Context::make(std::shared_ptr<Recorder> recorder) {
  Context c;
  c.recorder = std::move(recorder);
  return c;
}

Context Context::current() { return t_current; }

Restore::Restore(Context entered) : previous_(std::exchange(t_current, std::move(entered))) {}

Restore::~Restore() { t_current = std::move(previous_); }

Span Span::begin(Stage stage, Fields fields) {
  const Context& cur = t_current;
  if (!cur.recorder) {
    Context own;
    own.parent = 0;
    return Span(std::move(own), 0);
  }
  std::shared_ptr<Recorder> recorder = cur.recorder;
  const uint64_t id = recorder->begin(stage, cur.parent, cur.dependencies, std::move(fields));
  Context own;
  own.parent = id;
  own.recorder = std::move(recorder);
  return Span(std::move(own), id);
}

Span::Span(Span&& other) noexcept
    : context_(std::move(other.context_)), id_(other.id_), finished_(std::exchange(other.finished_, true)) {}

Span::~Span() {
  if (!finished_ && context_.recorder) context_.recorder->end(id_, Outcome::incomplete);
}

void Span::metadata(Fields fields) const {
  if (context_.recorder) context_.recorder->metadata(id_, std::move(fields));
}

void Span::finish(Outcome outcome) && {
  if (context_.recorder) context_.recorder->end(id_, outcome);
  if (id_ != 0 && t_current.recorder && t_current.recorder == context_.recorder) t_current.dependencies = {id_};
  finished_ = true;
}

void metadata(Fields fields) {
  const Context& cur = t_current;
  if (cur.recorder && cur.parent) cur.recorder->metadata(*cur.parent, std::move(fields));
}

void dependencies(const std::vector<uint64_t>& ids) {
  std::vector<uint64_t> kept;
  kept.reserve(ids.size());
  for (uint64_t id : ids)
    if (id != 0) kept.push_back(id);
  t_current.dependencies = std::move(kept);
}

void joined(uint64_t id) {
  if (id != 0) t_current.dependencies.push_back(id);
}

}  // namespace vd::performance
