#include "adapters/audio_codec/audio_codec.hpp"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace vd::adapters::audio_codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// libopus's lookahead with the audio application: 2.5 ms plus 4 ms of delay compensation.
constexpr std::uint64_t kLookahead24k = 156;

std::vector<std::int16_t> tone(std::size_t frames, std::uint16_t channels, std::uint32_t rate) {
  std::vector<std::int16_t> s(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double v = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1230 * t);
    for (std::uint16_t c = 0; c < channels; ++c) s[i * channels + c] = static_cast<std::int16_t>(v * 32767);
  }
  return s;
}

Bytes wav_of(const std::vector<std::int16_t>& samples, std::uint16_t channels = 1, std::uint32_t rate = 24000) {
  return write_wav_pcm16(channels, rate, samples).value();
}

std::vector<std::int16_t> samples_of(const Bytes& wav) {
  auto view = parse_wav(wav);
  EXPECT_TRUE(view.ok()) << (view.ok() ? "" : view.error().text);
  return read_wav_pcm16(*view).value();
}

std::uint64_t le(const Bytes& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

struct Page {
  std::uint8_t flags = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::vector<std::size_t> segments{};
  Bytes body{};
};

// Splits an Ogg stream into pages (framing only; no checksum check).
std::vector<Page> pages_of(const Bytes& ogg) {
  std::vector<Page> pages;
  std::size_t at = 0;
  while (at + 27 <= ogg.size()) {
    EXPECT_EQ(0, std::memcmp(ogg.data() + at, "OggS", 4));
    Page p;
    p.flags = ogg[at + 5];
    p.granule = le(ogg, at + 6, 8);
    p.serial = static_cast<std::uint32_t>(le(ogg, at + 14, 4));
    p.sequence = static_cast<std::uint32_t>(le(ogg, at + 18, 4));
    const std::size_t n = ogg[at + 26];
    std::size_t body = 0;
    for (std::size_t i = 0; i < n; ++i) {
      p.segments.push_back(ogg[at + 27 + i]);
      body += ogg[at + 27 + i];
    }
    p.body.assign(ogg.begin() + static_cast<std::ptrdiff_t>(at + 27 + n),
                  ogg.begin() + static_cast<std::ptrdiff_t>(at + 27 + n + body));
    at += 27 + n + body;
    pages.push_back(std::move(p));
  }
  EXPECT_EQ(at, ogg.size());
  return pages;
}

std::size_t packet_count(const std::vector<Page>& pages) {
  std::size_t n = 0;
  for (const Page& p : pages) {
    for (std::size_t s : p.segments) n += s < 255 ? 1 : 0;
  }
  return n;
}

// One packet of a hand-built stream.
struct Pkt {
  Bytes data;
  std::int64_t granule = 0;
  bool eos = false;
  int serial = 1;
};

Bytes opus_head(std::uint8_t channels = 1, std::uint16_t pre_skip = 312, std::uint32_t rate = 24000,
                std::uint8_t version = 1, std::uint16_t gain = 0, std::uint8_t mapping = 0) {
  Bytes h(19);
  std::memcpy(h.data(), "OpusHead", 8);
  h[8] = version;
  h[9] = channels;
  h[10] = pre_skip & 0xFF;
  h[11] = pre_skip >> 8;
  for (int i = 0; i < 4; ++i) h[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rate >> (8 * i));
  h[16] = gain & 0xFF;
  h[17] = gain >> 8;
  h[18] = mapping;
  return h;
}

Bytes opus_tags() {
  const std::string t = std::string("OpusTags") + std::string("\x04\0\0\0", 4) + "test" + std::string(4, '\0');
  return Bytes(t.begin(), t.end());
}

// Writes each packet on its own page with libogg (valid framing and checksums).
Bytes build_stream(const std::vector<Pkt>& packets) {
  std::map<int, ogg_stream_state> streams;
  Bytes out;
  long packetno = 0;
  for (const Pkt& p : packets) {
    auto [it, fresh] = streams.try_emplace(p.serial);
    if (fresh) ogg_stream_init(&it->second, p.serial);
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(p.data.data());
    op.bytes = static_cast<long>(p.data.size());
    op.b_o_s = fresh ? 1 : 0;
    op.e_o_s = p.eos ? 1 : 0;
    op.granulepos = p.granule;
    op.packetno = packetno++;
    ogg_stream_packetin(&it->second, &op);
    ogg_page page;
    while (ogg_stream_flush(&it->second, &page) != 0) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  }
  for (auto& [serial, s] : streams) ogg_stream_clear(&s);
  return out;
}

// The audio packets of a real encoding of `frames` frames of 24 kHz mono.
std::vector<Bytes> audio_packets(std::size_t frames) {
  const Bytes ogg = encode(wav_of(tone(frames, 1, 24000))).value();
  std::vector<Bytes> packets;
  Bytes current;
  const auto pages = pages_of(ogg);
  for (std::size_t pi = 2; pi < pages.size(); ++pi) {
    std::size_t at = 0;
    for (std::size_t s : pages[pi].segments) {
      current.insert(current.end(), pages[pi].body.begin() + static_cast<std::ptrdiff_t>(at),
                     pages[pi].body.begin() + static_cast<std::ptrdiff_t>(at + s));
      at += s;
      if (s < 255) packets.push_back(std::exchange(current, {}));
    }
  }
  return packets;
}

std::string error_text(const Result<Bytes, Error>& r) { return r.ok() ? "ok" : r.error().text(); }

const std::string kUnsupported = "Invalid or unsupported stored audio";

// ---------------------------------------------------------------------------------------
// WAV

TEST(Wav, WriterMakesCanonicalHeaderAndReaderReadsItBack) {
  for (std::size_t frames : {0u, 1u, 479u, 24007u}) {
    const auto in = tone(frames, 2, 16000);
    const Bytes wav = wav_of(in, 2, 16000);
    ASSERT_EQ(wav.size(), 44 + in.size() * 2);
    EXPECT_EQ(0, std::memcmp(wav.data(), "RIFF", 4));
    EXPECT_EQ(le(wav, 4, 4), 36 + in.size() * 2);
    EXPECT_EQ(0, std::memcmp(wav.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(le(wav, 16, 4), 16u);
    EXPECT_EQ(le(wav, 20, 2), 1u);
    EXPECT_EQ(le(wav, 22, 2), 2u);
    EXPECT_EQ(le(wav, 24, 4), 16000u);
    EXPECT_EQ(le(wav, 28, 4), 64000u);
    EXPECT_EQ(le(wav, 32, 2), 4u);
    EXPECT_EQ(le(wav, 34, 2), 16u);
    EXPECT_EQ(0, std::memcmp(wav.data() + 36, "data", 4));
    EXPECT_EQ(le(wav, 40, 4), in.size() * 2);
    EXPECT_EQ(samples_of(wav), in);
  }
}

Bytes riff(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [id, body] : chunks) {
    b.insert(b.end(), id.begin(), id.end());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
  }
  return b;
}

Bytes fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
          std::uint16_t block_align = 0) {
  if (block_align == 0) block_align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  Bytes f(16);
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, tag, 2);
  put(2, channels, 2);
  put(4, rate, 4);
  put(8, rate * block_align, 4);
  put(12, block_align, 2);
  put(14, bits, 2);
  return f;
}

