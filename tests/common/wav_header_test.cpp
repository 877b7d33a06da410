#include "common/wav_header.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vd::wav {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A RIFF/WAVE file of the given chunks, each padded to an even length unless `pad` is false.
Bytes riff(const std::vector<std::pair<std::string, Bytes>>& chunks, bool pad = true) {
  Bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [id, body] : chunks) {
    b.insert(b.end(), id.begin(), id.end());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2) b.push_back(0);
  }
  return b;
}

// A 16-byte "fmt " body; block align one frame unless given.
Bytes fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, int block_align = -1) {
  Bytes f(16);
  const auto align = static_cast<std::uint16_t>(block_align >= 0 ? block_align : channels * ((bits + 7) / 8));
  put16(f.data(), tag);
  put16(f.data() + 2, channels);
  put32(f.data() + 4, rate);
  put32(f.data() + 8, rate * align);
  put16(f.data() + 12, align);
  put16(f.data() + 14, bits);
  return f;
}

// A 40-byte extensible "fmt " body whose sub-format GUID starts with `sub_tag`.
Bytes extensible(std::uint16_t sub_tag, std::uint16_t bits, bool standard_guid = true) {
  Bytes f = fmt(kFormatExtensible, 2, 48000, bits);
  f.resize(40);
  put16(f.data() + 16, 22);
  put16(f.data() + 18, bits);
  const std::uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  put16(f.data() + 24, sub_tag);
  std::memcpy(f.data() + 26, tail, sizeof tail);
  if (!standard_guid) f[39] ^= 1;
  return f;
}

TEST(WavHeader, Pcm16HeaderIsTheCanonicalLayout) {
  const Bytes expected{'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                       16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0,
                       4, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0};
  const auto h = pcm16_header(2, 48000, 8);
  EXPECT_EQ(Bytes(h.begin(), h.end()), expected);
}

TEST(WavHeader, WrittenHeadersReadBack) {
  for (const Format& f : {Format{kFormatPcm, 1, 24000, 16}, Format{kFormatPcm, 2, 44100, 16},
                          Format{kFormatPcm, 6, 96000, 24}, Format{kFormatFloat, 1, 16000, 32},
                          Format{kFormatPcm, 1, 8000, 8}}) {
    Bytes file(kHeaderBytes + 6, 0x55);
    write_header(file.data(), f, 6);
    auto parsed = parse_header(file);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(parsed->format, f);
    EXPECT_EQ(parsed->data_offset, kHeaderBytes);
    EXPECT_EQ(parsed->data_bytes, 6u);
    EXPECT_EQ(le32(file.data() + 28), f.sample_rate * f.frame_bytes()) << "byte rate";
  }
}

TEST(WavHeader, ReaderFindsChunksPastOthersAndPadding) {
  const Bytes file = riff({{"LIST", Bytes(3, 7)}, {"fmt ", fmt(1, 1, 24000, 16)}, {"junk", Bytes(1, 9)},
                           {"data", Bytes{1, 0, 2, 0}}});
  auto parsed = parse_header(file);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ(parsed->data_offset, file.size() - 4);
  EXPECT_EQ(parsed->data_bytes, 4u);

  // An extensible chunk with a standard sub-format reads as that sub-format; a later "fmt " wins.
  auto ext = parse_header(riff({{"fmt ", fmt(1, 1, 8000, 16)}, {"fmt ", extensible(kFormatFloat, 32)},
                                {"data", Bytes(8)}}));
  ASSERT_TRUE(ext.ok()) << ext.error().text;
  EXPECT_EQ(ext->format, (Format{kFormatFloat, 2, 48000, 32}));

  // A data chunk declared longer than the bytes at hand still parses: the file was cut short.
  Bytes cut = riff({{"fmt ", fmt(1, 1, 24000, 16)}, {"data", Bytes(8)}});
  cut.resize(cut.size() - 6);
  auto short_data = parse_header(cut);
  ASSERT_TRUE(short_data.ok()) << short_data.error().text;
  EXPECT_EQ(short_data->data_bytes, 8u);
}

