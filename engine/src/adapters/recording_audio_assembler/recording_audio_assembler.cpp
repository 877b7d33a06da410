#include "adapters/recording_audio_assembler/recording_audio_assembler.hpp"

#include <algorithm>
#include <cstring>

#include "common/wav_header.hpp"

namespace vd::adapters {
namespace {

using Error = RecordingAudioAssemblerError;
using Kind = RecordingAudioAssemblerError::Kind;

constexpr std::size_t kHeaderBytes = wav::kHeaderBytes;

// The assembled WAV, built front to back without zero-filling it first: audio that continues
// the output is appended, audio over what is already there (overlapping chunks) overwrites
// it, and silence is written only for the gaps before audio and after the last of it.
class Output {
 public:
  Output(std::vector<std::uint8_t>& bytes, std::uint64_t total_samples) : bytes_(bytes), total_(total_samples) {
    bytes_.reserve(kHeaderBytes + total_samples * 2);
    bytes_.resize(kHeaderBytes);
    // The canonical header of mono 16-bit PCM at the assembled rate.
    wav::write_header(bytes_.data(), wav::Format{wav::kFormatPcm, 1, kAssembledSampleRate, 16},
                      static_cast<std::uint32_t>(total_samples * 2));
  }

  // `count` little-endian 16-bit samples at sample `at`; at + count is within the output.
  void place(std::uint64_t at, const std::uint8_t* from, std::uint64_t count) {
    const std::uint64_t filled = (bytes_.size() - kHeaderBytes) / 2;
    if (at > filled) silence(at - filled);
    if (at < filled) {
      const std::uint64_t over = std::min(count, filled - at);
      std::memcpy(bytes_.data() + kHeaderBytes + at * 2, from, over * 2);
      from += over * 2;
      count -= over;
    }
    bytes_.insert(bytes_.end(), from, from + count * 2);
  }

  // Silence to the end of the output.
  void finish() { silence(total_ - (bytes_.size() - kHeaderBytes) / 2); }

 private:
  void silence(std::uint64_t samples) { bytes_.resize(bytes_.size() + samples * 2); }