TEST(Wav, ReaderSkipsOtherChunksAndReadsExtensiblePcm) {
  Bytes ext = fmt(0xFFFE, 1, 24000, 16);
  ext.resize(40);
  ext[16] = 22;
  ext[18] = 16;
  const std::uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  std::memcpy(ext.data() + 24, guid, 16);
  const Bytes wav = riff({{"LIST", Bytes(3, 7)}, {"fmt ", ext}, {"data", Bytes{1, 0, 0xFF, 0x7F}}});
  auto view = parse_wav(wav);
  ASSERT_TRUE(view.ok()) << view.error().text;
  EXPECT_EQ(view->format, (WavFormat{1, 24000, 16, WavSampleFormat::Int}));
  EXPECT_EQ(read_wav_pcm16(*view).value(), (std::vector<std::int16_t>{1, 32767}));
}

TEST(Wav, ReaderRefusesDamagedHeaders) {
  struct Case {
    const char* name;
    Bytes wav;
    std::string error;
  } cases[] = {
      {"not riff", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "no RIFF tag found"},
      {"short", Bytes{'R', 'I', 'F', 'F'}, "no RIFF tag found"},
      {"not wave", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "no WAVE tag found"},
      {"data first", riff({{"data", Bytes(4)}, {"fmt ", fmt(1, 1, 24000, 16)}}), "data chunk before fmt chunk"},
      {"no data", riff({{"fmt ", fmt(1, 1, 24000, 16)}}), "no data chunk found"},
      {"no fmt", riff({{"LIST", Bytes(4)}}), "no fmt chunk found"},
      {"short fmt", riff({{"fmt ", Bytes(14)}, {"data", Bytes(4)}}), "invalid fmt chunk size"},
      {"block align", riff({{"fmt ", fmt(1, 2, 24000, 16, 2)}, {"data", Bytes(4)}}), "invalid block align 2"},
      {"no channels", riff({{"fmt ", fmt(1, 0, 24000, 16, 2)}, {"data", Bytes(4)}}), "invalid channel count 0"},
      {"a-law", riff({{"fmt ", fmt(6, 1, 8000, 8)}, {"data", Bytes(4)}}), "unsupported format tag 6"},
  };
  for (const Case& c : cases) {
    auto view = parse_wav(c.wav);
    ASSERT_FALSE(view.ok()) << c.name;
    EXPECT_EQ(view.error().text, c.error) << c.name;
  }
  // A data chunk declared longer than the file parses, but its samples cannot be read.
  Bytes cut = riff({{"fmt ", fmt(1, 1, 24000, 16)}, {"data", Bytes(8)}});
  cut.resize(cut.size() - 2);
  auto view = parse_wav(cut);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->sample_count(), 4u);
  EXPECT_EQ(read_wav_pcm16(*view).error().text, "data chunk is truncated");
}

