#include "adapters/speaker_embedder/speaker_embedder.hpp"

#include <unistd.h>

#include <filesystem>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::SpeakerEmbedderError;
using Kind = SpeakerEmbedderError::Kind;

struct EmbedderInput {
  std::string speaker_name;
  std::string content_type;
  std::string wav_base64;
  bool operator==(const EmbedderInput&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<EmbedderInput>) {
  static const auto d = json::record<EmbedderInput>("EmbedderInput", json::Unknown::Ignore,
                                                    {
                                                        json::field<&EmbedderInput::speaker_name>("speaker_name"),
                                                        json::field<&EmbedderInput::content_type>("content_type"),
                                                        json::field<&EmbedderInput::wav_base64>("wav_base64"),
                                                    });
  return d;
}

struct BatchEmbedderInput {
  std::vector<EmbedderInput> requests;
  bool operator==(const BatchEmbedderInput&) const = default;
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
  return {std::string(label), audio.media_type,
          base64_encode({reinterpret_cast<const char*>(audio.bytes.data()), audio.bytes.size()})};
}

Result<domain::KnownSpeakerEmbedding, SpeakerEmbedderError> into_domain(EmbedderOutput out) {
  if (out.vector.empty()) return fail(SpeakerEmbedderError::invalid_output("embedding vector is empty"));
  auto e = domain::KnownSpeakerEmbedding::create(std::move(out.speaker_name), std::move(out.model),
                                                 std::move(out.vector));
  if (!e) return fail(SpeakerEmbedderError::invalid_output("embedding vector holds a non-finite value"));
  return std::move(*e);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The first executable `name` on PATH, or `name` itself.
std::string find_on_path(const platform::Environment& env, const std::string& name) {
  const std::string path = env.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return name;
}

}  // namespace

PythonSpeakerEmbedder PythonSpeakerEmbedder::from_environment(const platform::Environment& env) {
  PythonSpeakerEmbedder e;
  e.env_ = inherited_environment();
  if (auto runtime = env.get("VIDUZA_DAZO_BUNDLED_RUNTIME")) {
    e.interpreter_ = (fs::path(*runtime) / "python/bin/python3.11").string();
    e.worker_ = (fs::path(*runtime) / "speaker_embedder.py").string();
    return e;
  }
  std::error_code ec;
  const fs::path resource_root = env.get("VIDUZA_DAZO_RESOURCE_ROOT").value_or(fs::current_path(ec).string());
  e.worker_ = (resource_root / "workers/speaker/speaker_embedder.py").string();
  if (auto venv = env.get("VIDUZA_DAZO_PYTHON_VENV"); venv && is_file(fs::path(*venv) / "bin/python")) {
    e.interpreter_ = (fs::path(*venv) / "bin/python").string();
  } else if (is_file(resource_root / ".venv/bin/python")) {
    e.interpreter_ = (resource_root / ".venv/bin/python").string();
  } else {
    e.interpreter_ = find_on_path(env, "python3");
  }
  return e;
}

Result<std::string, SpeakerEmbedderError> PythonSpeakerEmbedder::run_worker(const std::string& request) const {
  Subprocess child;
  child.argv = {interpreter_, worker_};
  child.env = env_;
  child.stdin_data = request;
  auto ran = child.run();
  if (!ran) {
    const Kind kind = ran.error().kind == SubprocessError::Kind::io_failed ? Kind::ReadOutput : Kind::Spawn;
    return fail(SpeakerEmbedderError{kind, ran.error().text, {}});
  }
  if (!ran->succeeded()) return fail(SpeakerEmbedderError{Kind::ExitStatus, ran->status_text(), ran->stderr_data});
  return std::move(ran->stdout_data);
}

Result<domain::KnownSpeakerEmbedding, SpeakerEmbedderError> PythonSpeakerEmbedder::embed_speaker(
    std::string_view speaker_label, const ports::RecordedAudio& sample) {
  auto out = run_worker(json::to_compact(input_of(speaker_label, sample)));
  if (!out) return fail(std::move(out.error()));
  auto parsed = json::from_text<EmbedderOutput>(*out);
  if (!parsed) return fail(SpeakerEmbedderError{Kind::ParseOutput, parsed.error().message, {}});
  return into_domain(std::move(*parsed));
}

Result<std::vector<domain::KnownSpeakerEmbedding>, SpeakerEmbedderError> PythonSpeakerEmbedder::embed_speakers(
    const std::vector<ports::SpeakerClip>& clips) {
  std::vector<domain::KnownSpeakerEmbedding> result;
  if (clips.empty()) return result;
  BatchEmbedderInput input;
  for (const auto& c : clips) input.requests.push_back(input_of(c.speaker_label, c.audio));
  auto out = run_worker(json::to_compact(input));
  if (!out) return fail(std::move(out.error()));
  auto parsed = json::from_text<BatchEmbedderOutput>(*out);
  if (!parsed) return fail(SpeakerEmbedderError{Kind::ParseOutput, parsed.error().message, {}});
  if (parsed->embeddings.size() != clips.size())
    return fail(SpeakerEmbedderError::count_mismatch(clips.size(), parsed->embeddings.size()));
  for (std::size_t i = 0; i < clips.size(); ++i) {
    auto& o = parsed->embeddings[i];
    if (o.speaker_name != clips[i].speaker_label)
      return fail(SpeakerEmbedderError::invalid_output("embedding speaker order mismatch: expected " +
                                                       clips[i].speaker_label + ", received " + o.speaker_name));
    auto e = into_domain(std::move(o));
    if (!e) return fail(std::move(e.error()));
    result.push_back(std::move(*e));
  }
  return result;
}

}  // namespace vd::adapters
