#pragma once
// The local speaker embedder: runs the Python worker `speaker_embedder.py` once per call with
// one JSON request on standard input (the clips as Base64 WAV) and reads the voice embeddings
// from its standard output. The worker, its model and its interpreter come from the managed
// runtime or from a development checkout; they are not part of this program.

#include <optional>
#include <string>
#include <vector>

#include "application/ports/transcriber.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters {

class PythonSpeakerEmbedder final : public ports::SpeakerEmbedder {
 public:
  // The managed runtime's worker when VIDUZA_DAZO_BUNDLED_RUNTIME is set, else the development
  // worker under the resource root. Never fails: missing files show when the worker runs.
  static PythonSpeakerEmbedder from_environment(const platform::Environment& env);

  Result<domain::KnownSpeakerEmbedding, ports::SpeakerEmbedderError> embed_speaker(
      std::string_view speaker_label, const ports::RecordedAudio& sample) override;
  Result<std::vector<domain::KnownSpeakerEmbedding>, ports::SpeakerEmbedderError> embed_speakers(
      const std::vector<ports::SpeakerClip>& clips) override;

  const std::string& interpreter() const { return interpreter_; }
  const std::string& worker() const { return worker_; }

 private:
  Result<std::string, ports::SpeakerEmbedderError> run_worker(const std::string& request) const;

  std::string interpreter_;
  std::string worker_;
  std::vector<std::string> env_;
};

}  // namespace vd::adapters