// ---------------------------------------------------------------------------------------
// Ogg Opus encoding

TEST(AudioCodec, OpusRoundTripKeepsExactSampleCount) {
  struct Case {
    std::size_t frames;
    std::uint16_t channels;
    std::uint32_t rate;
  } cases[] = {
      {1, 1, 24000},       {479, 1, 24000},    {480, 1, 24000},   {481, 1, 24000},
      {324, 1, 24000},     {24000 * 3 + 123, 1, 24000},           {24000 * 60, 1, 24000},
      {8000 + 17, 1, 8000}, {12000 + 5, 2, 12000}, {16000 * 2 + 1, 1, 16000}, {48000 + 959, 2, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " ch, " << c.rate << " Hz");
    const auto in = tone(c.frames, c.channels, c.rate);
    auto ogg = encode(wav_of(in, c.channels, c.rate));
    ASSERT_TRUE(ogg.ok()) << ogg.error().text();
    auto wav = decode(*ogg);
    ASSERT_TRUE(wav.ok()) << wav.error().text();
    auto view = parse_wav(*wav);
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(view->format, (WavFormat{c.channels, c.rate, 16, WavSampleFormat::Int}));
    const auto out = read_wav_pcm16(*view).value();
    ASSERT_EQ(out.size(), in.size());
    if (c.frames >= static_cast<std::size_t>(c.rate) / 5) {
      // The pre-skip lines the output up with the input: the lossy copy correlates at lag 0.
      double xy = 0, xx = 0, yy = 0;
      for (std::size_t i = c.rate / 50 * c.channels; i < in.size(); ++i) {
        xy += double(in[i]) * out[i];
        xx += double(in[i]) * in[i];
        yy += double(out[i]) * out[i];
      }
      EXPECT_GT(xy / std::sqrt(xx * yy), 0.9);
    }
  }
}

