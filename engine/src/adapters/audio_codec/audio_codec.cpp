// Ogg Opus encoding and decoding of stored audio on libopus and libogg, and the bounded read
// of a stored file.

#include "adapters/audio_codec/audio_codec.hpp"

#include <fcntl.h>
#include <ogg/ogg.h>
#include <opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "common/byte_order.hpp"
#include "common/files.hpp"

namespace vd::adapters::audio_codec {
namespace {

constexpr std::int32_t kBitrate = 24000;
constexpr std::int32_t kComplexity = 10;
constexpr std::int32_t kLsbDepth = 16;
constexpr std::int32_t kMaxPacketBytes = 4000;
constexpr std::size_t kOpusHeadBytes = 19;

bool supported_rate(std::uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

const char* opus_code_name(int code) {
  switch (code) {
    case OPUS_BAD_ARG: return "OPUS_BAD_ARG";
    case OPUS_BUFFER_TOO_SMALL: return "OPUS_BUFFER_TOO_SMALL";
    case OPUS_INTERNAL_ERROR: return "OPUS_INTERNAL_ERROR";
    case OPUS_INVALID_PACKET: return "OPUS_INVALID_PACKET";
    case OPUS_UNIMPLEMENTED: return "OPUS_UNIMPLEMENTED";
    case OPUS_INVALID_STATE: return "OPUS_INVALID_STATE";
    case OPUS_ALLOC_FAIL: return "OPUS_ALLOC_FAIL";
    default: return nullptr;
  }
}

// libopus states live in caller-provided memory (opus_*_get_size / opus_*_init).
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using CBlock = std::unique_ptr<T, FreeDeleter>;

// The libogg stream state of one logical stream, cleared when it ends.
class OggStream {
 public:
  explicit OggStream(int serial) { ok_ = ogg_stream_init(&state_, serial) == 0; }
  ~OggStream() { ogg_stream_clear(&state_); }
  OggStream(const OggStream&) = delete;
  OggStream& operator=(const OggStream&) = delete;
  bool ok() const { return ok_; }
  ogg_stream_state* get() { return &state_; }

 private:
  ogg_stream_state state_{};
  bool ok_ = false;
};

void append_page(std::vector<std::uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

// ---------------------------------------------------------------------------------------
// Ogg page reader over an in-memory stream: strict framing (capture pattern, version, CRC),
// packets reassembled by libogg. Bytes that end in the middle of a page are taken as the end
// of the input (a truncated file then lacks its end-of-stream page).

class OggPacketReader {
 public:
  explicit OggPacketReader(std::span<const std::uint8_t> input) : input_(input) {}
  ~OggPacketReader() {
    if (stream_) ogg_stream_clear(&state_);
  }
  OggPacketReader(const OggPacketReader&) = delete;
  OggPacketReader& operator=(const OggPacketReader&) = delete;

  enum class Next { Packet, End };

  // The next packet of the stream into `packet` (valid until the next call).
  Result<Next, Error> next(ogg_packet& packet) {
    for (;;) {
      if (stream_) {
        const int got = ogg_stream_packetout(&state_, &packet);
        if (got == 1) return Next::Packet;
        if (got < 0) return fail(Error::ogg("missing or damaged page in the stream"));
      }
      auto page = next_page();
      if (!page) return fail(std::move(page).error());
      if (!*page) return Next::End;
      if (!stream_) {
        if (ogg_stream_init(&state_, ogg_page_serialno(&page_)) != 0) {
          return fail(Error::ogg("cannot set up the stream reader"));
        }
        stream_ = true;
        serial_ = ogg_page_serialno(&page_);
      } else if (ogg_page_serialno(&page_) != serial_) {
        return fail(Error::format());  // a second logical stream
      }
      if (ogg_stream_pagein(&state_, &page_) != 0) return fail(Error::ogg("page does not continue the stream"));
    }
  }

 private:
  // 0 when the bytes at `at` hold no complete page, else the page's length.
  std::size_t complete_page_length(std::size_t at) const {
    const std::size_t left = input_.size() - at;
    if (left < 27) return 0;
    const std::uint8_t* h = input_.data() + at;
    const std::size_t segments = h[26];
    if (left < 27 + segments) return 0;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += h[27 + i];
    if (left < 27 + segments + body) return 0;
    return 27 + segments + body;
  }

  // Reads the page at the cursor into page_; false at the end of the input.
  Result<bool, Error> next_page() {
    const std::size_t left = input_.size() - at_;
    if (left < 27) return false;
    const std::uint8_t* h = input_.data() + at_;
    if (std::memcmp(h, "OggS", 4) != 0) return fail(Error::ogg("invalid page capture pattern"));
    if (h[4] != 0) return fail(Error::ogg("unsupported page version " + std::to_string(h[4])));
    const std::size_t length = complete_page_length(at_);
    if (length == 0) return false;
    const std::size_t header_len = 27 + std::size_t{h[26]};
    // Check the CRC: libogg computes it into a copy of the header with the field zeroed.
    std::memcpy(header_copy_, h, header_len);
    ogg_page check{header_copy_, static_cast<long>(header_len), const_cast<unsigned char*>(h + header_len),
                   static_cast<long>(length - header_len)};
    ogg_page_checksum_set(&check);
    if (std::memcmp(header_copy_ + 22, h + 22, 4) != 0) return fail(Error::ogg("page checksum mismatch"));
    page_ = check;
    at_ += length;
    return true;
  }

  std::span<const std::uint8_t> input_;
  std::size_t at_ = 0;
  unsigned char header_copy_[27 + 255]{};
  ogg_page page_{};
  ogg_stream_state state_{};
  bool stream_ = false;
  int serial_ = 0;
};

std::string_view packet_bytes(const ogg_packet& p) {
  return {reinterpret_cast<const char*>(p.packet), static_cast<std::size_t>(p.bytes)};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Error

std::string Error::text() const {
  switch (kind) {
    case Kind::Io: return "Audio storage: " + detail;
    case Kind::Wav: return "Audio WAV: " + detail;
    case Kind::Opus: return "Audio Opus: " + detail;
    case Kind::Ogg: return "Audio container: " + detail;
    case Kind::Format: break;
  }
  return "Invalid or unsupported stored audio";
}

Error Error::io(int code) { return Error{Kind::Io, std::generic_category().message(code), code}; }
Error Error::wav(std::string detail) { return Error{Kind::Wav, std::move(detail), 0}; }
Error Error::opus(int opus_code) {
  const char* name = opus_code_name(opus_code);
  return Error{Kind::Opus, name ? std::string(name) : "libopus error " + std::to_string(opus_code), 0};
}
Error Error::ogg(std::string detail) { return Error{Kind::Ogg, std::move(detail), 0}; }
Error Error::format() { return Error{Kind::Format, {}, 0}; }

// ---------------------------------------------------------------------------------------
// encode

namespace {

bool encodable(std::uint16_t channels, std::uint32_t sample_rate, std::uint64_t samples) {
  return (channels == 1 || channels == 2) && supported_rate(sample_rate) && samples > 0 && samples <= kMaxSamples &&
         samples % channels == 0;
}

}  // namespace

Result<std::vector<std::uint8_t>, Error> encode(std::span<const std::uint8_t> wav) {
  auto parsed = parse_wav(wav);
  if (!parsed) return fail(Error::wav(std::move(parsed).error().text));
  const WavView& view = *parsed;
  const WavFormat& f = view.format;
  const std::uint64_t samples = view.sample_count();
  if (f.sample_format != WavSampleFormat::Int || f.bits_per_sample != 16 ||
      !encodable(f.channels, f.sample_rate, samples)) {
    return fail(Error::format());
  }
  if (view.data.size() < samples * 2) return fail(Error::wav("data chunk is truncated"));
  return encode_pcm16(view.data.first(static_cast<std::size_t>(samples * 2)), f.channels, f.sample_rate);
}

Result<std::vector<std::uint8_t>, Error> encode_pcm16(std::span<const std::uint8_t> pcm_bytes,
                                                      std::uint16_t channel_count, std::uint32_t sample_rate) {
  const std::uint64_t samples = pcm_bytes.size() / 2;
  if (pcm_bytes.size() % 2 != 0 || !encodable(channel_count, sample_rate, samples)) return fail(Error::format());
  const int channels = channel_count;
  const auto rate = static_cast<opus_int32>(sample_rate);

  CBlock<OpusEncoder> encoder(static_cast<OpusEncoder*>(std::malloc(static_cast<std::size_t>(
      opus_encoder_get_size(channels)))));
  if (!encoder) return fail(Error::opus(OPUS_ALLOC_FAIL));
  if (int rc = opus_encoder_init(encoder.get(), rate, channels, OPUS_APPLICATION_AUDIO); rc != OPUS_OK) {
    return fail(Error::opus(rc));
  }
  opus_int32 lookahead = 0;
  for (int rc : {opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kBitrate)),
                 opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(1)),
                 opus_encoder_ctl(encoder.get(), OPUS_SET_VBR_CONSTRAINT(0)),
                 opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(kComplexity)),
                 opus_encoder_ctl(encoder.get(), OPUS_SET_LSB_DEPTH(kLsbDepth)),
                 opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead))}) {
    if (rc != OPUS_OK) return fail(Error::opus(rc));
  }
  const std::uint64_t w = 48000 / sample_rate;
  const std::uint64_t pre_skip = static_cast<std::uint64_t>(lookahead) * w;
  if (lookahead < 0 || pre_skip > 65535) return fail(Error::format());

  // The samples as stored: 16-bit little-endian, interleaved.
  const std::uint8_t* pcm = pcm_bytes.data();

  OggStream stream(static_cast<int>(kOggSerial));
  if (!stream.ok()) return fail(Error::ogg("cannot set up the stream writer"));
  std::vector<std::uint8_t> out;
  // About 3 KB per second at 24 kbit/s, plus page overhead.
  out.reserve(static_cast<std::size_t>(512 + samples / channels * 4000 / sample_rate));
  ogg_page page;

  std::uint8_t head[kOpusHeadBytes];
  std::memcpy(head, "OpusHead", 8);
  head[8] = 1;
  head[9] = static_cast<std::uint8_t>(channels);
  put16(head + 10, static_cast<std::uint16_t>(pre_skip));
  put32(head + 12, sample_rate);
  put16(head + 16, 0);
  head[18] = 0;
  const std::size_t vendor_len = std::strlen(kVendor);
  std::vector<std::uint8_t> tags(8 + 4 + vendor_len + 4);
  std::memcpy(tags.data(), "OpusTags", 8);
  put32(tags.data() + 8, static_cast<std::uint32_t>(vendor_len));
  std::memcpy(tags.data() + 12, kVendor, vendor_len);
  put32(tags.data() + 12 + vendor_len, 0);

  ogg_packet packet{};
  packet.packet = head;
  packet.bytes = kOpusHeadBytes;
  packet.b_o_s = 1;
  packet.granulepos = 0;
  packet.packetno = 0;
  if (ogg_stream_packetin(stream.get(), &packet) != 0) return fail(Error::ogg("cannot write the header packet"));
  while (ogg_stream_flush(stream.get(), &page) != 0) append_page(out, page);
  packet = ogg_packet{};
  packet.packet = tags.data();
  packet.bytes = static_cast<long>(tags.size());
  packet.granulepos = 0;
  packet.packetno = 1;
  if (ogg_stream_packetin(stream.get(), &packet) != 0) return fail(Error::ogg("cannot write the comment packet"));
  while (ogg_stream_flush(stream.get(), &page) != 0) append_page(out, page);

  const std::uint64_t frame_size = sample_rate / 50;
  const std::uint64_t frames = samples / channels;
  const std::uint64_t total = static_cast<std::uint64_t>(lookahead) + frames;
  const std::uint64_t packets = (total + frame_size - 1) / frame_size;
  const std::size_t frame_samples = static_cast<std::size_t>(frame_size) * channels;
  std::vector<opus_int16> buffer(frame_samples);
  unsigned char encoded[kMaxPacketBytes];
  std::uint64_t consumed = 0;  // input samples over all channels
  for (std::uint64_t i = 1; i <= packets; ++i) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(frame_samples, samples - consumed));
    if (take < frame_samples) std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(take), buffer.end(), 0);
    if constexpr (std::endian::native == std::endian::little) {
      if (take > 0) std::memcpy(buffer.data(), pcm + consumed * 2, take * 2);
    } else {
      for (std::size_t k = 0; k < take; ++k) buffer[k] = static_cast<opus_int16>(le16(pcm + (consumed + k) * 2));
    }
    consumed += take;
    const opus_int32 n = opus_encode(encoder.get(), buffer.data(), static_cast<int>(frame_size), encoded,
                                     kMaxPacketBytes);
    if (n < 0) return fail(Error::opus(n));
    packet = ogg_packet{};
    packet.packet = encoded;
    packet.bytes = n;
    packet.e_o_s = i == packets ? 1 : 0;
    packet.granulepos = static_cast<ogg_int64_t>(i == packets ? total * w : i * frame_size * w);
    packet.packetno = static_cast<ogg_int64_t>(i + 1);
    if (ogg_stream_packetin(stream.get(), &packet) != 0) return fail(Error::ogg("cannot write an audio packet"));
    while (ogg_stream_pageout(stream.get(), &page) != 0) append_page(out, page);
  }
  while (ogg_stream_flush(stream.get(), &page) != 0) append_page(out, page);
  return out;
}

