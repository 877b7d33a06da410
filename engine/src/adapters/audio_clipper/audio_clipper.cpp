#include "adapters/audio_clipper/audio_clipper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "common/files.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using ports::AudioClipperError;
using ports::RecordedAudio;

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kNanosPerMilli = 1'000'000;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

AudioClipperError read_error(std::string message) {
  return AudioClipperError{AudioClipperError::Kind::ReadSource, std::move(message), 0, 0, 0};
}
AudioClipperError encode_error(std::string message) {
  return AudioClipperError{AudioClipperError::Kind::EncodeClip, std::move(message), 0, 0, 0};
}

std::uint64_t frames_of(std::uint64_t ns, std::uint32_t rate) {
  const unsigned __int128 frames = static_cast<unsigned __int128>(ns) * rate / kNanosPerSecond;
  return frames > kMaxU64 ? kMaxU64 : static_cast<std::uint64_t>(frames);
}

Result<void, AudioClipperError> check_format(const audio_codec::WavFormat& f) {
  if (f.sample_format == audio_codec::WavSampleFormat::Float) {
    if (f.bits_per_sample != 32) return fail(read_error("unsupported float sample width " + std::to_string(f.bits_per_sample)));
  } else if (f.bits_per_sample < 1 || f.bits_per_sample > 32) {
    return fail(read_error("unsupported bits per sample " + std::to_string(f.bits_per_sample)));
  }
  if (f.sample_rate == 0) return fail(read_error("invalid sample rate 0"));
  return {};
}

std::int16_t clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// Converts `count` consecutive samples at `p` to 16 bits.
void convert(const audio_codec::WavFormat& f, const std::uint8_t* p, std::size_t count, std::vector<std::int16_t>& out) {
  const unsigned width = (f.bits_per_sample + 7u) / 8u;
  out.reserve(out.size() + count);
  if (f.sample_format == audio_codec::WavSampleFormat::Float) {
    for (std::size_t i = 0; i < count; ++i) {
      float v;
      std::memcpy(&v, p + 4 * i, 4);
      const double clamped = std::isnan(v) ? 0.0 : std::clamp(static_cast<double>(v), -1.0, 1.0);
      out.push_back(clamp16(static_cast<std::int64_t>(std::round(clamped * 32768.0))));
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* s = p + width * i;
    std::int64_t v;
    if (width == 1) {
      v = std::int64_t{s[0]} - 128;  // 8-bit WAV is unsigned
    } else {
      std::uint64_t u = 0;
      for (unsigned b = 0; b < width; ++b) u |= std::uint64_t{s[b]} << (8 * b);
      const unsigned shift = 64 - 8 * width;
      v = static_cast<std::int64_t>(u << shift) >> shift;
    }
    if (f.bits_per_sample > 16) {
      v >>= (f.bits_per_sample - 16);
    } else if (f.bits_per_sample < 16) {
      v *= std::int64_t{1} << (16 - f.bits_per_sample);
    }
    out.push_back(clamp16(v));
  }
}

Result<RecordedAudio, AudioClipperError> encode(const audio_codec::WavFormat& f, const std::vector<std::int16_t>& samples) {
  auto wav = audio_codec::write_wav_pcm16(f.channels, f.sample_rate, samples);
  if (!wav.ok()) return fail(encode_error(std::move(wav).error().text));
  return RecordedAudio{std::move(wav).value(), std::string(ports::kWavMediaType),
                       ports::PcmLayout{f.channels, f.sample_rate, 44}};
}

std::string os_text(int code) { return std::generic_category().message(code); }

Result<void, AudioClipperError> check_data_at_start(const audio_clipper::SampleRange& range, std::uint64_t present,
                                                   const audio_codec::WavFormat& f, std::uint64_t start_ns,
                                                   std::uint64_t length_ns) {
  // A window that starts where a truncated source has no data left holds nothing: it is out of
  // range, and the source ends where its data does, not where its header says.
  if (range.end <= range.first || range.first < present) return {};
  const auto present_ms =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(present / f.channels) * 1000 / f.sample_rate);
  return fail(AudioClipperError::sample_out_of_range(start_ns / kNanosPerMilli, length_ns / kNanosPerMilli, present_ms));
}

// A window past the header's length is out of range; a source cut short says what it holds,
// not what its header claims.
AudioClipperError out_of_range_of(AudioClipperError error, std::uint64_t present, std::uint64_t declared,
                                  const audio_codec::WavFormat& f, std::uint64_t start_ns, std::uint64_t length_ns) {
  if (present >= declared || f.channels == 0 || f.sample_rate == 0) return error;
  const auto present_ms =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(present / f.channels) * 1000 / f.sample_rate);
  return AudioClipperError::sample_out_of_range(start_ns / kNanosPerMilli, length_ns / kNanosPerMilli, present_ms);
}

}  // namespace

