#pragma once
// Performance trace, port side: the vocabulary of spans, the per-thread trace context,
// span handles, and the recorder through which span events leave the process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace vd::performance {

enum class Stage : uint8_t {
  job, launch_check, access_check, job_launch, source, capture, turn, auth_prepare, recovery_preparation,
  audio_read, preprocess, local_slot_wait, local_model_wait, local_model_run, transcription_lock_wait,
  diarization, identification, asr, merge, summary, result_save, save_transcript, save_audio, speaker_worker,
  cloud_request, cloud_slot_wait, cloud_admission_response, cloud_external_response, cloud_retry_wait,
};
enum class Outcome : uint8_t { succeeded, failed, interrupted, incomplete };
enum class Reason : uint8_t {
  ready, model_busy, model_wait_timeout, model_execution_timeout, cancelled, already_running, login_required,
  local_preparation_required, access_unavailable, internal_failure, audio_unavailable, invalid_audio,
  storage_failure, preparation_unavailable, transcription_failed, launch_failed, transport_failure,
  result_unknown, provider_rejected, rate_limited, input_invalid, access_denied, already_requested, unavailable,
};
enum class Mode : uint8_t { cloud, byok };
enum class Model : uint8_t {
  apple_speech, community1, precision3, gpt_transcribe, gpt4o_transcribe_diarize, configured_summary, gpt6_luna,
  apple_language,
};
enum class Provider : uint8_t { cloud, apple, community };
enum class Pipeline : uint8_t { separated, legacy };
enum class Operation : uint8_t { transcribe, retry_launch, retry };
enum class InputKind : uint8_t { recording, file };
enum class SourceKind : uint8_t { microphone, application, file };
enum class InvocationStatus : uint8_t { present, missing, invalid };

const json::EnumDesc& json_describe(json::Tag<Stage>);
const json::EnumDesc& json_describe(json::Tag<Outcome>);
const json::EnumDesc& json_describe(json::Tag<Reason>);
const json::EnumDesc& json_describe(json::Tag<Mode>);
const json::EnumDesc& json_describe(json::Tag<Model>);
const json::EnumDesc& json_describe(json::Tag<Provider>);
const json::EnumDesc& json_describe(json::Tag<Pipeline>);
const json::EnumDesc& json_describe(json::Tag<Operation>);
const json::EnumDesc& json_describe(json::Tag<InputKind>);
const json::EnumDesc& json_describe(json::Tag<SourceKind>);
const json::EnumDesc& json_describe(json::Tag<InvocationStatus>);

// Optional attributes of a span; identifiers appear only as SHA-256 hex hashes.
struct Fields {
  std::optional<Operation> operation;
  std::optional<Reason> reason;
  std::optional<std::string> operation_hash;
  std::optional<std::string> job_hash;
  std::optional<uint64_t> audio_bytes;
  std::optional<uint64_t> selected_range_ms;
  std::optional<uint64_t> capture_duration_ms;
  std::optional<uint64_t> capture_overlap_ms;
  std::optional<uint64_t> source_count;
  std::optional<uint64_t> source_index;
  std::optional<SourceKind> source_kind;
  std::optional<InputKind> input_kind;
  std::optional<uint64_t> audio_ms;
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> channels;
  std::optional<uint16_t> http_status;
  std::optional<InvocationStatus> invocation_status;
  std::optional<uint64_t> capture_index;
  std::optional<uint64_t> turn_index;
  std::optional<uint64_t> parallelism;
  std::optional<std::string> request_hash;
  std::optional<std::string> run_hash;
  std::optional<std::string> scope_hash;
  std::optional<std::string> attempt_hash;
  std::optional<std::string> previous_request_hash;
  std::optional<std::string> invocation_hash;
  std::optional<Mode> mode;
  std::optional<Pipeline> pipeline;
  std::optional<Provider> transcription_provider;
  std::optional<Provider> diarization_provider;
  std::optional<Provider> summary_provider;
  std::optional<Model> model;
};
const json::RecordDesc& json_describe(json::Tag<Fields>);

// Maps a title generator's model name to its trace label.
Model summary_model_label(std::string_view generator_model);

// Where span events go. Shared by every thread; implementations accept concurrent calls
// and give each recorded span a distinct non-zero id (0: nothing recorded).
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual uint64_t begin(Stage stage, std::optional<uint64_t> parent, std::vector<uint64_t> dependencies,
                         Fields fields) = 0;
  virtual void end(uint64_t id, Outcome outcome) = 0;
  virtual void metadata(uint64_t id, Fields fields) = 0;
};

class Restore;

struct Context {
  std::optional<uint64_t> parent;
  std::vector<uint64_t> dependencies;
  std::shared_ptr<Recorder> recorder;

  static Context make(std::shared_ptr<Recorder> recorder);
  static Context current();

  // Runs `work` with a copy of this context as the thread's current context, and puts the
  // previous one back afterwards (also when the work unwinds).
  template <class F>
  decltype(auto) enter(F&& work) const;
};

// Keeps the thread's previous context and puts it back when it ends.
class Restore {
 public:
  explicit Restore(Context entered);
  ~Restore();
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  Context previous_;
};

template <class F>
decltype(auto) Context::enter(F&& work) const {
  Restore guard(*this);
  return std::forward<F>(work)();
}

class Span {
 public:
  static Span begin(Stage stage, Fields fields = {});
  Span(Span&& other) noexcept;
  Span& operator=(Span&&) = delete;
  Span(const Span&) = delete;
  ~Span();

  uint64_t id() const { return id_; }
  Context context() const { return context_; }
  void metadata(Fields fields) const;
  void finish(Outcome outcome) &&;

 private:
  Span(Context context, uint64_t id) : context_(std::move(context)), id_(id) {}
  Context context_;
  uint64_t id_ = 0;
  bool finished_ = false;
};

// Attaches fields to the span enclosing the calling code (the current context's parent).
void metadata(Fields fields);
// Replaces the thread's dependencies with `ids`, leaving out zeros.
void dependencies(const std::vector<uint64_t>& ids);
// Appends one worker's span id to the thread's dependencies (ignored when 0).
void joined(uint64_t id);

// Runs `work` (returning something with ok()) inside a span of `stage`, finishing it with
// succeeded or failed; unwinding leaves the span to report incomplete.
template <class F>
decltype(auto) measure(Stage stage, F&& work) {
  Span span = Span::begin(stage);
  auto result = span.context().enter(std::forward<F>(work));
  const bool ok = static_cast<bool>(result.ok());
  std::move(span).finish(ok ? Outcome::succeeded : Outcome::failed);
  return result;
}

}  // namespace vd::performance
