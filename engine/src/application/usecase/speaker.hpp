#pragma once
// The speaker registry commands: add, replace, rename, list and remove registered voice samples.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "application/ports/speaker_store.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"

namespace vd::usecase {

struct SpeakerCommand {
  struct Add {
    std::string speaker_id;
    std::string display_name;
    std::filesystem::path wav_path;
    std::uint64_t start_second = 0;
  };
  struct Replace {
    std::string speaker_id;
    std::filesystem::path wav_path;
    std::uint64_t start_second = 0;
  };
  struct Rename {
    std::string speaker_id;
    std::string display_name;
  };
  struct List {};
  struct Remove {
    std::string speaker_id;
  };
  std::variant<Add, Replace, Rename, List, Remove> value;
};

// The listing for `List`; empty for the other commands.
struct SpeakerCommandResult {
  std::vector<ports::SpeakerSampleEntry> entries;
};

struct SpeakerUseCaseError {
  std::variant<ports::AudioClipperError, ports::SpeakerEmbedderError, ports::SpeakerStoreError> cause;
  std::string text() const;
};

Result<SpeakerCommandResult, SpeakerUseCaseError> run_speaker_command(const SpeakerCommand& command,
                                                                      std::chrono::nanoseconds sample_duration,
                                                                      ports::AudioClipper& clipper,
                                                                      ports::SpeakerEmbedder& embedder,
                                                                      ports::SpeakerStore& store);

}  // namespace vd::usecase
