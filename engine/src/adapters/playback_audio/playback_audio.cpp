#include "adapters/playback_audio/playback_audio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "adapters/audio_codec/audio_codec.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"

namespace vd::adapters::playback_audio {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The echo canceller's receipt ("result.json"); other keys are ignored.
struct Receipt {
  std::optional<std::string> audio_file{};
  std::string original_sha256{};
  std::string sha256{};
};

const json::RecordDesc& json_describe(json::Tag<Receipt>) {
  static const auto d = json::record<Receipt>("Receipt", json::Unknown::Ignore,
                                              {
                                                  json::field<&Receipt::audio_file>("audio_file"),
                                                  json::field<&Receipt::original_sha256>("original_sha256"),
                                                  json::field<&Receipt::sha256>("sha256"),
                                              });
  return d;
}

namespace {

std::string sha256_of(const Bytes& bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Seconds of audio the header declares, or nothing when it cannot be read or has no rate.
std::optional<double> duration_seconds(const Bytes& wav) {
  auto view = audio_codec::parse_wav(wav);
  if (!view.ok() || view->format.sample_rate == 0 || view->format.channels == 0) return std::nullopt;
  const std::uint64_t frames = view->sample_count() / view->format.channels;
  return static_cast<double>(frames) / static_cast<double>(view->format.sample_rate);
}

Result<Bytes, PlaybackAudioError> decode_capture(const Bytes& bytes) {
  auto wav = audio_codec::decode(bytes);
  if (!wav.ok()) return fail(PlaybackAudioError::io_text(wav.error().text()));
  return std::move(wav).value();
}

}  // namespace

PlaybackAudioError PlaybackAudioError::io(int code) {
  return {Kind::Io, std::generic_category().message(code), code};
}

std::string PlaybackAudioError::text() const {
  switch (kind) {
    case Kind::Io: return detail;
    case Kind::InvalidReceipt: return "Invalid processed audio receipt: " + detail;
    case Kind::TooLarge: return "Audio capture exceeds the playback size limit";
    case Kind::Mismatch: return "Processed microphone audio does not match this capture";
  }
  return detail;
}

Result<Bytes, PlaybackAudioError> read_bounded(const fs::path& path, std::uint64_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(PlaybackAudioError::io(errno));
  Bytes out;
  const std::uint64_t want = limit + 1;  // one byte past the limit tells "too large"
  std::uint8_t buffer[64 * 1024];
  while (out.size() < want) {
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, want - out.size()));
    const ssize_t n = ::read(fd.get(), buffer, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(PlaybackAudioError::io(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  if (out.size() > limit) return fail(PlaybackAudioError::too_large());
  return out;
}

Result<Bytes, PlaybackAudioError> read(const fs::path& path, std::string_view source_name) {
  auto stored = read_bounded(path, kMaxCaptureBytes);
  if (!stored.ok()) return fail(std::move(stored).error());
  auto decoded = decode_capture(*stored);
  if (!decoded.ok()) return fail(std::move(decoded).error());
  Bytes wav = std::move(decoded).value();

  const fs::path parent = path.parent_path();
  const fs::path grandparent = parent.parent_path();
  if (source_name != "microphone" || parent.filename() != "audios" || grandparent.filename() != "microphone" ||
      !path.has_stem()) {
    return wav;
  }
  const fs::path echo_dir = grandparent / "echo-cancellation" / path.stem();

  auto receipt_bytes = read_bounded(echo_dir / "result.json", kMaxReceiptBytes);
  if (!receipt_bytes.ok()) {
    const PlaybackAudioError& e = receipt_bytes.error();
    if (e.kind == PlaybackAudioError::Kind::Io && e.os_code == ENOENT) return wav;  // not echo-processed
    return fail(e);
  }
  auto receipt = json::from_text<Receipt>(
      std::string_view(reinterpret_cast<const char*>(receipt_bytes->data()), receipt_bytes->size()));
  if (!receipt.ok()) return fail(PlaybackAudioError::invalid_receipt(receipt.error().message));

  const std::string name = receipt->audio_file.value_or("processed.wav");
  if (name != "processed.wav" && name != "processed.opus") return fail(PlaybackAudioError::mismatch());
  auto processed_bytes = read_bounded(echo_dir / name, kMaxProcessedBytes);
  if (!processed_bytes.ok()) return fail(std::move(processed_bytes).error());
  auto processed = audio_codec::decode(*processed_bytes);
  if (!processed.ok()) return fail(PlaybackAudioError::mismatch());

  if (sha256_of(wav) != receipt->original_sha256 || sha256_of(*processed) != receipt->sha256) {
    return fail(PlaybackAudioError::mismatch());
  }
  const auto raw_seconds = duration_seconds(wav);
  const auto processed_seconds = duration_seconds(*processed);
  if (!raw_seconds || !processed_seconds || std::fabs(*raw_seconds - *processed_seconds) > 0.001) {
    return fail(PlaybackAudioError::mismatch());
  }
  return std::move(processed).value();
}

}  // namespace vd::adapters::playback_audio
