#include "adapters/echo_cancellation/echo_cancellation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_range_recorder/recording_range_recorder.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/runtime_assets/runtime_assets.hpp"
#include "adapters/runtime_workers/runtime_workers.hpp"
#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "application/ports/performance.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "common/hash.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"

namespace vd::adapters::echo_cancellation {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const json::RecordDesc& json_describe(json::Tag<EchoSnapshot>) {
  static const auto d = json::record<EchoSnapshot>(
      "EchoSnapshot", json::Unknown::Reject,
      {
          json::field<&EchoSnapshot::audio_compression_enabled>("audio_compression_enabled", {.defaulted = true}),
          json::field<&EchoSnapshot::audio_directory>("audio_directory"),
          json::field<&EchoSnapshot::lease_expires_at_unix_ms>("lease_expires_at_unix_ms"),
          json::field<&EchoSnapshot::owner_run_id>("owner_run_id"),
          json::field<&EchoSnapshot::recording_root>("recording_root"),
          json::field<&EchoSnapshot::settings>("settings"),
          json::field<&EchoSnapshot::started_at_unix_ms>("started_at_unix_ms"),
      });
  return d;
}

namespace {

constexpr const char* kProcessingFailed = "local preprocessing failed; original audio is preserved";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string sha256_of(std::span<const std::uint8_t> bytes) { return sha256_hex(as_text(bytes)); }

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether anything exists at `path`; an error other than "not found" is reported.
Result<bool, std::string> entry_exists(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(FileError::from_errno("inspect", path, errno).text);
}

Result<json::Value, std::string> read_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return fail(std::move(text).error().text);
  auto value = json::parse(*text);
  if (!value) return fail(value.error().message);
  return std::move(value).value();
}

Result<Bytes, std::string> read_audio(const fs::path& path) {
  auto wav = audio_codec::read(path);
  if (!wav) return fail(wav.error().text());
  return std::move(wav).value();
}

// A path as JSON text; the worker reads UTF-8.
Result<json::Value, std::string> path_value(const fs::path& path) {
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) return fail(std::string("path contains invalid UTF-8 characters"));
  return json::Value(text);
}

// A non-negative integer member of the timing sidecar.
std::optional<std::uint64_t> unsigned_member(const json::Value& timing, std::string_view key) {
  const json::Value* v = timing.find(key);
  if (v == nullptr || v->as_u64() == nullptr) return std::nullopt;
  return *v->as_u64();
}