TEST(AudioCodec, StreamLayoutHeadersAndGranulePositions) {
  const std::size_t frames = 24000 + 100;  // not a whole number of 20 ms frames
  const Bytes ogg = encode(wav_of(tone(frames, 1, 24000))).value();
  const auto pages = pages_of(ogg);
  ASSERT_GE(pages.size(), 3u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].serial, 1u);
    EXPECT_EQ(pages[i].sequence, i);
  }
  // Page 0: the identification header alone, beginning of stream, granule 0.
  EXPECT_EQ(pages[0].flags, 0x02);
  EXPECT_EQ(pages[0].granule, 0u);
  EXPECT_EQ(pages[0].segments, std::vector<std::size_t>{19});
  const Bytes head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 312 & 0xFF, 312 >> 8, 0xC0, 0x5D, 0, 0, 0, 0, 0};
  EXPECT_EQ(pages[0].body, head);
  // Page 1: the comment header alone, granule 0.
  EXPECT_EQ(pages[1].flags, 0x00);
  EXPECT_EQ(pages[1].granule, 0u);
  std::string tags("OpusTags\x09\0\0\0", 12);
  tags += "Zozovezor";
  tags.append(4, '\0');
  EXPECT_EQ(pages[1].body, Bytes(tags.begin(), tags.end()));
  EXPECT_EQ(pages[1].segments, std::vector<std::size_t>{tags.size()});
  // Audio: one packet per 20 ms of input plus lookahead; each page's granule is its last
  // packet's; the last page ends the stream at (lookahead + frames) in 48 kHz units.
  const std::size_t packets = (kLookahead24k + frames + 479) / 480;
  EXPECT_EQ(packet_count(pages), 2 + packets);
  std::size_t seen = 0;
  for (std::size_t i = 2; i < pages.size(); ++i) {
    for (std::size_t s : pages[i].segments) seen += s < 255 ? 1 : 0;
    const bool last = i + 1 == pages.size();
    EXPECT_EQ(pages[i].flags & 0x04, last ? 0x04 : 0) << i;
    EXPECT_EQ(pages[i].granule, last ? (kLookahead24k + frames) * 2 : seen * 480 * 2) << i;
  }
  for (const auto& p : audio_packets(frames)) EXPECT_LE(p.size(), 4000u);
}

TEST(AudioCodec, OneFrameOfAudioIsExactlyThreePackets) {
  const Bytes ogg = encode(wav_of(tone(480 - kLookahead24k, 1, 24000))).value();
  const auto pages = pages_of(ogg);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(packet_count(pages), 3u);
  EXPECT_EQ(pages[2].flags, 0x04);
  EXPECT_EQ(pages[2].granule, 480u * 2);
  EXPECT_EQ(decode(ogg).value().size(), 44 + (480 - kLookahead24k) * 2);
}

TEST(AudioCodec, EncodeRefusesInputOutsideTheStoredFormats) {
  const Bytes pcm(960);
  struct Case {
    const char* name;
    Bytes wav;
    std::string error;
  } cases[] = {
      {"44100 Hz", riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm}}), kUnsupported},
      {"8-bit", riff({{"fmt ", fmt(1, 1, 24000, 8)}, {"data", pcm}}), kUnsupported},
      {"24-bit", riff({{"fmt ", fmt(1, 1, 24000, 24)}, {"data", pcm}}), kUnsupported},
      {"float", riff({{"fmt ", fmt(3, 1, 24000, 32)}, {"data", pcm}}), kUnsupported},
      {"3 channels", riff({{"fmt ", fmt(1, 3, 24000, 16)}, {"data", Bytes(966)}}), kUnsupported},
      {"empty", riff({{"fmt ", fmt(1, 1, 24000, 16)}, {"data", {}}}), kUnsupported},
      {"half a stereo frame", riff({{"fmt ", fmt(1, 2, 24000, 16)}, {"data", Bytes(6)}}), kUnsupported},
      {"not a WAV", Bytes{'O', 'g', 'g', 'S', 0}, "Audio WAV: no RIFF tag found"},
      {"damaged header", riff({{"fmt ", fmt(1, 1, 24000, 16, 4)}, {"data", pcm}}), "Audio WAV: invalid block align 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(encode(c.wav)), c.error) << c.name;
  // More than 57,600,000 samples, declared by the header alone.
  Bytes huge = riff({{"fmt ", fmt(1, 1, 24000, 16)}, {"data", {}}});
  const std::uint32_t declared = 57'600'001u * 2;
  for (int i = 0; i < 4; ++i) huge[huge.size() - 4 + static_cast<std::size_t>(i)] = (declared >> (8 * i)) & 0xFF;
  EXPECT_EQ(error_text(encode(huge)), kUnsupported);
  // Samples missing from the data chunk fail when they are read.
  Bytes cut = wav_of(tone(960, 1, 24000));
  cut.resize(cut.size() - 10);
  EXPECT_EQ(error_text(encode(cut)), "Audio WAV: data chunk is truncated");
}

