#pragma once
// Importing an audio file chosen by the user: an .m4a recording (AAC or Apple Lossless)
// becomes the engine's working audio, a mono 16-bit 16 kHz WAV held in memory, with its
// duration. The file is decoded in process; nothing is written anywhere.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "application/ports/performance.hpp"
#include "application/ports/recorded_audio.hpp"
#include "common/result.hpp"

namespace vd::adapters::voice_memo {

// Why an import failed. `text()` is the display text: the message itself for InvalidInput,
// Conversion and Wav; for System the message (which names the user's file when the failure
// was reaching it: "open audio file <path>: ") and the operating system's text
// "<reason> (os error <n>)".
struct VoiceMemoError {
  enum class Kind {
    InvalidInput,  // wrong extension, not a regular file, duration out of range
    System,        // resolving, opening or reading the file; `os_code` holds errno, `message` the prefix
    Conversion,    // the file could not be decoded, or decoded to the wrong format
    Wav,           // the converted audio is not a readable WAV (the WAV reader's text)
  };
  Kind kind = Kind::InvalidInput;
  std::string message{};
  int os_code = 0;

  std::string text() const;
  bool operator==(const VoiceMemoError&) const = default;
};

struct ImportedAudio {
  ports::RecordedAudio audio{};     // the WAV bytes, "audio/wav"
  std::chrono::milliseconds duration{};  // the sample count at 16 kHz, truncated to the millisecond
};

// True when the path's extension (after the last '.' of its last component, not counting a
// leading '.') is "m4a" in any ASCII case.
bool has_m4a_extension(std::string_view path);

// Whole seconds = samples / 16000 plus whole milliseconds = (samples / 16) mod 1000.
std::chrono::milliseconds duration_of_samples(std::uint64_t samples);

// Imports the file at `path` measured as one span of `stage`. The path is only ever a file
// system path: it is resolved with symbolic links followed and must name a regular file.
// The audio must last at least 1 ms and at most `max_duration` (compared in milliseconds).
Result<ImportedAudio, VoiceMemoError> convert_external_audio(performance::Stage stage,
                                                             const std::filesystem::path& path,
                                                             std::chrono::milliseconds max_duration);

// The import of a voice memo for transcription: `convert_external_audio` under `audio_read`.
Result<ImportedAudio, VoiceMemoError> decode_voice_memo(const std::filesystem::path& path,
                                                        std::chrono::milliseconds max_duration);

// The first `length` of the file at `path` (checked as an import is), when the file goes on
// after it; none when the file is no longer than that. Decodes only that far.
Result<std::optional<ports::RecordedAudio>, VoiceMemoError> decode_opening(const std::filesystem::path& path,
                                                                          std::chrono::milliseconds length);

}  // namespace vd::adapters::voice_memo