// Removes the worker's working directory with everything in it, whatever the outcome.
class WorkingDirectory {
 public:
  static Result<WorkingDirectory, std::string> create(const fs::path& parent) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path path = parent / (".tmp" + platform::random_name_suffix(6));
      if (::mkdir(path.c_str(), kPrivateDirMode) == 0) return WorkingDirectory(std::move(path));
      if (errno != EEXIST) return fail(FileError::from_errno("create", path, errno).text);
    }
    return fail(FileError::from_errno("create", parent / ".tmp", EEXIST).text);
  }
  WorkingDirectory(WorkingDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkingDirectory& operator=(WorkingDirectory&&) = delete;
  ~WorkingDirectory() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkingDirectory(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

ports::CaptureTranscriptionRequest with_audio(const ports::CaptureTranscriptionRequest& request,
                                              const ports::RecordedAudio& audio) {
  return ports::CaptureTranscriptionRequest{
      .audio = audio,
      .known_speakers = request.known_speakers,
      .model = request.model,
      .keywords = request.keywords,
      .progress = request.progress,
      .language = request.language,
      .state_directory = request.state_directory,
      .plain_json_response = request.plain_json_response,
  };
}

class PreparedEcho final : public ports::PreparedTranscription {
 public:
  PreparedEcho(ports::RecordedAudio processed, std::unique_ptr<ports::PreparedTranscription> inner)
      : processed_(std::move(processed)), inner_(std::move(inner)) {}

  Result<domain::DiarizedTranscript, ports::TranscriberError> finish(
      const ports::CaptureTranscriptionRequest& request) override {
    auto result = inner_->finish(with_audio(request, processed_));
    inner_.reset();
    processed_ = {};
    return result;
  }

 private:
  ports::RecordedAudio processed_;
  std::unique_ptr<ports::PreparedTranscription> inner_;
};

ports::TranscriberError preprocessing(std::string text) {
  return ports::TranscriberError::with_message(ports::TranscriberError::Kind::Preprocessing, std::move(text));
}

}  // namespace

// ---- the worker ------------------------------------------------------------------------------

Result<WorkerCommand, Error> command(const platform::Environment& env) {
  if (auto valid = runtime_assets::validate_configured(env); !valid) return fail(valid.error().text);
  std::string interpreter;
  fs::path script;
  if (const std::string* runtime = env.raw(runtime_assets::kBundledRuntimeVariable)) {
    const fs::path root(*runtime);
    if (!root.is_absolute() || !regular_file_at(root / "runtime-manifest.json"))
      return fail(std::string("echo_runtime_unavailable: invalid bundled runtime"));
    interpreter = (root / "python/bin/python3.11").string();
    script = root / kWorkerScript;
  } else {
    // Development build: the checkout's script with the development interpreter.
    interpreter = runtime_workers::program_path(speaker_embedder::default_embedder_command(env), env);
    script = runtime_workers::development_checkout() / "workers/speaker" / kWorkerScript;
  }
  if (!regular_file_at(script)) return fail(std::string("echo_runtime_unavailable: rebuild the audio runtime"));
  WorkerCommand c;
  c.argv = {std::move(interpreter), script.string()};
  // Nothing of the engine's environment is inherited: no keys, no home, no user site packages.
  c.env = runtime_workers::worker_environment(
      platform::Environment{},
      {{"PATH", "/usr/bin:/bin"}, {"PYTHONNOUSERSITE", "1"}, {"PYTHONDONTWRITEBYTECODE", "1"}});
  c.own_process_group = runtime_workers::own_process_group(env);
  return c;
}

Result<void, Error> wait(const WorkerCommand& command, std::chrono::milliseconds limit) {
  Subprocess child{.argv = command.argv, .env = command.env, .time_limit = limit,
                   .own_process_group = command.own_process_group};
  // Standard output is not looked at; the error output only for its first bytes.
  child.kept_output_bytes = kWorkerErrorBytes;
  auto run = child.run();
  if (!run) {
    if (run.error().kind == SubprocessError::Kind::spawn_failed)
      return fail("echo_runtime_unavailable: " + errno_text(run.error().code));
    return fail(std::move(run).error());
  }
  if (run->timed_out) return fail(std::string("echo_processing_timeout"));
  if (run->succeeded()) return {};
  const std::string_view head = std::string_view(run->stderr_data).substr(0, kWorkerErrorBytes);
  if (head.find("echo_alignment_unstable") != std::string_view::npos)
    return fail(std::string("echo_alignment_unstable: ") + kProcessingFailed);
  return fail(std::string("echo_processing_failed: ") + kProcessingFailed);
}

Result<void, Error> check_available(const platform::Environment& env, std::chrono::milliseconds limit) {
  auto c = command(env);
  if (!c) return fail(std::move(c).error());
  c->argv.push_back("--check");
  return wait(*c, limit);
}

// ---- files of the echo directory ---------------------------------------------------------------

Result<void, Error> atomic_audio(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (path.parent_path().empty()) return fail(std::string("missing audio parent"));
  platform::ReplaceOptions options;
  options.sync_folder = false;
  if (auto w = platform::effects().replace_file(path, as_text(bytes), options); !w) {
    if (w.error().operation == "rename") return fail("failed to persist temporary file: " + errno_text(w.error().code));
    return fail(errno_text(w.error().code));
  }
  return {};
}

Result<void, Error> write_json_atomic(const fs::path& path, const json::Value& value) {
  const std::string text = value.to_pretty();
  return atomic_audio(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void, Error> write_json_atomic(const fs::path& path, const domain::RecordingCoverageReport& report) {
  return write_json_atomic(path, json::to_value(report));
}

Result<Bytes, Error> store_audio(const fs::path& path, const Bytes& wav, bool compress) {
  Bytes stored;
  if (compress) {
    auto encoded = audio_codec::encode(wav);
    if (!encoded) return fail(encoded.error().text());
    stored = std::move(encoded).value();
  } else {
    stored = wav;
  }
  auto decoded = audio_codec::decode(stored);
  if (!decoded) return fail(decoded.error().text());
  if (auto written = atomic_audio(path, stored); !written) return fail(std::move(written).error());
  return std::move(decoded).value();
}

Result<void, Error> save_snapshot(const fs::path& directory, const EchoSnapshot& snapshot) {
  if (auto made = create_private_dirs(directory); !made) return fail(std::move(made).error());
  return write_json_atomic(directory / kSnapshotFileName, json::to_value(snapshot));
}

// ---- the transcriber decorator -----------------------------------------------------------------

EchoTranscriber::EchoTranscriber(EchoSnapshot snapshot, std::unique_ptr<ports::Transcriber> inner,
                                 platform::Environment env)
    : snapshot_(std::move(snapshot)), inner_(std::move(inner)), env_(std::move(env)) {}

Result<domain::DiarizedTranscript, ports::TranscriberError> EchoTranscriber::transcribe(
    const ports::CaptureTranscriptionRequest& request) {
  auto processed = performance::measure(performance::Stage::preprocess, [&] { return prepare(request); });
  if (!processed) return fail(preprocessing(std::move(processed).error().text));
  return inner_->transcribe(with_audio(request, *processed));
}

ports::PreparationResult EchoTranscriber::prepare_capture(const ports::CaptureTranscriptionRequest& request) {
  auto processed = performance::measure(performance::Stage::preprocess, [&] { return prepare(request); });
  if (!processed) return fail(preprocessing(std::move(processed).error().text));
  auto inner = inner_->prepare_capture(with_audio(request, *processed));
  if (!inner) return inner;
  if (!*inner) return std::unique_ptr<ports::PreparedTranscription>{};
  return std::unique_ptr<ports::PreparedTranscription>(
      std::make_unique<PreparedEcho>(std::move(processed).value(), std::move(inner).value()));
}

Result<ports::RecordedAudio, Error> EchoTranscriber::prepare(
    const ports::CaptureTranscriptionRequest& request) const {
  // The capture and its timing.
  if (!request.state_directory) return fail(std::string("echo_capture_timing_missing"));
  const fs::path capture = *request.state_directory;
  fs::path timing_path = capture;
  timing_path.replace_extension("timing.json");
  auto timing = read_json(timing_path);
  if (!timing) return fail(std::move(timing).error());
  const std::optional<std::uint64_t> capture_start = unsigned_member(*timing, "capture_start_ms");
  if (!capture_start) return fail(std::string("echo_capture_start_missing"));
  const std::optional<std::uint64_t> duration = unsigned_member(*timing, "duration_ms");
  if (!duration) return fail(std::string("echo_capture_duration_missing"));
  const std::string stem = capture.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return fail(std::string("echo_capture_name_missing"));

  const fs::path cache = fs::path(snapshot_.audio_directory) / stem;
  if (auto made = create_private_dirs(cache); !made) return fail(std::move(made).error());
  const std::string ext = snapshot_.audio_compression_enabled ? "opus" : "wav";
  const bool compress = snapshot_.audio_compression_enabled;
  const std::string original_sha256 = sha256_of(request.audio.bytes);

  // A finished capture is served from its echo directory, if the receipt still holds.
  const fs::path result_path = cache / "result.json";
  const fs::path processed_path = cache / ("processed." + ext);
  auto finished = entry_exists(result_path);
  if (!finished) return fail(std::move(finished).error());
  if (*finished) {
    auto receipt = read_json(result_path);
    if (!receipt) return fail(std::move(receipt).error());
    auto processed = read_audio(processed_path);
    if (!processed) return fail(std::move(processed).error());
    const json::Value* original = receipt->find("original_sha256");
    const json::Value* digest = receipt->find("sha256");
    if (original && original->as_string() && *original->as_string() == original_sha256 && digest &&
        digest->as_string() && *digest->as_string() == sha256_of(*processed)) {
      return ports::RecordedAudio{std::move(processed).value(), ports::kWavMediaType};
    }
    return fail(std::string(kCacheMismatch));
  }

  // The near range: the capture and up to 20 s of microphone audio before it.
  const std::uint64_t context = std::min(*capture_start, kMaxContextMs);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (snapshot_.started_at_unix_ms > kMax - *capture_start) return fail(std::string("echo_time_overflow"));
  const std::uint64_t near_start = snapshot_.started_at_unix_ms + *capture_start - context;
  if (near_start > kMax - context || near_start + context > kMax - *duration)
    return fail(std::string("echo_time_overflow"));
  const std::uint64_t near_end = near_start + context + *duration;
  if (near_start >= near_end) return fail(domain::RecordingRangeError{near_start, near_end}.text());

  const fs::path near_path = cache / ("near-context." + ext);
  auto have_near = entry_exists(near_path);
  if (!have_near) return fail(std::move(have_near).error());
  if (!*have_near) {
    Bytes near;
    if (*capture_start > 0) {
      auto recorded = recording(std::nullopt, near_start, near_end);
      if (!recorded) return fail(std::move(recorded).error());
      near = std::move(recorded->wav);
    } else {
      near = request.audio.bytes;
    }
    if (auto stored = store_audio(near_path, near, compress); !stored) return fail(std::move(stored).error());
  }

  // The far signals and the stretches of them that the recording lacks.
  const auto& references = snapshot_.settings.reference_applications;
  json::Array gaps;
  for (std::size_t n = 0; n < references.size(); ++n) {
    const std::string name = "reference-" + std::to_string(n);
    const fs::path audio_path = cache / (name + "." + ext);
    const fs::path coverage_path = cache / (name + ".coverage.json");
    auto have_audio = entry_exists(audio_path);
    if (!have_audio) return fail(std::move(have_audio).error());
    if (!*have_audio) {
      auto recorded = recording(references[n], near_start, near_end);
      if (!recorded) return fail(std::move(recorded).error());
      if (auto w = write_json_atomic(coverage_path, recorded->coverage); !w) return fail(std::move(w).error());
      if (auto stored = store_audio(audio_path, recorded->wav, compress); !stored)
        return fail(std::move(stored).error());
    }
    auto have_coverage = entry_exists(coverage_path);
    if (!have_coverage) return fail(std::move(have_coverage).error());
    if (!*have_coverage) continue;
    auto text = read_file(coverage_path);
    if (!text) return fail(std::move(text).error());
    auto report = json::from_text<domain::RecordingCoverageReport>(*text);
    if (!report) return fail(report.error().message);
    for (const auto& source : report->sources) {
      for (const auto& interval : source.intervals) {
        if (interval.state.is_covered()) continue;
        auto relative = [&](std::uint64_t t) { return t > near_start ? t - near_start : 0; };
        gaps.push_back(json::Value(json::Object{{"end_ms", relative(interval.range.end_unix_ms)},
                                                {"source", json::to_value(source.source)},
                                                {"start_ms", relative(interval.range.start_unix_ms)},
                                                {"state", json::to_value(interval.state)}}));
      }
    }
  }

  // One worker run in a working directory of its own.
  auto work = WorkingDirectory::create(cache);
  if (!work) return fail(std::move(work).error());
  const fs::path near_wav = work->path() / "near.wav";
  {
    auto near = read_audio(near_path);
    if (!near) return fail(std::move(near).error());
    if (auto w = atomic_audio(near_wav, *near); !w) return fail(std::move(w).error());
  }
  json::Array reference_paths;
  for (std::size_t n = 0; n < references.size(); ++n) {
    const std::string name = "reference-" + std::to_string(n);
    auto wav = read_audio(cache / (name + "." + ext));
    if (!wav) return fail(std::move(wav).error());
    const fs::path target = work->path() / (name + ".wav");
    if (auto w = atomic_audio(target, *wav); !w) return fail(std::move(w).error());
    auto value = path_value(target);
    if (!value) return fail(std::move(value).error());
    reference_paths.push_back(std::move(value).value());
  }
  const fs::path output = work->path() / "processed.wav";
  const fs::path request_path = work->path() / "request.json";
  const fs::path worker_result = work->path() / "result.json";
  auto near_value = path_value(near_wav);
  if (!near_value) return fail(std::move(near_value).error());
  auto output_value = path_value(output);
  if (!output_value) return fail(std::move(output_value).error());
  const json::Value worker_request(json::Object{{"duration_ms", *duration},
                                                {"near", std::move(near_value).value()},
                                                {"output", std::move(output_value).value()},
                                                {"reference_gaps", std::move(gaps)},
                                                {"references", std::move(reference_paths)},
                                                {"trim_start_ms", context}});
  if (auto w = write_file_in_place(request_path, worker_request.to_compact()); !w) return fail(std::move(w).error());

  auto worker = command(env_);
  if (!worker) return fail(std::move(worker).error());
  worker->argv.push_back(request_path.string());
  worker->argv.push_back(worker_result.string());
  if (auto ran = wait(*worker, time_limit_); !ran) return fail(std::move(ran).error());

  auto processed_text = read_file(output, audio_codec::kMaxStoredFileBytes);
  if (!processed_text) return fail(std::move(processed_text).error());
  auto result = read_json(worker_result);
  if (!result) return fail(std::move(result).error());
  if (result->is_null()) *result = json::Value(json::Object{});
  json::Object* receipt = result->as_object();
  if (receipt == nullptr) return fail(std::string("echo worker result is not a JSON object"));

  // The receipt ties the stored result to this capture's audio and to the stored file.
  (*receipt)["original_sha256"] = original_sha256;
  (*receipt)["capture_start_ms"] = *capture_start;
  (*receipt)["duration_ms"] = *duration;
  const Bytes processed_wav(processed_text->begin(), processed_text->end());
  auto stored = store_audio(processed_path, processed_wav, compress);
  if (!stored) return fail(std::move(stored).error());
  (*receipt)["audio_file"] = "processed." + ext;
  (*receipt)["sha256"] = sha256_of(*stored);
  if (auto w = write_json_atomic(result_path, *result); !w) return fail(std::move(w).error());
  return ports::RecordedAudio{std::move(stored).value(), ports::kWavMediaType};
}

Result<SourceRecording, Error> EchoTranscriber::recording(const std::optional<std::string>& bundle_id,
                                                                std::uint64_t start_unix_ms,
                                                                std::uint64_t end_unix_ms) const {
  const std::uint64_t now = current_unix_ms();
  constexpr std::uint64_t kLeaseMs = 600'000;
  const std::uint64_t soon = now > std::numeric_limits<std::uint64_t>::max() - kLeaseMs
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : now + kLeaseMs;
  const std::uint64_t lease = std::max(snapshot_.lease_expires_at_unix_ms, soon);
  const domain::RecordingSource source =
      bundle_id ? domain::RecordingSource::application(*bundle_id) : domain::RecordingSource::microphone();
  if (start_unix_ms >= end_unix_ms) return fail(domain::RecordingRangeError{start_unix_ms, end_unix_ms}.text());

  RecordingRangeRecorder recorder(snapshot_.recording_root, snapshot_.owner_run_id, source, start_unix_ms,
                                  end_unix_ms, lease);
  auto session = recorder.start_recording();
  if (!session) return fail(session.error().text());
  const domain::ExactDuration length = domain::ExactDuration::from_millis(end_unix_ms - start_unix_ms);
  const domain::CapturePolicy policy{length, length, domain::ExactDuration::from_millis(0)};
  const ports::SilenceSettings silence{-42.0, domain::ExactDuration::from_millis(700),
                                       domain::ExactDuration::from_millis(250)};
  ports::NeverInterrupted never;
  if (auto boundary = (*session)->wait_for_capture_boundary(domain::ExactDuration::from_millis(0), policy, silence,
                                                             never);
      !boundary)
    return fail(boundary.error().text());

  auto index = SqliteRecordingStore::open_read_only(snapshot_.recording_root);
  if (!index) return fail(index.error().text());
  auto coverage = index->coverage(domain::RecordingRange{start_unix_ms, end_unix_ms}, {source});
  if (!coverage) return fail(coverage.error().text());

  auto wav = (*session)->capture_wav(domain::ExactDuration::from_millis(0), length);
  if (!wav) return fail(wav.error().text());
  return SourceRecording{std::move(wav->bytes), std::move(coverage).value()};
}

Result<std::unique_ptr<ports::Transcriber>, Error> wrap_saved(std::unique_ptr<ports::Transcriber> inner,
                                                                   const fs::path& source_directory,
                                                                   const fs::path& audio_storage_root,
                                                                   const platform::Environment& env) {
  const fs::path path = source_directory / kSnapshotFileName;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return inner;
  auto text = read_file(path);
  if (!text) return fail(std::move(text).error());
  auto snapshot = json::from_text<EchoSnapshot>(*text);
  if (!snapshot) return fail(snapshot.error().message);
  // <run directory>/sources/<source>: the run id names the grandparent.
  const fs::path run_directory = source_directory.parent_path().parent_path();
  if (source_directory.parent_path().empty() || run_directory.filename().empty())
    return fail(std::string("echo_run_directory_missing"));
  snapshot->audio_directory = (audio_storage_root / "runs" / run_directory.filename() / "sources" / "microphone" /
                               "echo-cancellation")
                                  .string();
  return std::unique_ptr<ports::Transcriber>(
      std::make_unique<EchoTranscriber>(std::move(snapshot).value(), std::move(inner), env));
}

}  // namespace vd::adapters::echo_cancellation