TEST(AudioCodec, SamplesAtHandEncodeAsTheirWavDoes) {
  for (const std::uint16_t channels : {1, 2}) {
    const Bytes wav = wav_of(tone(4801, channels, 16000), channels, 16000);
    const std::span<const std::uint8_t> data(wav.data() + 44, wav.size() - 44);
    EXPECT_EQ(encode_pcm16(data, channels, 16000).value(), encode(wav).value()) << channels;
  }
  struct Case {
    const char* name;
    std::size_t bytes;
    std::uint16_t channels;
    std::uint32_t rate;
  } cases[] = {{"odd byte count", 961, 1, 24000},  {"44100 Hz", 960, 1, 44100}, {"3 channels", 966, 3, 24000},
               {"empty", 0, 1, 24000},             {"half a stereo frame", 6, 2, 24000}};
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(encode_pcm16(Bytes(c.bytes), c.channels, c.rate)), kUnsupported) << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// decoding

TEST(AudioCodec, DecodePassesAnythingButOggThroughUnchanged) {
  for (const Bytes& in : {wav_of(tone(100, 1, 24000)), Bytes{'O', 'g', 'g'}, Bytes{}, Bytes{'R', 'I', 'F', 'F', 1}}) {
    auto out = decode(in);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, in);
  }
}

TEST(AudioCodec, DecodeRefusesTruncatedAndDamagedStreams) {
  const Bytes ogg = encode(wav_of(tone(24000, 1, 24000))).value();
  const auto pages = pages_of(ogg);
  const std::size_t last_page = ogg.size() - (27 + pages.back().segments.size() + pages.back().body.size());
  // Cut at a page boundary before the end-of-stream page, inside it, or inside a header.
  for (std::size_t cut : {last_page, last_page + 10, ogg.size() - 1, std::size_t{30}, std::size_t{4}}) {
    EXPECT_EQ(error_text(decode(Bytes(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(cut)))), kUnsupported)
        << cut;
  }
  Bytes flipped = ogg;
  flipped[last_page + 40] ^= 0x55;
  EXPECT_EQ(error_text(decode(flipped)), "Audio container: page checksum mismatch");
  Bytes junk = ogg;
  junk.insert(junk.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(error_text(decode(junk)), "Audio container: invalid page capture pattern");
  Bytes version = ogg;
  version[4] = 1;
  EXPECT_EQ(error_text(decode(version)), "Audio container: unsupported page version 1");
  Bytes oversized(kMaxStoredFileBytes + 1);
  std::memcpy(oversized.data(), "OggS", 4);
  EXPECT_EQ(error_text(decode(oversized)), kUnsupported);
}

TEST(AudioCodec, DecodeChecksHeadersPacketsAndGranules) {
  const auto audio = audio_packets(480 * 3);  // 4 packets covering lookahead + 3 frames
  ASSERT_EQ(audio.size(), 4u);
  auto stream = [&](Bytes head, Bytes tags, std::int64_t final_granule, bool eos = true) {
    std::vector<Pkt> pk{{std::move(head)}, {std::move(tags)}};
    for (std::size_t i = 0; i < audio.size(); ++i) {
      const bool last = i + 1 == audio.size();
      pk.push_back({audio[i], last ? final_granule : static_cast<std::int64_t>((i + 1) * 960), last && eos});
    }
    return build_stream(pk);
  };
  const std::int64_t good = (kLookahead24k + 480 * 3) * 2;
  auto ok = decode(stream(opus_head(), opus_tags(), good));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->size(), 44u + 480 * 3 * 2);  // a foreign vendor string is fine

  struct Case {
    const char* name;
    Bytes ogg;
    std::string error;
  } cases[] = {
      {"version 2", stream(opus_head(1, 312, 24000, 2), opus_tags(), good), kUnsupported},
      {"gain", stream(opus_head(1, 312, 24000, 1, 256), opus_tags(), good), kUnsupported},
      {"mapping 1", stream(opus_head(1, 312, 24000, 1, 0, 1), opus_tags(), good), kUnsupported},
      {"44100 Hz", stream(opus_head(1, 312, 44100), opus_tags(), good), kUnsupported},
      {"pre-skip over 80 ms", stream(opus_head(1, 3842), opus_tags(), good), kUnsupported},
      {"odd pre-skip at 24 kHz", stream(opus_head(1, 311), opus_tags(), good), kUnsupported},
      {"3 channels", stream(opus_head(3), opus_tags(), good), kUnsupported},
      {"0 channels", stream(opus_head(0), opus_tags(), good), kUnsupported},
      {"long head", stream([] { auto h = opus_head(); h.push_back(0); return h; }(), opus_tags(), good),
       kUnsupported},
      {"no tags", stream(opus_head(), Bytes{'O', 'p', 'u', 's'}, good), kUnsupported},
      {"no end of stream", stream(opus_head(), opus_tags(), good, false), kUnsupported},
      {"granule below pre-skip", stream(opus_head(), opus_tags(), 310), kUnsupported},
      {"granule at pre-skip", stream(opus_head(), opus_tags(), 312), kUnsupported},
      {"odd granule", stream(opus_head(), opus_tags(), good - 1), kUnsupported},
      {"granule past the audio", stream(opus_head(), opus_tags(), 4 * 960 + 2), kUnsupported},
      {"head only", build_stream({{opus_head(), 0, true}}), kUnsupported},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(decode(c.ogg)), c.error) << c.name;

  const Bytes head = opus_head(), tags = opus_tags();
  // Packets after the end of the stream, of a second stream, too long, or not Opus.
  EXPECT_EQ(error_text(decode(build_stream({{head}, {tags}, {audio[0], 960, true}, {audio[1], 1920}}))),
            kUnsupported);
  EXPECT_EQ(error_text(decode(build_stream({{head}, {tags}, {opus_head(), 0, false, 2}, {audio[0], 960, true}}))),
            kUnsupported);
  ASSERT_TRUE(decode(build_stream({{head}, {tags}, {audio[0], 960, true}})).ok());
  EXPECT_EQ(error_text(decode(build_stream({{head}, {tags}, {Bytes(8001, 0x08), 960, true}}))), kUnsupported);
  EXPECT_EQ(error_text(decode(build_stream({{head}, {tags}, {Bytes{0x03, 0x00}, 960, true}}))),
            "Audio Opus: OPUS_INVALID_PACKET");
}