namespace audio_clipper {

Result<SampleRange, AudioClipperError> resolve_sample_range(std::uint64_t sample_count, std::uint32_t sample_rate,
                                                            std::uint16_t channels, std::uint64_t start_ns,
                                                            std::uint64_t length_ns) {
  if (sample_rate == 0 || channels == 0) return fail(read_error("invalid WAV format"));
  const std::uint64_t start_frame = frames_of(start_ns, sample_rate);
  const std::uint64_t frame_count = frames_of(length_ns, sample_rate);
  const std::uint64_t available = sample_count / channels;
  const bool overflow = start_frame > kMaxU64 - frame_count;
  const std::uint64_t end_frame = overflow ? kMaxU64 : start_frame + frame_count;
  if (overflow || end_frame > available) {
    const auto available_ms = static_cast<std::uint64_t>(static_cast<unsigned __int128>(available) * 1000 / sample_rate);
    return fail(AudioClipperError::sample_out_of_range(start_ns / kNanosPerMilli, length_ns / kNanosPerMilli,
                                                       available_ms));
  }
  // end_frame <= available <= sample_count / channels, so these products fit.
  return SampleRange{start_frame * channels, end_frame * channels};
}

Result<RecordedAudio, AudioClipperError> clip_bytes(std::span<const std::uint8_t> wav, std::uint64_t start_ns,
                                                    std::uint64_t length_ns) {
  auto view = audio_codec::parse_wav(wav);
  if (!view.ok()) return fail(read_error(std::move(view).error().text));
  const auto& f = view->format;
  VD_TRY(check_format(f));
  const unsigned width = (f.bits_per_sample + 7u) / 8u;
  const std::uint64_t present = view->data.size() / width;  // a truncated source ends the clip early
  auto range = resolve_sample_range(view->sample_count(), f.sample_rate, f.channels, start_ns, length_ns);
  if (!range.ok()) {
    return fail(out_of_range_of(std::move(range).error(), present, view->sample_count(), f, start_ns, length_ns));
  }
  VD_TRY(check_data_at_start(*range, present, f, start_ns, length_ns));
  const std::uint64_t first = std::min(range->first, present);
  const std::uint64_t end = std::min(range->end, present);
  std::vector<std::int16_t> samples;
  convert(f, view->data.data() + first * width, static_cast<std::size_t>(end - first), samples);
  return encode(f, samples);
}

}  // namespace audio_clipper

Result<RecordedAudio, AudioClipperError> WavAudioClipper::clip_wav_segment_ns(const fs::path& source,
                                                                             std::uint64_t start_ns,
                                                                             std::uint64_t length_ns) {
  if (source.extension() == ".opus") {
    auto wav = audio_codec::read(source);
    if (!wav.ok()) return fail(read_error(wav.error().text()));
    return audio_clipper::clip_bytes(*wav, start_ns, length_ns);
  }
  // Regular files only, opened without waiting: a FIFO or device chosen in place of a WAV file
  // would otherwise hold this thread until someone writes to it.
  UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(read_error(os_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(read_error(os_text(errno)));
  if (!S_ISREG(st.st_mode)) return fail(read_error("not a regular file"));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);

  // Read the header: grow the prefix until the "data" chunk's header is inside it.
  std::vector<std::uint8_t> head;
  std::size_t want = 4096;
  Result<audio_codec::WavView, Error> view = fail(Error("no RIFF tag found"));
  for (;;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(want, file_size));
    head.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd.get(), head.data() + got, size - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(read_error(os_text(errno)));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    view = audio_codec::parse_wav(head);
    if (view.ok() || got < size || size == file_size || want >= (64u << 20)) break;
    want *= 4;
  }
  if (!view.ok()) return fail(read_error(std::move(view).error().text));
  const auto f = view->format;
  VD_TRY(check_format(f));
  const std::uint64_t data_offset = static_cast<std::uint64_t>(view->data.data() - head.data());
  const unsigned width = (f.bits_per_sample + 7u) / 8u;
  const std::uint64_t in_file = file_size > data_offset ? (file_size - data_offset) / width : 0;
  const std::uint64_t present = std::min(view->sample_count(), in_file);
  auto range = audio_clipper::resolve_sample_range(view->sample_count(), f.sample_rate, f.channels, start_ns,
                                                   length_ns);
  if (!range.ok()) {
    return fail(out_of_range_of(std::move(range).error(), present, view->sample_count(), f, start_ns, length_ns));
  }

  VD_TRY(check_data_at_start(*range, present, f, start_ns, length_ns));
  const std::uint64_t first = std::min(range->first, present);
  const std::uint64_t end = std::min(range->end, present);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((end - first) * width));
  std::size_t got = 0;
  const std::uint64_t at = data_offset + first * width;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(read_error(os_text(errno)));
    if (n == 0) break;  // the file shrank: the clip ends here
    got += static_cast<std::size_t>(n);
  }
  std::vector<std::int16_t> samples;
  convert(f, bytes.data(), got / width, samples);
  return encode(f, samples);
}

Result<RecordedAudio, AudioClipperError> WavAudioClipper::clip_wav_segment(const fs::path& source,
                                                                          std::uint64_t start_ms,
                                                                          std::uint64_t duration_ms) {
  const auto to_ns = [](std::uint64_t ms) { return ms > kMaxU64 / kNanosPerMilli ? kMaxU64 : ms * kNanosPerMilli; };
  return clip_wav_segment_ns(source, to_ns(start_ms), to_ns(duration_ms));
}

}  // namespace vd::adapters
