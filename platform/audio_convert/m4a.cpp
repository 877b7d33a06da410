// M4A decoding through libavformat, libavcodec and libswresample over our own descriptor.

#include "platform/audio_convert/m4a.hpp"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/huge_pages.hpp"
#include "common/wav_header.hpp"
#include "platform/audio_convert/mp4_tables.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vd::platform::audio_convert {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
constexpr std::size_t kMaxLoggedBytes = 2048;

// FFmpeg logs through one process-wide callback. Ours keeps the error lines logged on a
// thread while it converts (they explain a failure) and prints nothing.
thread_local std::string* t_log = nullptr;

void log_callback(void*, int level, const char* fmt, va_list args) {
  if (t_log == nullptr || level > AV_LOG_ERROR || t_log->size() >= kMaxLoggedBytes) return;
  char line[512];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(line, sizeof line, fmt, copy);
  va_end(copy);
  // FFmpeg says how it would go on ("Invalid mdhd time scale 0, defaulting to 1"); a line kept
  // here explains a refusal, where nothing goes on, so that clause is left out.
  std::string_view text(line);
  if (const auto cut = text.find(", defaulting to"); cut != std::string_view::npos) {
    t_log->append(text.substr(0, cut));
    if (text.ends_with('\n')) t_log->push_back('\n');
    return;
  }
  t_log->append(line);
}

class LogCapture {
 public:
  LogCapture() {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(log_callback); });
    t_log = &text_;
  }
  ~LogCapture() { t_log = nullptr; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The logged lines, surrounding white space removed, one per line.
  std::string text() const {
    const auto first = text_.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text_.find_last_not_of(" \t\r\n");
    return text_.substr(first, last - first + 1);
  }

 private:
  std::string text_;
};

// The descriptor as FFmpeg's input: positioned reads, no other access.
struct FdInput {
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t pos = 0;
  int error = 0;  // errno of a failed read
};

int read_fd(void* opaque, std::uint8_t* buf, int want) {
  auto* in = static_cast<FdInput*>(opaque);
  if (in->pos >= in->size || want <= 0) return AVERROR_EOF;
  for (;;) {
    const ssize_t got = ::pread(in->fd, buf, static_cast<std::size_t>(want), in->pos);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      in->error = errno;
      return AVERROR(errno);
    }
    if (got == 0) return AVERROR_EOF;
    in->pos += got;
    return static_cast<int>(got);
  }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<FdInput*>(opaque);
  std::int64_t to = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return in->size;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = in->pos + offset; break;
    case SEEK_END: to = in->size + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (to < 0) return AVERROR(EINVAL);
  in->pos = to;
  return to;
}

