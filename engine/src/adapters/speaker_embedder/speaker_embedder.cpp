#include "adapters/speaker_embedder/speaker_embedder.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>

#include "adapters/runtime_workers/runtime_workers.hpp"
#include "application/ports/performance.hpp"
#include "common/files.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "diagnostics/report.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::SpeakerEmbedderError;
using Kind = SpeakerEmbedderError::Kind;

// The clip's bytes, written as standard Base64 text. Each clip's text is made only while it is
// written, so a batch never holds a second copy of all its audio besides the request.
struct Base64Bytes {
  static json::Status read(json::Deserializer&, std::span<const std::uint8_t>&) {
    return std::make_unique<json::DeError>(json::DeError{"audio is only ever written", 0, 0});
  }
  static void write(json::Writer& w, std::span<const std::uint8_t> bytes) {
    w.string(base64_encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
  }
};

struct EmbedderInput {
  std::string speaker_name;
  std::string content_type;
  std::span<const std::uint8_t> wav;

  bool operator==(const EmbedderInput& o) const {
    return speaker_name == o.speaker_name && content_type == o.content_type && std::ranges::equal(wav, o.wav);
  }
};

const json::RecordDesc& json_describe(json::Tag<EmbedderInput>) {
  static const auto d = json::record<EmbedderInput>(
      "EmbedderInput", json::Unknown::Ignore,
      {
          json::field<&EmbedderInput::speaker_name>("speaker_name"),
          json::field<&EmbedderInput::content_type>("content_type"),
          json::field<&EmbedderInput::wav, Base64Bytes>("wav_base64"),
      });
  return d;
}

struct BatchEmbedderInput {
  std::vector<EmbedderInput> requests;
};

const json::RecordDesc& json_describe(json::Tag<BatchEmbedderInput>) {
  static const auto d = json::record<BatchEmbedderInput>("BatchEmbedderInput", json::Unknown::Ignore,
                                                         {json::field<&BatchEmbedderInput::requests>("requests")});
  return d;
}

struct EmbedderOutput {
  std::string speaker_name;
  std::string model;
  std::vector<float> vector;
  bool operator==(const EmbedderOutput&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<EmbedderOutput>) {
  static const auto d = json::record<EmbedderOutput>("EmbedderOutput", json::Unknown::Ignore,
                                                     {
                                                         json::field<&EmbedderOutput::speaker_name>("speaker_name"),
                                                         json::field<&EmbedderOutput::model>("model"),
                                                         json::field<&EmbedderOutput::vector>("vector"),
                                                     });
  return d;
}

struct BatchEmbedderOutput {
  std::vector<EmbedderOutput> embeddings;
  bool operator==(const BatchEmbedderOutput&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<BatchEmbedderOutput>) {
  static const auto d = json::record<BatchEmbedderOutput>(
      "BatchEmbedderOutput", json::Unknown::Ignore, {json::field<&BatchEmbedderOutput::embeddings>("embeddings")});
  return d;
}

EmbedderInput input_of(std::string_view label, const ports::RecordedAudio& audio) {
  return {std::string(label), audio.media_type, audio.bytes};
}

Result<domain::KnownSpeakerEmbedding, SpeakerEmbedderError> into_domain(EmbedderOutput out) {
  if (out.vector.empty()) return fail(SpeakerEmbedderError::invalid_output("embedding vector is empty"));
  auto e = domain::KnownSpeakerEmbedding::create(std::move(out.speaker_name), std::move(out.model),
                                                 std::move(out.vector));
  if (!e) return fail(SpeakerEmbedderError::invalid_output("embedding vector holds a non-finite value"));
  return std::move(*e);
}

SpeakerEmbedderError error_of(Kind kind, std::string message) { return {kind, std::move(message), {}}; }

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// An absolute path from a variable; a relative one would name something in the current
// directory and is treated as not set.
std::optional<fs::path> absolute_setting(const platform::Environment& env, std::string_view name) {
  const std::string* raw = env.raw(name);
  if (raw == nullptr || raw->empty()) return std::nullopt;
  fs::path path(*raw);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> resource_root(const platform::Environment& env) {
  return absolute_setting(env, runtime_assets::kResourceRootVariable);
}

// The failure of a run that did not get as far as an exit status.
SpeakerEmbedderError run_error(const SubprocessError& e) {
  if (e.kind == SubprocessError::Kind::io_failed) return error_of(Kind::ReadOutput, e.text);
  return error_of(Kind::Spawn, e.kind == SubprocessError::Kind::spawn_failed && e.code != 0 ? errno_text(e.code)
                                                                                              : e.text);
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " milliseconds";
}

// Runs the worker to its end. A run that outlives its time limit, or ends other than with exit
// status 0, fails; the latter says why from the worker's error output, and is reported as a
// runtime exit when `report_exit`.
Result<SubprocessResult, SpeakerEmbedderError> run_worker(const Subprocess& child, bool report_exit) {
  auto ran = child.run();
  if (!ran) return fail(run_error(ran.error()));
  if (ran->timed_out) {
    return fail(error_of(Kind::ReadOutput, "worker did not finish within " + limit_text(*child.time_limit)));
  }
  if (!ran->succeeded()) {
    if (report_exit) diagnostics::report(diagnostics::DiagnosticCode::RuntimeExit);
    return fail(SpeakerEmbedderError{Kind::ExitStatus, ran->status_text(), to_valid_utf8(ran->stderr_data)});
  }
  return std::move(ran).value();
}

}  // namespace

namespace speaker_embedder {

std::string path_to_command_string(const fs::path& path) { return to_valid_utf8(path.native()); }

bool is_retired_model(std::string_view model) {
  return model == "mfcc-stats-1" || model == "cepstra-pitch-2" || model == "cepstra-pitch-3" ||
         model == "cepstra-pitch-4" || model == "cepstra-pitch-5" || model == "cepstra-pitch-6" ||
         model == "cepstra-pitch-7" || model == "cepstra-pitch-8";
}

std::string default_embedder_command(const platform::Environment& env, const fs::path& checkout,
                                     const fs::path& system_python) {
  if (auto venv = absolute_setting(env, kPythonVenvVariable); venv && is_file(*venv / "bin/python")) {
    return path_to_command_string(*venv / "bin/python");
  }
  if (auto root = resource_root(env); root && is_file(*root / ".venv/bin/python")) {
    return path_to_command_string(*root / ".venv/bin/python");
  }
  if (!checkout.empty() && is_file(checkout / ".venv/bin/python")) {
    return path_to_command_string(checkout / ".venv/bin/python");
  }
  if (!system_python.empty() && is_file(system_python)) return path_to_command_string(system_python);
  return "python3";
}

std::string default_embedder_command(const platform::Environment& env) {
  return default_embedder_command(env, runtime_workers::development_checkout());
}

}  // namespace speaker_embedder

PythonSpeakerEmbedder PythonSpeakerEmbedder::from_environment(const platform::Environment& env) {
  return from_environment(env, runtime_workers::development_checkout());
}

PythonSpeakerEmbedder PythonSpeakerEmbedder::from_environment(const platform::Environment& env,
                                                              const fs::path& checkout) {
  if (const std::string* runtime = env.raw(runtime_assets::kBundledRuntimeVariable)) {
    return bundled(env, fs::path(*runtime));
  }
  const fs::path script = "workers/speaker/speaker_embedder.py";
  const std::optional<fs::path> root = resource_root(env);
  fs::path worker;
  if (root && is_file(*root / script)) {
    worker = *root / script;
  } else if (!checkout.empty() && is_file(checkout / script)) {
    worker = checkout / script;
  } else {
    worker = (root ? *root : checkout) / script;
  }
  return with_worker(env, speaker_embedder::default_embedder_command(env, checkout),
                     speaker_embedder::path_to_command_string(worker));
}

PythonSpeakerEmbedder PythonSpeakerEmbedder::bundled(const platform::Environment& env, const fs::path& runtime) {
  PythonSpeakerEmbedder e;
  e.env_ = env;
  e.interpreter_ = speaker_embedder::path_to_command_string(runtime / "python/bin/python3.11");
  e.worker_ = speaker_embedder::path_to_command_string(runtime / "speaker_embedder.py");
  e.runtime_ = runtime;
  e.offline_ = true;
  return e;
}

PythonSpeakerEmbedder PythonSpeakerEmbedder::with_worker(const platform::Environment& env, std::string interpreter,
                                                         std::string worker) {
  PythonSpeakerEmbedder e;
  e.env_ = env;
  e.interpreter_ = std::move(interpreter);
  e.worker_ = std::move(worker);
  return e;
}

Result<Subprocess, SpeakerEmbedderError> PythonSpeakerEmbedder::command() const { return build_command(false); }

Result<Subprocess, SpeakerEmbedderError> PythonSpeakerEmbedder::build_command(bool forced_offline) const {
  // Nothing of a managed runtime runs before the runtime has been checked.
  if (auto valid = runtime_assets::validate_configured(env_, os_release_); !valid) {
    return fail(error_of(Kind::Spawn, valid.error().text));
  }
  std::vector<runtime_workers::Setting> settings;
  if (runtime_) {
    const fs::path& runtime = *runtime_;
    const fs::path model = runtime / "model";
    if (!runtime.is_absolute() || !is_file(interpreter_) || !is_file(worker_) || !is_folder(model) ||
        !is_file(runtime / "runtime-manifest.json")) {
      return fail(error_of(Kind::Spawn, "bundled runtime is incomplete or not absolute: " +
                                            speaker_embedder::path_to_command_string(runtime)));
    }
    settings = {{"PYTHONNOUSERSITE", "1"},
                {"PYTHONDONTWRITEBYTECODE", "1"},
                {"HF_HUB_OFFLINE", "1"},
                {speaker_embedder::kModelDirVariable, speaker_embedder::path_to_command_string(model)}};
  }
  if (offline_ || forced_offline) {
    settings.emplace_back("HF_HUB_OFFLINE", "1");
    settings.emplace_back("HF_HUB_DISABLE_TELEMETRY", "1");
  }
  Subprocess child;
  child.argv = {runtime_workers::program_path(interpreter_, env_), worker_};
  child.env = runtime_workers::worker_environment(env_, settings);
  child.own_process_group = runtime_workers::own_process_group(env_);
  child.time_limit = time_limit_;
  return child;
}

Result<void, SpeakerEmbedderError> PythonSpeakerEmbedder::prepare(bool forced_offline) const {
  auto child = build_command(forced_offline);
  if (!child) return fail(std::move(child).error());
  child->argv.push_back("--prepare");
  auto ran = run_worker(*child, !forced_offline);
  if (!ran) return fail(std::move(ran).error());
  return {};
}

Result<void, SpeakerEmbedderError> PythonSpeakerEmbedder::check_available() const { return prepare(false); }

Result<void, SpeakerEmbedderError> PythonSpeakerEmbedder::check_available_offline() const { return prepare(true); }

Result<std::string, SpeakerEmbedderError> PythonSpeakerEmbedder::run_process(const std::function<std::string()>& make_request) const {
  auto child = command();
  if (!child) return fail(std::move(child).error());
  // The request (megabytes of Base64 for a capture's clips) is made while the interpreter
  // starts, then fed while both outputs are drained, so a worker that writes before it has
  // read everything cannot block on a full pipe.
  child->make_stdin = make_request;
  // A worker that failed says why on its error output, whether or not it read its input.
  auto ran = run_worker(*child, true);
  if (!ran) return fail(std::move(ran).error());
  if (ran->stdin_error != 0) return fail(error_of(Kind::WriteInput, errno_text(ran->stdin_error)));
  return std::move(ran->stdout_data);
}

Result<domain::KnownSpeakerEmbedding, SpeakerEmbedderError> PythonSpeakerEmbedder::embed_speaker(
    std::string_view speaker_label, const ports::RecordedAudio& sample) {
  const auto make_request = [&] { return json::to_compact(input_of(speaker_label, sample)); };
  auto out = performance::measure(performance::Stage::speaker_worker,
                                  [&]() -> Result<EmbedderOutput, SpeakerEmbedderError> {
                                    auto text = run_process(make_request);
                                    if (!text) return fail(std::move(text).error());
                                    auto parsed = json::from_text<EmbedderOutput>(*text);
                                    if (!parsed) return fail(error_of(Kind::ParseOutput, parsed.error().message));
                                    return std::move(parsed).value();
                                  });
  if (!out) return fail(std::move(out).error());
  return into_domain(std::move(out).value());
}

Result<std::vector<domain::KnownSpeakerEmbedding>, SpeakerEmbedderError> PythonSpeakerEmbedder::embed_speakers(
    const std::vector<ports::SpeakerClip>& clips) {
  std::vector<domain::KnownSpeakerEmbedding> result;
  if (clips.empty()) return result;
  const auto make_request = [&] {
    BatchEmbedderInput input;
    input.requests.reserve(clips.size());
    std::size_t size = 16;
    for (const auto& c : clips) {
      input.requests.push_back(input_of(c.speaker_label, c.audio));
      size += (c.audio.bytes.size() + 2) / 3 * 4 + c.speaker_label.size() + c.audio.media_type.size() + 64;
    }
    std::string text;
    text.reserve(size);
    json::append_compact(text, input);
    return text;
  };
  auto out = performance::measure(performance::Stage::speaker_worker,
                                  [&]() -> Result<BatchEmbedderOutput, SpeakerEmbedderError> {
                                    auto text = run_process(make_request);
                                    if (!text) return fail(std::move(text).error());
                                    auto parsed = json::from_text<BatchEmbedderOutput>(*text);
                                    if (!parsed) return fail(error_of(Kind::ParseOutput, parsed.error().message));
                                    return std::move(parsed).value();
                                  });
  if (!out) return fail(std::move(out).error());
  auto& embeddings = out->embeddings;
  if (embeddings.size() != clips.size()) {
    return fail(SpeakerEmbedderError::count_mismatch(clips.size(), embeddings.size()));
  }
  result.reserve(clips.size());
  for (std::size_t i = 0; i < clips.size(); ++i) {
    auto& o = embeddings[i];
    if (o.speaker_name != clips[i].speaker_label) {
      return fail(SpeakerEmbedderError::invalid_output("embedding speaker order mismatch: expected " +
                                                       clips[i].speaker_label + ", received " + o.speaker_name));
    }
    auto e = into_domain(std::move(o));
    if (!e) return fail(std::move(e).error());
    result.push_back(std::move(*e));
  }
  return result;
}

}  // namespace vd::adapters