// ---------------------------------------------------------------------------------------
// decode

namespace {

struct OpusHeaders {
  int channels = 0;
  std::uint32_t pre_skip = 0;  // at 48 kHz
  std::uint32_t rate = 0;
  std::uint32_t w = 0;         // 48 kHz samples per sample at `rate`
};

// Reads and checks the identification and comment headers that open every stream we accept
// (the reader already refuses a second serial).
Result<OpusHeaders, Error> read_opus_headers(OggPacketReader& reader, ogg_packet& packet) {
  auto got = reader.next(packet);
  if (!got) return fail(std::move(got).error());
  if (*got == OggPacketReader::Next::End) return fail(Error::format());
  if (packet.bytes != static_cast<long>(kOpusHeadBytes) || packet_bytes(packet).substr(0, 8) != "OpusHead" ||
      !packet.b_o_s) {
    return fail(Error::format());
  }
  const std::uint8_t* head = packet.packet;
  const int channels = head[9];
  const std::uint32_t pre_skip = le16(head + 10);
  const std::uint32_t rate = le32(head + 12);
  if (head[8] != 1 || le16(head + 16) != 0 || head[18] != 0 || !supported_rate(rate)) return fail(Error::format());
  const std::uint32_t w = 48000 / rate;
  if (pre_skip > kMaxPreSkip || pre_skip % w != 0) return fail(Error::format());

  got = reader.next(packet);
  if (!got) return fail(std::move(got).error());
  if (*got == OggPacketReader::Next::End) return fail(Error::format());
  if (packet.bytes < 8 || packet_bytes(packet).substr(0, 8) != "OpusTags" || packet.e_o_s) {
    return fail(Error::format());
  }
  if (channels != 1 && channels != 2) return fail(Error::format());
  return OpusHeaders{channels, pre_skip, rate, w};
}

Result<CBlock<OpusDecoder>, Error> make_decoder(std::uint32_t rate, int channels) {
  CBlock<OpusDecoder> decoder(static_cast<OpusDecoder*>(std::malloc(static_cast<std::size_t>(
      opus_decoder_get_size(channels)))));
  if (!decoder) return fail(Error::opus(OPUS_ALLOC_FAIL));
  if (int rc = opus_decoder_init(decoder.get(), static_cast<opus_int32>(rate), channels); rc != OPUS_OK) {
    return fail(Error::opus(rc));
  }
  return decoder;
}

}  // namespace

