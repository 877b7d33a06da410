#pragma once
// Whole-file reads of stored audio for run storage, decoded to 16-bit PCM WAV bytes.
//
// The files read here are only ever replaced by an atomic rename, so a plain read sees one
// whole version of a file; no further coordination between readers and writers is needed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vd::adapters::coordinated_audio {

struct ReadError {
  enum class Kind {
    InvalidInput,  // the path holds a NUL byte
    InvalidData,   // an empty file, or content the audio codec cannot decode (its text)
    Os,            // the operating system's error (`os_code`: ENOENT, EACCES, ...)
  };
  Kind kind = Kind::Os;
  int os_code = 0;
  std::string text{};
};

// Reads a stored audio file (16-bit PCM WAV, or Ogg Opus, which is decoded) of at most 64 MiB
// and returns WAV bytes.
Result<std::vector<std::uint8_t>, ReadError> read(const std::filesystem::path& path);

}  // namespace vd::adapters::coordinated_audio