TEST(WavHeader, ReaderRefusesShortOddAndNonPcmFiles) {
  Bytes truncated_fmt = riff({{"fmt ", fmt(1, 1, 24000, 16)}});
  truncated_fmt.resize(truncated_fmt.size() - 4);
  Bytes past_end = riff({{"fmt ", fmt(1, 1, 24000, 16)}, {"LIST", Bytes(2)}});
  past_end[past_end.size() - 6] = 100;  // the LIST chunk claims more than the file holds
  const struct {
    const char* name;
    Bytes file;
    std::string error;
  } cases[] = {
      {"empty", Bytes{}, "no RIFF tag found"},
      {"eleven bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, "no RIFF tag found"},
      {"big-endian", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "no RIFF tag found"},
      {"not wave", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "no WAVE tag found"},
      {"header only", riff({}), "no fmt chunk found"},
      {"data without fmt", riff({{"LIST", Bytes(4)}, {"data", Bytes(4)}}), "data chunk before fmt chunk"},
      {"no data", riff({{"fmt ", fmt(1, 1, 24000, 16)}}), "no data chunk found"},
      {"odd chunk without pad", riff({{"LIST", Bytes(3)}, {"fmt ", fmt(1, 1, 24000, 16)}}, false),
       "no fmt chunk found"},
      {"chunk past the end", past_end, "no data chunk found"},
      {"short fmt", riff({{"fmt ", Bytes(14)}, {"data", Bytes(4)}}), "invalid fmt chunk size"},
      {"truncated fmt", truncated_fmt, "fmt chunk is truncated"},
      {"adpcm", riff({{"fmt ", fmt(2, 1, 8000, 4)}, {"data", Bytes(4)}}), "unsupported format tag 2"},
      {"short extensible", riff({{"fmt ", fmt(kFormatExtensible, 1, 8000, 16)}, {"data", Bytes(4)}}),
       "invalid extensible fmt chunk size"},
      {"odd sub-format", riff({{"fmt ", extensible(kFormatPcm, 16, false)}, {"data", Bytes(4)}}),
       "unsupported extensible sub-format"},
      {"extensible a-law", riff({{"fmt ", extensible(6, 8)}, {"data", Bytes(4)}}), "unsupported format tag 6"},
      {"no channels", riff({{"fmt ", fmt(1, 0, 8000, 16, 2)}, {"data", Bytes(4)}}), "invalid channel count 0"},
      {"no bits", riff({{"fmt ", fmt(1, 1, 8000, 0, 2)}, {"data", Bytes(4)}}), "invalid bits per sample 0"},
      {"65 bits", riff({{"fmt ", fmt(1, 1, 8000, 65, 9)}, {"data", Bytes(4)}}), "invalid bits per sample 65"},
      {"block align", riff({{"fmt ", fmt(1, 2, 8000, 16, 2)}, {"data", Bytes(4)}}), "invalid block align 2"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_header(c.file);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().text, c.error) << c.name;
  }
}

// A reader that streams a file walks the same pieces parse_header does.
TEST(WavHeader, PiecesForStreamingReaders) {
  const auto h = pcm16_header(1, 16000, 3);
  EXPECT_TRUE(check_riff(std::span(h).first(12)).ok());
  EXPECT_EQ(check_riff(std::span(h).first(11)).error().text, "no RIFF tag found");
  const ChunkHeader fmt_chunk = chunk_header(h.data() + 12);
  EXPECT_TRUE(fmt_chunk.is("fmt "));
  EXPECT_EQ(fmt_chunk.size, 16u);
  EXPECT_EQ(parse_fmt(std::span(h).subspan(20, 16)).value(), (Format{kFormatPcm, 1, 16000, 16}));
  const ChunkHeader data = chunk_header(h.data() + 36);
  EXPECT_TRUE(data.is("data"));
  EXPECT_EQ(data.padded_size(), 4u);
}

}  // namespace
}  // namespace vd::wav