Result<std::vector<std::uint8_t>, Error> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "OggS", 4) != 0) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  if (bytes.size() > kMaxStoredFileBytes) return fail(Error::format());

  OggPacketReader reader(bytes);
  ogg_packet packet{};
  auto header = read_opus_headers(reader, packet);
  if (!header) return fail(std::move(header).error());
  const auto [channels, pre_skip, rate, w] = *header;

  auto decoder = make_decoder(rate, channels);
  if (!decoder) return fail(std::move(decoder).error());
  const int scratch_frames = static_cast<int>(rate * 120 / 1000);
  std::vector<opus_int16> samples;
  // A stream of 20 ms packets: about 50 packets per second of audio.
  samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kMaxSamples, bytes.size() / 60 * rate / 50 *
                                                                                    static_cast<std::uint64_t>(channels))));
  bool end_of_stream = false;
  std::uint64_t granule = 0;
  for (;;) {
    auto got = reader.next(packet);
    if (!got) return fail(std::move(got).error());
    if (*got == OggPacketReader::Next::End) break;
    if (end_of_stream) return fail(Error::format());
    if (packet.bytes > static_cast<long>(kMaxOggPacketBytes)) return fail(Error::format());
    const std::size_t before = samples.size();
    samples.resize(before + static_cast<std::size_t>(scratch_frames) * channels);
    const int n = opus_decode(decoder->get(), packet.bytes > 0 ? packet.packet : nullptr,
                              static_cast<opus_int32>(packet.bytes), samples.data() + before, scratch_frames, 0);
    if (n < 0) return fail(Error::opus(n));
    const std::size_t after = before + static_cast<std::size_t>(n) * channels;
    samples.resize(after);
    if (after > kMaxSamples) return fail(Error::format());
    if (packet.e_o_s) {
      end_of_stream = true;
      granule = static_cast<std::uint64_t>(packet.granulepos);
    }
  }
  if (!end_of_stream) return fail(Error::format());
  const std::uint64_t decoded_frames = samples.size() / static_cast<std::size_t>(channels);
  if (granule < pre_skip || granule % w != 0 || pre_skip / w >= granule / w || decoded_frames < granule / w) {
    return fail(Error::format());
  }
  const std::size_t first = static_cast<std::size_t>(pre_skip / w) * channels;
  const std::size_t last = static_cast<std::size_t>(granule / w) * channels;
  auto wav = write_wav_pcm16(static_cast<std::uint16_t>(channels), rate,
                             std::span<const std::int16_t>(samples.data() + first, last - first));
  if (!wav) return fail(Error::wav(std::move(wav).error().text));
  return std::move(wav).value();
}

