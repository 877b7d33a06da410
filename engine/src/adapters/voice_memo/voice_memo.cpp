#include "adapters/voice_memo/voice_memo.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "adapters/audio_codec/audio_codec.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/audio_convert/m4a.hpp"

namespace vd::adapters::voice_memo {
namespace {

constexpr const char* kWrongExtension = "external audio must be an .m4a file (AAC / Apple Lossless)";
constexpr const char* kNotRegular = "audio file must be a regular file";
constexpr const char* kWrongFormat = "expected mono 16-bit 16 kHz PCM";
constexpr std::uint32_t kRate = 16000;

VoiceMemoError invalid(std::string message) { return {VoiceMemoError::Kind::InvalidInput, std::move(message), 0}; }
VoiceMemoError system_error(int code) { return {VoiceMemoError::Kind::System, {}, code}; }
// A failure to reach the user's own file names the file, so that a mistyped path is seen.
VoiceMemoError file_error(const std::filesystem::path& path, int code) {
  return {VoiceMemoError::Kind::System, "open audio file " + path.string() + ": ", code};
}
VoiceMemoError conversion(std::string message) { return {VoiceMemoError::Kind::Conversion, std::move(message), 0}; }

VoiceMemoError bad_duration(std::chrono::milliseconds max) {
  return invalid("audio duration must be positive and at most " + std::to_string(max.count() / 1000) + " seconds");
}

// The file at `path`, checked and opened for reading.
Result<UniqueFd, VoiceMemoError> open_audio(const std::filesystem::path& path) {
  if (!has_m4a_extension(path.native())) return fail(invalid(kWrongExtension));

  // The caller's path is a file system path and nothing else: resolved here, opened by us,
  // and only the descriptor reaches the decoder.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(file_error(path, errno));
  struct stat st {};
  if (::stat(resolved.get(), &st) != 0) return fail(file_error(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(invalid(kNotRegular));
  UniqueFd file(::open(resolved.get(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return fail(file_error(path, errno));
  if (::fstat(file.get(), &st) != 0) return fail(file_error(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(invalid(kNotRegular));
  return file;
}

// A file that is no M4A audio at all is named, with what was found and what to choose instead.
VoiceMemoError convert_error(const platform::audio_convert::ConvertError& e, const std::filesystem::path& path) {
  using Kind = platform::audio_convert::ConvertError::Kind;
  if (e.kind == Kind::Io) return system_error(e.os_code);
  if (e.kind == Kind::NotM4a) {
    return conversion(to_valid_utf8(path.string()) + " is not M4A audio: " + e.message +
                      ". Choose an M4A file with AAC or Apple Lossless audio.");
  }
  return conversion(e.message);
}

Result<ImportedAudio, VoiceMemoError> import(const std::filesystem::path& path, std::chrono::milliseconds max) {
  auto opened = open_audio(path);
  if (!opened.ok()) return fail(std::move(opened).error());
  const UniqueFd file = std::move(opened).value();

  // Decode at most one sample more than the longest accepted audio.
  const auto max_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(max.count(), 0));
  const std::uint64_t limit = max_ms > (std::numeric_limits<std::uint64_t>::max() - 15) / 16
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : max_ms * 16 + 15;
  auto converted = platform::audio_convert::convert_m4a(file.get(), limit);
  if (!converted.ok()) return fail(convert_error(converted.error(), path));
  if (converted->stopped_at_limit && limit > platform::audio_convert::kMaxWavSamples) {
    return fail(conversion("the audio is too long for a WAV file"));
  }

  auto view = audio_codec::parse_wav(converted->wav);
  if (!view.ok()) return fail(VoiceMemoError{VoiceMemoError::Kind::Wav, view.error().text, 0});
  const audio_codec::WavFormat expected{1, kRate, 16, audio_codec::WavSampleFormat::Int};
  if (view->format != expected) return fail(conversion(kWrongFormat));

  const std::uint64_t samples = view->sample_count();
  const auto duration = duration_of_samples(samples);
  if (converted->stopped_at_limit || samples < 16 || static_cast<std::uint64_t>(duration.count()) > max_ms) {
    return fail(bad_duration(max));
  }
  return ImportedAudio{ports::RecordedAudio{std::move(converted->wav), ports::kWavMediaType}, duration};
}

}  // namespace

std::string VoiceMemoError::text() const {
  if (kind != Kind::System) return message;
  return message + errno_text(os_code) + std::string(" (os error ") + std::to_string(os_code) + ")";
}

bool has_m4a_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'm' && ext[1] == '4' && lower(ext[2]) == 'a';
}

std::chrono::milliseconds duration_of_samples(std::uint64_t samples) {
  const std::uint64_t seconds = samples / kRate;
  const std::uint64_t millis = (samples / 16) % 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + millis));
}

Result<ImportedAudio, VoiceMemoError> convert_external_audio(performance::Stage stage,
                                                             const std::filesystem::path& path,
                                                             std::chrono::milliseconds max_duration) {
  return performance::measure(stage, [&] { return import(path, max_duration); });
}

Result<std::optional<ports::RecordedAudio>, VoiceMemoError> decode_opening(const std::filesystem::path& path,
                                                                          std::chrono::milliseconds length) {
  auto opened = open_audio(path);
  if (!opened.ok()) return fail(std::move(opened).error());
  const UniqueFd file = std::move(opened).value();
  const auto samples = static_cast<std::uint64_t>(std::max<std::int64_t>(length.count(), 0)) * (kRate / 1000);
  auto converted = platform::audio_convert::convert_m4a(file.get(), samples);
  if (!converted.ok()) return fail(convert_error(converted.error(), path));
  if (!converted->stopped_at_limit) return std::optional<ports::RecordedAudio>();
  return std::optional<ports::RecordedAudio>(ports::RecordedAudio{std::move(converted->wav), ports::kWavMediaType});
}

Result<ImportedAudio, VoiceMemoError> decode_voice_memo(const std::filesystem::path& path,
                                                        std::chrono::milliseconds max_duration) {
  return convert_external_audio(performance::Stage::audio_read, path, max_duration);
}

}  // namespace vd::adapters::voice_memo