  std::vector<std::uint8_t>& bytes_;
  const std::uint64_t total_;
};

Error too_long(std::uint64_t length_ms, domain::ExactDuration max) {
  Error e;
  e.kind = Kind::TooLong;
  e.duration_ms = length_ms;
  e.max_duration_ms = max.as_millis();
  return e;
}

Error with_path(Kind kind, std::filesystem::path path, std::string message) {
  Error e;
  e.kind = kind;
  e.path = std::move(path);
  e.message = std::move(message);
  return e;
}

Error with_message(Kind kind, std::string message) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

}  // namespace

std::string RecordingAudioAssemblerError::text() const {
  switch (kind) {
    case Kind::TooLong:
      return "recording range is too long to assemble safely: duration_ms=" + std::to_string(duration_ms) +
             " max_duration_ms=" + std::to_string(max_duration_ms);
    case Kind::Open: return "failed to open recording chunk " + path.string() + ": " + message;
    case Kind::UnexpectedFormat:
      return "unexpected recording chunk format " + path.string() + ": WavSpec { channels: " +
             std::to_string(format.channels) + ", sample_rate: " + std::to_string(format.sample_rate) +
             ", bits_per_sample: " + std::to_string(format.bits_per_sample) + ", sample_format: " +
             (format.sample_format == audio_codec::WavSampleFormat::Int ? "Int" : "Float") + " }";
    case Kind::Decode: return "failed to decode recording chunk: " + message;
    case Kind::Encode: return "failed to encode assembled recording WAV: " + message;
  }
  return message;
}

Result<void, Error> RecordingAudioAssembler::validate_range(std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                                                           domain::ExactDuration max_duration) {
  const std::uint64_t length = end_unix_ms - start_unix_ms;
  if (max_duration >= domain::ExactDuration::from_millis(length)) return {};
  return fail(too_long(length, max_duration));
}

Result<ports::RecordedAudio, Error> RecordingAudioAssembler::assemble(
    const std::vector<ports::StoredRecordingChunk>& chunks, std::uint64_t start, std::uint64_t end) const {
  const std::uint64_t length = end > start ? end - start : 0;
  VD_TRY(validate_range(start, start + length, max_duration_));

  // The WAV writer's limit: the data must fit a 32-bit RIFF size.
  if (length > wav::kMaxDataBytes / (kSamplesPerMs * 2)) {
    return fail(with_message(Kind::Encode, "audio too long for a WAV file"));
  }
  const std::uint64_t total_samples = length * kSamplesPerMs;

  ports::RecordedAudio out;
  Output output(out.bytes, total_samples);

  for (const auto& chunk : chunks) {
    if (chunk.silence_samples) continue;
    const std::uint64_t lo = std::max(start, chunk.start_unix_ms);
    const std::uint64_t hi = std::min(end, chunk.end_unix_ms);
    if (hi <= lo) continue;

    const std::filesystem::path path = root_ / chunk.relative_path;
    const std::uint64_t source_offset = (lo - chunk.start_unix_ms) * kSamplesPerMs;
    const std::uint64_t target_offset = (lo - start) * kSamplesPerMs;
    const std::uint64_t wanted = (hi - lo) * kSamplesPerMs;
    const std::uint64_t room = total_samples > target_offset ? total_samples - target_offset : 0;
    const std::uint64_t limit = std::min(wanted, room);

    auto bytes = audio_codec::read_stored_bytes(path);
    if (!bytes.ok()) return fail(with_path(Kind::Open, path, bytes.error().text()));
    auto acceptable = [](const audio_codec::WavFormat& f) {
      return f.channels == 1 && f.sample_rate == kAssembledSampleRate && f.bits_per_sample == 16 &&
             f.sample_format == audio_codec::WavSampleFormat::Int;
    };
    auto unexpected = [&](const audio_codec::WavFormat& f) {
      Error e = with_path(Kind::UnexpectedFormat, path, {});
      e.format = f;
      return e;
    };

    if (bytes->size() >= 4 && std::memcmp(bytes->data(), "OggS", 4) == 0) {
      // Opus: decoded piece by piece straight into place, never held whole.
      std::uint64_t produced = 0;
      auto place = [&](std::span<const std::int16_t> piece) {
        const std::uint64_t from = std::max(produced, source_offset);
        const std::uint64_t to = std::min<std::uint64_t>(produced + piece.size(), source_offset + limit);
        if (from < to) {
          output.place(target_offset + (from - source_offset),
                       reinterpret_cast<const std::uint8_t*>(piece.data() + (from - produced)), to - from);
        }
        produced += piece.size();
      };
      auto decoded = audio_codec::decode_opus_stream(*bytes, acceptable, place);
      if (!decoded.ok()) return fail(with_path(Kind::Open, path, decoded.error().text()));
      if (!acceptable(*decoded)) return fail(unexpected(*decoded));
      continue;
    }

    auto view = audio_codec::parse_wav(*bytes);
    if (!view.ok()) return fail(with_path(Kind::Open, path, view.error().text));
    if (!acceptable(view->format)) return fail(unexpected(view->format));
    if (view->data.size() < view->declared_data_bytes) {
      // A data chunk shorter than its header says: the reader's own refusal.
      auto samples = audio_codec::read_wav_pcm16(*view);
      return fail(with_message(Kind::Decode, samples.ok() ? "truncated data chunk" : samples.error().text));
    }
    const std::uint64_t chunk_samples = view->sample_count();
    // Little-endian 16-bit samples in and out: the bytes are copied as they are.
    const std::uint64_t available = chunk_samples > source_offset ? chunk_samples - source_offset : 0;
    const std::uint64_t count = std::min(limit, available);
    if (count == 0) continue;
    output.place(target_offset, view->data.data() + source_offset * 2, count);
  }
  output.finish();
  out.media_type = ports::kWavMediaType;
  return out;
}

}  // namespace vd::adapters
