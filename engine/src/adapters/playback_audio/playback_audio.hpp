#pragma once
// Reads one stored capture or chunk file for listening or re-analysis, as WAV. A microphone
// capture of a run that went through echo cancellation is returned as its processed audio, but
// only when the canceller's receipt proves that the processed file was made from exactly these
// bytes; otherwise the read fails rather than play stale audio. Every read is size-bounded.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd::adapters::playback_audio {

inline constexpr std::uint64_t kMaxCaptureBytes = 33'554'432;    // 32 MiB
inline constexpr std::uint64_t kMaxReceiptBytes = 65'536;        // 64 KiB
inline constexpr std::uint64_t kMaxProcessedBytes = 67'108'864;  // 64 MiB

// `text()` is the display text:
//   Io             the operating system error's text (or the codec's text for undecodable audio)
//   InvalidReceipt "Invalid processed audio receipt: " + the JSON reader's text
//   TooLarge       "Audio capture exceeds the playback size limit"
//   Mismatch       "Processed microphone audio does not match this capture"
struct PlaybackAudioError {
  enum class Kind { Io, InvalidReceipt, TooLarge, Mismatch };
  Kind kind = Kind::Io;
  std::string detail{};  // Io: the error text; InvalidReceipt: the reader's text
  int os_code = 0;       // errno of an Io error from the operating system, else 0

  static PlaybackAudioError io(int code);
  static PlaybackAudioError io_text(std::string text) { return {Kind::Io, std::move(text), 0}; }
  static PlaybackAudioError invalid_receipt(std::string message) { return {Kind::InvalidReceipt, std::move(message), 0}; }
  static PlaybackAudioError too_large() { return {Kind::TooLarge, {}, 0}; }
  static PlaybackAudioError mismatch() { return {Kind::Mismatch, {}, 0}; }

  std::string text() const;
  bool operator==(const PlaybackAudioError&) const = default;
};

// The whole file when it holds at most `limit` bytes; Io when it cannot be opened or read,
// TooLarge when it is longer.
Result<std::vector<std::uint8_t>, PlaybackAudioError> read_bounded(const std::filesystem::path& path,
                                                                   std::uint64_t limit);

// The file's audio as WAV (Ogg Opus decoded, WAV passed through). Only with the source name
// "microphone", and for a file `<...>/microphone/audios/<stem>.<ext>`, is the echo directory
// `<...>/microphone/echo-cancellation/<stem>/` consulted: without its "result.json" the raw
// audio is returned; with it, the processed audio that the receipt vouches for, or an error.
Result<std::vector<std::uint8_t>, PlaybackAudioError> read(const std::filesystem::path& path,
                                                           std::string_view source_name);

}  // namespace vd::adapters::playback_audio