// The demuxer may try to open further files (external data references); it gets none.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct Resources {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVDictionary* options = nullptr;

  ~Resources() {
    av_dict_free(&options);
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

class Converter {
 public:
  Converter(int fd, std::uint64_t max_samples) : max_samples_(std::min(max_samples, kMaxWavSamples)) { in_.fd = fd; }

  Result<Converted, ConvertError> run() {
    LogCapture log;
    log_ = &log;
    struct stat st {};
    if (::fstat(in_.fd, &st) != 0) return fail_io(errno);
    in_.size = st.st_size;
    out_.wav.assign(wav::kHeaderBytes, 0);

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return fail_io(ENOMEM);
    r_.io = avio_alloc_context(buffer, kIoBufferBytes, 0, &in_, read_fd, nullptr, seek_fd);
    if (r_.io == nullptr) {
      av_free(buffer);
      return fail_io(ENOMEM);
    }
    r_.format = avformat_alloc_context();
    if (r_.format == nullptr) return fail_io(ENOMEM);
    r_.format->pb = r_.io;
    r_.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    r_.format->io_open = refuse_open;
    av_dict_set(&r_.options, "protocol_whitelist", "file", 0);
    av_dict_set(&r_.options, "format_whitelist", "mov", 0);
    av_dict_set(&r_.options, "enable_drefs", "0", 0);
    const AVInputFormat* mov = av_find_input_format("mov");
    if (mov == nullptr) return fail("the MPEG-4 reader is not available", 0);
    if (const int err = avformat_open_input(&r_.format, "", mov, &r_.options); err < 0) {
      if (in_.error != 0) return fail_io(in_.error);
      const std::string logged = log_->text();
      return not_m4a("it cannot be read as an MPEG-4 file (" + (logged.empty() ? av_error_text(err) : logged) + ")");
    }

    int index = -1;
    for (unsigned i = 0; i < r_.format->nb_streams; ++i) {
      AVStream* s = r_.format->streams[i];
      const bool wanted = index < 0 && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                          (s->codecpar->codec_id == AV_CODEC_ID_AAC || s->codecpar->codec_id == AV_CODEC_ID_ALAC);
      if (wanted) index = static_cast<int>(i);
      else s->discard = AVDISCARD_ALL;
    }
    if (index < 0) return not_m4a("it holds no AAC or Apple Lossless audio track");
    stream_ = r_.format->streams[index];
    VD_TRY(check_tables());
    // Room for the duration the track declares, so that a long file is not copied over and
    // over while its output grows; never more than the limit, nor more than compressed audio
    // of this file's size could plausibly hold.
    if (stream_->duration > 0 && stream_->time_base.num > 0 && stream_->time_base.den > 0) {
      const std::int64_t declared =
          av_rescale_q(stream_->duration, stream_->time_base, AVRational{1, static_cast<int>(kOutputRate)});
      if (declared > 0) {
        const std::uint64_t plausible = static_cast<std::uint64_t>(in_.size) * 32;
        const std::uint64_t expected =
            std::min({static_cast<std::uint64_t>(declared) + kOutputRate, max_samples_, plausible});
        out_.wav.reserve(wav::kHeaderBytes + 2 * static_cast<std::size_t>(expected));
        vd::advise_huge_pages(out_.wav.data(), out_.wav.capacity());
      }
    }

    const AVCodec* decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (decoder == nullptr) return fail("no decoder for the audio track", 0);
    r_.codec = avcodec_alloc_context3(decoder);
    if (r_.codec == nullptr) return fail_io(ENOMEM);
    if (const int err = avcodec_parameters_to_context(r_.codec, stream_->codecpar); err < 0) {
      return fail("cannot decode the audio", err);
    }
    r_.codec->pkt_timebase = stream_->time_base;
    if (const int err = avcodec_open2(r_.codec, decoder, nullptr); err < 0) return fail("cannot decode the audio", err);

    r_.packet = av_packet_alloc();
    r_.frame = av_frame_alloc();
    if (r_.packet == nullptr || r_.frame == nullptr) return fail_io(ENOMEM);

    // Demux and decode until the end of the track or the sample limit.
    while (!out_.stopped_at_limit) {
      const int err = av_read_frame(r_.format, r_.packet);
      if (err == AVERROR_EOF) break;
      if (err < 0) return in_.error != 0 ? fail_io(in_.error) : fail("cannot read the audio data", err);
      if (r_.packet->stream_index != index) {
        av_packet_unref(r_.packet);
        continue;
      }
      if ((r_.packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        av_packet_unref(r_.packet);
        return in_.error != 0 ? fail_io(in_.error) : fail("the audio data is truncated", 0);
      }
      if (r_.packet->size > kMaxPacketBytes) {
        av_packet_unref(r_.packet);
        return fail("an audio packet is too large", 0);
      }
      // The track's timing of its packets, discarded ones (the encoder's priming) included:
      // the time from the first packet's start to the last one's end.
      const std::int64_t dts = r_.packet->dts;
      if (dts == AV_NOPTS_VALUE) {
        untimed_ = true;
      } else if (packets_ > 0 && !untimed_ && dts < last_dts_) {
        av_packet_unref(r_.packet);
        return fail("the audio timing is damaged: it goes backwards", 0);
      } else {
        if (packets_ == 0) first_dts_ = dts;
        last_dts_ = dts;
        last_duration_ = std::max<std::int64_t>(r_.packet->duration, 0);
      }
      ++packets_;
      const int sent = avcodec_send_packet(r_.codec, r_.packet);
      av_packet_unref(r_.packet);
      if (sent < 0) return fail("cannot decode the audio", sent);
      VD_TRY(drain_decoder());
    }
    if (!out_.stopped_at_limit) {
      if (const int err = avcodec_send_packet(r_.codec, nullptr); err < 0) return fail("cannot decode the audio", err);
      VD_TRY(drain_decoder());
    }
    if (!out_.stopped_at_limit && r_.resampler != nullptr) VD_TRY(resample(nullptr, 0));
    if (!out_.stopped_at_limit) VD_TRY(check_index());
    // FFmpeg reads past much damage with an error line and goes on with what it could make
    // of the rest: a file it complained about, or that decodes shorter than its track says
    // it is, is damaged rather than short.
    if (!log_->text().empty()) return fail("the audio data is damaged", 0);
    if (!out_.stopped_at_limit) VD_TRY(check_length());
    if (!out_.stopped_at_limit) VD_TRY(check_timing());

    write_header();
    return std::move(out_);
  }

 private:
  Unexpected<ConvertError> fail_io(int code) { return vd::fail(ConvertError{ConvertError::Kind::Io, code, {}}); }

  // "<what>: <FFmpeg's reason>", with the error lines FFmpeg logged meanwhile when there are any.
  Unexpected<ConvertError> not_m4a(std::string why) {
    return vd::fail(ConvertError{ConvertError::Kind::NotM4a, 0, std::move(why)});
  }

  Unexpected<ConvertError> fail(const std::string& what, int err) {
    std::string message = what;
    const std::string logged = log_->text();
    if (!logged.empty()) message += ": " + logged;
    else if (err < 0) message += ": " + av_error_text(err);
    return vd::fail(ConvertError{ConvertError::Kind::Conversion, 0, std::move(message)});
  }

  Result<void, ConvertError> drain_decoder() {
    for (;;) {
      const int err = avcodec_receive_frame(r_.codec, r_.frame);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
      if (err < 0) return fail("cannot decode the audio", err);
      auto done = convert_frame();
      av_frame_unref(r_.frame);
      VD_TRY(done);
      if (out_.stopped_at_limit) return {};
    }
  }

  Result<void, ConvertError> convert_frame() {
    const AVFrame& f = *r_.frame;
    if (f.nb_samples <= 0) return {};
    if (r_.resampler == nullptr) {
      if (f.sample_rate <= 0 || f.ch_layout.nb_channels <= 0) return fail("the audio track has no valid format", 0);
      AVChannelLayout in_layout{};
      if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in_layout, f.ch_layout.nb_channels);
      else if (av_channel_layout_copy(&in_layout, &f.ch_layout) < 0) return fail_io(ENOMEM);
      AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
      int err = swr_alloc_set_opts2(&r_.resampler, &mono, AV_SAMPLE_FMT_S16, static_cast<int>(kOutputRate), &in_layout,
                                    static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in_layout);
      if (err < 0) return fail("cannot convert the audio", err);
      // Mix down without clipping: the channel gains add up to at most 1.
      av_opt_set_double(r_.resampler, "rematrix_maxval", 1.0, 0);
      if ((err = swr_init(r_.resampler)) < 0) return fail("cannot convert the audio", err);
      in_rate_ = f.sample_rate;
      in_format_ = f.format;
      in_channels_ = f.ch_layout.nb_channels;
    } else if (f.sample_rate != in_rate_ || f.format != in_format_ || f.ch_layout.nb_channels != in_channels_) {
      return fail("the audio format changes within the track", 0);
    }
    longest_frame_ = std::max(longest_frame_, f.nb_samples);
    return resample(const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples);
  }

  // Converts `count` input samples (none: flush) and appends the output up to the limit.
  Result<void, ConvertError> resample(const std::uint8_t** input, int count) {
    for (;;) {
      const int room = swr_get_out_samples(r_.resampler, count);
      if (room < 0) return fail("cannot convert the audio", room);
      scratch_.resize(static_cast<std::size_t>(room) + 16);
      auto* out = reinterpret_cast<std::uint8_t*>(scratch_.data());
      const int got = swr_convert(r_.resampler, &out, static_cast<int>(scratch_.size()), input, count);
      if (got < 0) return fail("cannot convert the audio", got);
      append(static_cast<std::size_t>(got));
      if (input != nullptr || got == 0 || out_.stopped_at_limit) return {};
    }
  }

  void append(std::size_t got) {
    const std::uint64_t room = max_samples_ - out_.samples;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(got, room));
    if (take < got) out_.stopped_at_limit = true;
    // Appended as they come, in the WAV's little-endian order: no zero-filled room first.
    if constexpr (std::endian::native == std::endian::little) {
      const auto* from = reinterpret_cast<const std::uint8_t*>(scratch_.data());
      out_.wav.insert(out_.wav.end(), from, from + take * 2);
    } else {
      for (std::size_t i = 0; i < take; ++i) {
        const auto v = static_cast<std::uint16_t>(scratch_[i]);
        out_.wav.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out_.wav.push_back(static_cast<std::uint8_t>(v >> 8));
      }
    }
    out_.samples += take;
  }

  // Every sample the track's index lists must lie inside the file: a file cut short would
  // otherwise just end early.
  Result<void, ConvertError> check_index() {
    const int entries = avformat_index_get_entries_count(stream_);
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(stream_, i);
      if (e != nullptr && (e->pos < 0 || e->pos + e->size > in_.size)) return fail("the audio data is truncated", 0);
    }
    return {};
  }

  // The track's timing table must time exactly the samples its size table holds. FFmpeg
  // takes the sample count from the size table and silently stretches the last packet over
  // whatever time the timing table claims beyond it; muxers write both tables from the same
  // packets, so any difference is damage.
  Result<void, ConvertError> check_tables() {
    if (stream_->id < 0) return {};
    auto counts = read_sample_counts(in_.fd, in_.size, static_cast<std::uint32_t>(stream_->id));
    if (!counts.ok()) {
      if (counts.error().os_code != 0) return fail_io(counts.error().os_code);
      return fail("the audio data is damaged: " + counts.error().message, 0);
    }
    if (!*counts) return {};
    const SampleCounts& c = **counts;
    if (c.timed != c.sized) {
      return fail("the audio data is damaged: its timing table times " + std::to_string(c.timed) +
                      " samples, its size table holds " + std::to_string(c.sized),
                  0);
    }
    return {};
  }

  // The decoded audio must reach the duration the track declares, less one codec frame and
  // the resampler's delay (a tenth of a second covers both for the codecs read here).
  Result<void, ConvertError> check_length() {
    if (stream_->duration <= 0 || stream_->time_base.num <= 0 || stream_->time_base.den <= 0) return {};
    const std::int64_t declared =
        av_rescale_q(stream_->duration, stream_->time_base, AVRational{1, static_cast<int>(kOutputRate)});
    std::int64_t slack = kOutputRate / 10;
    const AVCodecParameters& par = *stream_->codecpar;
    if (par.frame_size > 0 && par.sample_rate > 0) {
      slack = std::max<std::int64_t>(slack, av_rescale(par.frame_size, kOutputRate, par.sample_rate));
    }
    if (static_cast<std::int64_t>(out_.samples) + slack < declared) {
      return fail("the audio data is damaged: " + std::to_string(out_.samples) + " of " + std::to_string(declared) +
                      " samples decoded",
                  0);
    }
    return {};
  }

  // Every packet of AAC or Apple Lossless holds one codec frame, all of one length but the
  // last, so the track holds about packets x frame length of audio, and its timing table must
  // time that much, give or take one frame and a tenth of a second. A damaged table (a
  // delta that overflowed, say) makes FFmpeg time the packets otherwise, drop most of them
  // as lying outside the track and decode a fraction of the audio as if that were all.
  Result<void, ConvertError> check_timing() {
    if (untimed_ || packets_ == 0 || longest_frame_ <= 0 || in_rate_ <= 0 || stream_->time_base.num <= 0 ||
        stream_->time_base.den <= 0) {
      return {};
    }
    // A fragmented file leaves the last packet's duration unknown (0): one frame short, within
    // the slack.
    std::int64_t span = 0;
    if (__builtin_sub_overflow(last_dts_, first_dts_, &span) || __builtin_add_overflow(span, last_duration_, &span)) {
      return fail("the audio timing is damaged: its durations overflow", 0);
    }
    const std::int64_t frame = av_rescale(longest_frame_, kOutputRate, in_rate_);
    const std::int64_t held = av_rescale(packets_, static_cast<std::int64_t>(longest_frame_) * kOutputRate, in_rate_);
    const std::int64_t timed = av_rescale_q(span, stream_->time_base, AVRational{1, static_cast<int>(kOutputRate)});
    const std::int64_t slack = frame + kOutputRate / 10;
    if (timed < held - slack || timed > held + slack) {
      return fail("the audio timing is damaged: its timing table covers " + std::to_string(timed) + " of " +
                      std::to_string(held) + " samples",
                  0);
    }
    return {};
  }

  void write_header() {
    wav::write_header(out_.wav.data(), wav::Format{wav::kFormatPcm, 1, kOutputRate, 16},
                      static_cast<std::uint32_t>(out_.samples * 2));
  }

  const std::uint64_t max_samples_;
  FdInput in_{};
  Resources r_{};
  LogCapture* log_ = nullptr;
  AVStream* stream_ = nullptr;
  int in_rate_ = 0;
  int in_format_ = -1;
  int in_channels_ = 0;
  int longest_frame_ = 0;     // samples of the longest decoded frame, at the input rate
  // The track's packets read and their timing, in the track's time base.
  std::int64_t packets_ = 0;
  std::int64_t first_dts_ = 0;
  std::int64_t last_dts_ = 0;
  std::int64_t last_duration_ = 0;
  bool untimed_ = false;  // a packet came without a time: nothing to check
  std::vector<std::int16_t> scratch_{};
  Converted out_{};
};

}  // namespace

Result<Converted, ConvertError> convert_m4a(int fd, std::uint64_t max_samples) {
  Converter converter(fd, max_samples);
  return converter.run();
}

}  // namespace vd::platform::audio_convert
