#include "adapters/community_diarizer/community_diarizer.hpp"

#include <cstring>

#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"
#include "diagnostics/report.hpp"

namespace vd::adapters::community_diarizer {
namespace {

namespace fs = std::filesystem;
using ports::TranscriberError;

struct Request {
  std::string audio_path;
  std::optional<std::uint64_t> max_speakers;
  std::string model_path;
};

const json::RecordDesc& json_describe(json::Tag<Request>) {
  static const auto d = json::record<Request>(
      "Request", json::Unknown::Ignore,
      {
          json::field<&Request::audio_path>("audio_path"),
          json::field<&Request::max_speakers>("max_speakers", {.required = true, .skip = json::Skip::Never}),
          json::field<&Request::model_path>("model_path"),
      });
  return d;
}

struct Segment {
  std::string anonymous_speaker;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

const json::RecordDesc& json_describe(json::Tag<Segment>) {
  static const auto d = json::record<Segment>("Segment", json::Unknown::Ignore,
                                              {
                                                  json::field<&Segment::anonymous_speaker>("anonymous_speaker"),
                                                  json::field<&Segment::start_ms>("start_ms"),
                                                  json::field<&Segment::end_ms>("end_ms"),
                                              });
  return d;
}

TranscriberError local_failure(std::string message) {
  return TranscriberError::with_message(TranscriberError::Kind::AppleLocal, std::move(message));
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string as_text(const fs::path& p) { return speaker_embedder::path_to_command_string(p); }

}  // namespace

Result<WorkerPaths, Error> worker_paths(const Setup& setup) {
  if (auto valid = runtime_assets::validate_configured(setup.env, setup.os_release); !valid) {
    return fail(valid.error().text);
  }
  const std::string* model_setting = setup.env.raw(kModelDirVariable);
  WorkerPaths paths;
  if (const std::string* runtime_setting = setup.env.raw(runtime_assets::kBundledRuntimeVariable)) {
    const fs::path runtime(*runtime_setting);
    if (!runtime.is_absolute() || !is_file(runtime / "runtime-manifest.json")) return fail(std::string(kIncompleteRuntime));
    paths.interpreter = as_text(runtime / "python/bin/python3.11");
    paths.script = runtime / "community_diarizer.py";
    paths.model_directory = model_setting != nullptr ? fs::path(*model_setting) : runtime / "community-1";
  } else {
    paths.interpreter = speaker_embedder::default_embedder_command(setup.env, setup.checkout);
    paths.script = setup.checkout / "workers/speaker/community_diarizer.py";
    paths.model_directory = model_setting != nullptr ? fs::path(*model_setting) : setup.checkout / ".models/community-1";
  }
  if (!is_file(paths.script) || !paths.model_directory.is_absolute() || !is_file(paths.model_directory / "config.yaml")) {
    return fail(std::string(kNotPrepared));
  }
  return paths;
}

Result<void, Error> check_available(const Setup& setup) {
  auto paths = worker_paths(setup);
  if (!paths) return fail(std::move(paths).error());
  return {};
}

Result<std::vector<domain::DiarizationSegment>, TranscriberError> diarize(const Setup& setup,
                                                                          std::span<const std::uint8_t> wav,
                                                                          std::optional<std::uint64_t> max_speakers) {
  auto paths = worker_paths(setup);
  if (!paths) return fail(local_failure(std::move(paths).error().text));

  // Removed with everything in it when this call returns, on every path.
  auto exchange = TemporaryDirectory::create("viduza-dazo-diarizer-");
  if (!exchange) return fail(local_failure(exchange.error().text));
  const fs::path audio = exchange->path() / "audio.wav";
  const fs::path request_path = exchange->path() / "request.json";
  const fs::path stderr_log = exchange->path() / "stderr.log";
  const fs::path response_path = exchange->path() / "response.json";

  const std::string_view wav_bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
  if (auto w = write_file_in_place(audio, wav_bytes); !w) return fail(local_failure(w.error().text));
  const std::string audio_text = audio.native();
  const std::string model_text = paths->model_directory.native();
  if (!is_valid_utf8(audio_text) || !is_valid_utf8(model_text)) {
    return fail(local_failure("paths of the diarization request must be valid UTF-8"));
  }
  const Request request{audio_text, max_speakers, model_text};
  if (auto w = write_file_in_place(request_path, json::to_compact(request)); !w) {
    return fail(local_failure(w.error().text));
  }
  if (auto w = write_file_in_place(stderr_log, ""); !w) return fail(local_failure(w.error().text));

  Subprocess child;
  child.argv = {runtime_workers::program_path(paths->interpreter, setup.env), paths->script.native(),
                request_path.native(), response_path.native()};
  child.env = runtime_workers::worker_environment(setup.env, {{"HF_HUB_OFFLINE", "1"},
                                                              {"HF_HUB_DISABLE_TELEMETRY", "1"},
                                                              {"PYANNOTE_METRICS_ENABLED", "0"},
                                                              {"PYTHONNOUSERSITE", "1"},
                                                              {"PYTHONDONTWRITEBYTECODE", "1"}});
  child.discard_output = true;
  child.stderr_path = stderr_log;
  child.time_limit = setup.time_limit;
  child.own_process_group = runtime_workers::own_process_group(setup.env);
  auto ran = child.run();
  if (!ran) {
    const SubprocessError& e = ran.error();
    return fail(local_failure(e.kind == SubprocessError::Kind::spawn_failed && e.code != 0 ? errno_text(e.code)
                                                                                            : e.text));
  }
  if (ran->timed_out) return fail(local_failure(kTimedOut));
  if (!ran->succeeded()) {
    diagnostics::report(diagnostics::DiagnosticCode::RuntimeExit);
    auto log = read_file(stderr_log);
    return fail(local_failure("Community-1 failed (" + ran->status_text() + "): " + (log ? to_valid_utf8(*log) : std::string())));
  }

  auto answer = read_file(response_path);
  if (!answer) return fail(local_failure(answer.error().text));
  auto segments = json::from_text<std::vector<Segment>>(*answer);
  if (!segments) return fail(local_failure(segments.error().message));
  std::vector<domain::DiarizationSegment> result;
  result.reserve(segments->size());
  for (auto& s : *segments) {
    if (s.anonymous_speaker.empty() || s.end_ms <= s.start_ms) return fail(local_failure(kInvalidSegment));
    result.push_back({std::move(s.anonymous_speaker), s.start_ms, s.end_ms});
  }
  return result;
}

}  // namespace vd::adapters::community_diarizer
