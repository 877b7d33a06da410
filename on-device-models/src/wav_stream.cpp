#include "wav_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/byte_order.hpp"
#include "common/files.hpp"
#include "common/wav_header.hpp"

namespace vd::ondevice {
namespace {

constexpr uint32_t kTargetRate = 16000;

// Triangular dither of one step either way for the 16-bit sample at output position `at`, drawn
// from the position alone (the same file gives the same samples on every run). Rounding a
// converted signal to 16 bits without it leaves an error that follows the signal (a distortion of
// its quiet parts, the ends of words above all), which costs the recognizer words that a dithered
// conversion (sox's) keeps.
double dither(uint64_t at) {
  const auto draw = [](uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return double((x ^ (x >> 31)) >> 11) / 9007199254740992.0;  // [0, 1)
  };
  return draw(2 * at) - draw(2 * at + 1);
}

}  // namespace

WavStream::WavStream(WavStream&& other) noexcept
    : file_(other.file_),
      path_(std::move(other.path_)),
      channels_(other.channels_),
      bits_(other.bits_),
      float_(other.float_),
      rate_(other.rate_),
      remaining_(other.remaining_),
      resampler_(std::move(other.resampler_)),
      flushed_(other.flushed_),
      produced_(other.produced_) {
  other.file_ = nullptr;
}

WavStream::~WavStream() {
  if (file_) std::fclose(file_);
}

Result<WavStream, std::string> WavStream::open(const std::filesystem::path& path) {
  WavStream w;
  w.path_ = path.string();
  w.file_ = std::fopen(w.path_.c_str(), "rbe");
  if (!w.file_) return fail("The audio file \"" + w.path_ + "\" couldn't be opened: " + errno_text(errno) + ".");
  const std::string bad = "The audio file \"" + w.path_ + "\" is not a supported WAV file.";
  uint8_t header[12];
  if (std::fread(header, 1, 12, w.file_) != 12 || !wav::check_riff(header).ok()) return fail(bad);
  bool have_format = false;
  for (;;) {
    uint8_t bytes[8];
    if (std::fread(bytes, 1, 8, w.file_) != 8) return fail(bad);
    const wav::ChunkHeader chunk = wav::chunk_header(bytes);
    if (chunk.is("fmt ")) {
      if (chunk.size < 16 || chunk.size > 64) return fail(bad);
      uint8_t body[64];
      if (std::fread(body, 1, chunk.size, w.file_) != chunk.size) return fail(bad);
      if (chunk.size % 2 && std::fgetc(w.file_) == EOF) return fail(bad);
      auto format = wav::parse_fmt(std::span<const uint8_t>(body, chunk.size));
      if (!format) return fail(bad);
      w.channels_ = format->channels;
      w.rate_ = format->sample_rate;
      w.bits_ = format->bits_per_sample;
      w.float_ = format->tag == wav::kFormatFloat;
      const bool int_ok = !w.float_ && (w.bits_ == 8 || w.bits_ == 16 || w.bits_ == 24 || w.bits_ == 32);
      const bool float_ok = w.float_ && w.bits_ == 32;
      if ((!int_ok && !float_ok) || w.rate_ == 0) return fail(bad);
      have_format = true;
    } else if (chunk.is("data")) {
      if (!have_format) return fail(bad);
      w.remaining_ = chunk.size;
      if (w.rate_ != kTargetRate) {
        auto resampler = vd::platform::resample::Resampler::create(w.rate_, kTargetRate);
        if (!resampler)
          return fail("The audio file \"" + w.path_ + "\" couldn't be resampled to 16000 Hz: " + resampler.error());
        w.resampler_.emplace(std::move(resampler).value());
      }
      return w;
    } else {
      if (std::fseek(w.file_, long(chunk.padded_size()), SEEK_CUR) != 0) return fail(bad);
    }
  }
}

double WavStream::read_frame_mono(const uint8_t* frame) const {
  const size_t width = bits_ / 8;
  double sum = 0;
  for (uint16_t c = 0; c < channels_; ++c) {
    const uint8_t* p = frame + c * width;
    double v = 0;
    if (float_) {
      float f;
      std::memcpy(&f, p, 4);
      v = std::isfinite(f) ? f : 0.0;
    } else if (bits_ == 8) {
      v = (int(p[0]) - 128) / 128.0;
    } else if (bits_ == 16) {
      v = int16_t(le16(p)) / 32768.0;
    } else if (bits_ == 24) {
      const int32_t s = int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8;
      v = s / 8388608.0;
    } else {
      v = int32_t(le32(p)) / 2147483648.0;
    }
    sum += v;
  }
  return sum / channels_;
}

Result<void, std::string> WavStream::next(std::vector<int16_t>& out, size_t max_samples) {
  out.clear();
  const size_t frame_bytes = size_t(channels_) * (bits_ / 8);
  const double step = double(rate_) / kTargetRate;  // input frames per output sample
  const size_t want_frames = size_t(std::ceil(double(max_samples) * step)) + 1;
  std::vector<uint8_t> raw;
  std::vector<float> mono, converted;
  // 16-bit mono samples at 16 kHz pass unchanged; anything else is rounded to 16 bits with dither.
  const bool exact = !resampler_ && !float_ && bits_ <= 16 && channels_ == 1;
  const auto emit = [&](const std::vector<float>& values) {
    for (const float v : values) {
      const double d = exact ? 0.0 : dither(produced_++);
      out.push_back(int16_t(std::clamp(std::round(double(v) * 32768.0 + d), -32768.0, 32767.0)));
    }
  };
  // The converter holds back the samples its filter still needs: read on until it gives some, and
  // at the end of the data take the rest from it.
  while (out.empty()) {
    if (remaining_ < frame_bytes) {
      if (!resampler_ || flushed_) break;
      converted.clear();
      resampler_->finish(converted);
      flushed_ = true;
      emit(converted);
      break;
    }
    const uint64_t avail_frames = remaining_ / frame_bytes;
    const size_t frames = size_t(std::min<uint64_t>(avail_frames, want_frames));
    raw.resize(frames * frame_bytes);
    const size_t got = std::fread(raw.data(), 1, raw.size(), file_);
    if (got < raw.size() && std::ferror(file_))
      return fail("The audio file \"" + path_ + "\" couldn't be read: " + errno_text(errno) + ".");
    const size_t got_frames = got / frame_bytes;
    remaining_ = got < raw.size() ? 0 : remaining_ - got;  // a short file ends where its bytes end
    mono.resize(got_frames);
    for (size_t i = 0; i < got_frames; ++i) mono[i] = float(read_frame_mono(raw.data() + i * frame_bytes));
    if (!resampler_) {
      emit(mono);
      continue;
    }
    converted.clear();
    resampler_->process(std::span<const float>(mono), converted);
    emit(converted);
  }
  return {};
}

}  // namespace vd::ondevice
