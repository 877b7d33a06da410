#include "adapters/storage/coordinated_audio.hpp"

#include "adapters/audio_codec/audio_codec.hpp"

namespace vd::adapters::coordinated_audio {

Result<std::vector<std::uint8_t>, ReadError> read(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return fail(ReadError{ReadError::Kind::InvalidInput, 0, "path contains a NUL byte"});
  }
  auto audio = audio_codec::read(path);
  if (!audio) {
    const audio_codec::Error& e = audio.error();
    if (e.kind == audio_codec::Error::Kind::Io) return fail(ReadError{ReadError::Kind::Os, e.os_code, e.detail});
    return fail(ReadError{ReadError::Kind::InvalidData, 0, e.text()});
  }
  // Only an empty file decodes to nothing: WAV passes through, and Ogg yields a WAV header.
  if (audio->empty()) return fail(ReadError{ReadError::Kind::InvalidData, 0, "audio file is empty"});
  return std::move(audio).value();
}

}  // namespace vd::adapters::coordinated_audio