// ---------------------------------------------------------------------------------------
// decode_opus_stream

namespace {

// The granule position of the last complete page, found by walking the page headers; empty
// when the bytes do not hold a well-formed page sequence.
std::optional<std::int64_t> last_page_granule(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  std::optional<std::int64_t> granule;
  while (bytes.size() - at >= 27) {
    const std::uint8_t* h = bytes.data() + at;
    if (std::memcmp(h, "OggS", 4) != 0) return std::nullopt;
    const std::size_t segments = h[26];
    if (bytes.size() - at < 27 + segments) return std::nullopt;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += h[27 + i];
    if (bytes.size() - at < 27 + segments + body) return std::nullopt;
    std::int64_t g = 0;
    for (int i = 7; i >= 0; --i) g = (g << 8) | h[6 + i];
    granule = g;
    at += 27 + segments + body;
  }
  return granule;
}

}  // namespace

Result<WavFormat, Error> decode_opus_stream(std::span<const std::uint8_t> bytes,
                                            const std::function<bool(const WavFormat&)>& accept,
                                            const std::function<void(std::span<const std::int16_t>)>& sink) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "OggS", 4) != 0) return fail(Error::format());
  if (bytes.size() > kMaxStoredFileBytes) return fail(Error::format());

  OggPacketReader reader(bytes);
  ogg_packet packet{};
  auto header = read_opus_headers(reader, packet);
  if (!header) return fail(std::move(header).error());
  const auto [channels, pre_skip, rate, w] = *header;
  const WavFormat format{static_cast<std::uint16_t>(channels), rate, 16, WavSampleFormat::Int};
  if (!accept(format)) return format;

  // The stream ends at the last page's granule: frames past it are the encoder's padding.
  const auto final_granule = last_page_granule(bytes);
  if (!final_granule || *final_granule < 0 || static_cast<std::uint64_t>(*final_granule) % w != 0 ||
      pre_skip / w >= static_cast<std::uint64_t>(*final_granule) / w) {
    return fail(Error::format());
  }
  const std::uint64_t first = pre_skip / w;
  const std::uint64_t last = static_cast<std::uint64_t>(*final_granule) / w;

  auto decoder = make_decoder(rate, channels);
  if (!decoder) return fail(std::move(decoder).error());
  const int scratch_frames = static_cast<int>(rate * 120 / 1000);
  std::vector<opus_int16> scratch(static_cast<std::size_t>(scratch_frames) * channels);
  bool end_of_stream = false;
  std::uint64_t granule = 0;
  std::uint64_t decoded = 0;  // frames
  for (;;) {
    auto got = reader.next(packet);
    if (!got) return fail(std::move(got).error());
    if (*got == OggPacketReader::Next::End) break;
    if (end_of_stream) return fail(Error::format());
    if (packet.bytes > static_cast<long>(kMaxOggPacketBytes)) return fail(Error::format());
    const int n = opus_decode(decoder->get(), packet.bytes > 0 ? packet.packet : nullptr,
                              static_cast<opus_int32>(packet.bytes), scratch.data(), scratch_frames, 0);
    if (n < 0) return fail(Error::opus(n));
    const std::uint64_t from = std::max(decoded, first);
    const std::uint64_t to = std::min(decoded + static_cast<std::uint64_t>(n), last);
    if (from < to) {
      sink(std::span<const std::int16_t>(scratch.data() + (from - decoded) * channels, (to - from) * channels));
    }
    decoded += static_cast<std::uint64_t>(n);
    if (decoded * channels > kMaxSamples) return fail(Error::format());
    if (packet.e_o_s) {
      end_of_stream = true;
      granule = static_cast<std::uint64_t>(packet.granulepos);
    }
  }
  // The end-of-stream packet closes the last page, so its granule is the one used above.
  if (!end_of_stream || static_cast<std::int64_t>(granule) != *final_granule || decoded < last) {
    return fail(Error::format());
  }
  return format;
}

// ---------------------------------------------------------------------------------------
// read

Result<std::vector<std::uint8_t>, Error> read_stored_bytes(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::io(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::io(errno));
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxStoredFileBytes) {
    return fail(Error::format());
  }
  std::vector<std::uint8_t> bytes;
  const std::size_t limit = static_cast<std::size_t>(kMaxStoredFileBytes) + 1;
  bytes.resize(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{64} * 1024);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(std::min(limit, bytes.size() * 2));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::io(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kMaxStoredFileBytes) return fail(Error::format());
  bytes.resize(used);
  return bytes;
}

Result<std::vector<std::uint8_t>, Error> read(const std::filesystem::path& path) {
  auto bytes = read_stored_bytes(path);
  if (!bytes) return fail(std::move(bytes).error());
  return decode(*bytes);
}

}  // namespace vd::adapters::audio_codec