// ---------------------------------------------------------------------------------------
// reading stored files

TEST(AudioCodec, ReadDecodesStoredFilesWithinTheSizeBound) {
  test::TempDir dir;
  auto write = [&](const std::string& name, const Bytes& b) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                      static_cast<std::streamsize>(b.size()));
    return dir / name;
  };
  const auto in = tone(24000 + 7, 1, 24000);
  auto opus = read(write("a.opus", encode(wav_of(in)).value()));
  ASSERT_TRUE(opus.ok()) << opus.error().text();
  EXPECT_EQ(samples_of(*opus).size(), in.size());
  EXPECT_EQ(read(write("a.wav", wav_of(in))).value(), wav_of(in));
  EXPECT_EQ(read(write("empty", {})).value(), Bytes{});

  auto missing = read(dir / "missing.opus");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Error::Kind::Io);
  EXPECT_EQ(missing.error().os_code, ENOENT);
  EXPECT_EQ(missing.error().text(), "Audio storage: No such file or directory");
  EXPECT_EQ(read(dir.path()).error().text(), "Audio storage: Is a directory");

  // 64 MiB + 1 byte of WAV is refused without being decoded; exactly 64 MiB is read.
  const auto big = dir / "big.wav";
  write("big.wav", wav_of(in));
  std::filesystem::resize_file(big, kMaxStoredFileBytes + 1);
  EXPECT_EQ(error_text(read(big)), kUnsupported);
  std::filesystem::resize_file(big, kMaxStoredFileBytes);
  EXPECT_EQ(read(big).value().size(), kMaxStoredFileBytes);
}

}  // namespace
}  // namespace vd::adapters::audio_codec
