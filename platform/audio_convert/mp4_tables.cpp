// A bounded walk over the few MP4 boxes that lead to a track's sample tables.

#include "platform/audio_convert/mp4_tables.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vd::platform::audio_convert {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct Box {
  std::array<char, 4> type{};
  std::int64_t body = 0;  // offset of the content, after the header
  std::int64_t end = 0;   // offset just past the box
  bool is(const char* t) const { return std::memcmp(type.data(), t, 4) == 0; }
  std::string name() const { return std::string(type.data(), 4); }
};

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

Unexpected<BoxError> damaged(std::string what) { return vd::fail(BoxError{0, std::move(what)}); }

class Walker {
 public:
  Walker(int fd, std::int64_t size) : fd_(fd), size_(size) {}

  // Reads exactly `n` bytes at `at`, which the caller has checked lie inside the file.
  Result<void, BoxError> read(std::int64_t at, std::uint8_t* into, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::pread(fd_, into, n, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return vd::fail(BoxError{errno, {}});
      if (got == 0) return damaged("the file ended while it was read");
      into += got;
      at += got;
      n -= static_cast<std::size_t>(got);
    }
    return {};
  }

  // The box starting at `at` inside a container that ends at `limit`.
  Result<Box, BoxError> box_at(std::int64_t at, std::int64_t limit) {
    if (limit - at < 8) return damaged("a box header overruns its container");
    std::uint8_t head[16];
    VD_TRY(read(at, head, 8));
    Box b;
    std::memcpy(b.type.data(), head + 4, 4);
    std::uint64_t declared = be32(head);
    std::int64_t header = 8;
    if (declared == 1) {
      if (limit - at < 16) return damaged("box " + b.name() + " overruns its container");
      VD_TRY(read(at + 8, head + 8, 8));
      declared = be64(head + 8);
      header = 16;
    } else if (declared == 0) {
      declared = static_cast<std::uint64_t>(limit - at);  // to the end of its container
    }
    if (declared < static_cast<std::uint64_t>(header)) return damaged("box " + b.name() + " is shorter than its header");
    if (declared > static_cast<std::uint64_t>(limit - at)) return damaged("box " + b.name() + " overruns its container");
    b.body = at + header;
    b.end = at + static_cast<std::int64_t>(declared);
    return b;
  }

  // The first child of type `type` in [from, to), its siblings' sizes checked on the way.
  Result<std::optional<Box>, BoxError> find(std::int64_t from, std::int64_t to, const char* type) {
    for (std::int64_t at = from; at < to;) {
      auto b = box_at(at, to);
      if (!b.ok()) return vd::fail(std::move(b).error());
      if (b->is(type)) return std::optional<Box>(*b);
      at = b->end;
    }
    return std::optional<Box>();
  }

  // The track ID of a trak box's tkhd.
  Result<std::optional<std::uint32_t>, BoxError> track_id(const Box& trak) {
    auto tkhd = find(trak.body, trak.end, "tkhd");
    if (!tkhd.ok()) return vd::fail(std::move(tkhd).error());
    if (!*tkhd) return std::optional<std::uint32_t>();
    const Box& t = **tkhd;
    std::uint8_t version = 0;
    if (t.end - t.body < 1) return damaged("box tkhd is too short");
    VD_TRY(read(t.body, &version, 1));
    const std::int64_t id_at = t.body + (version == 1 ? 20 : 12);
    if (t.end - id_at < 4) return damaged("box tkhd is too short");
    std::uint8_t id[4];
    VD_TRY(read(id_at, id, 4));
    return std::optional<std::uint32_t>(be32(id));
  }

  // The samples a stts box times: the sum of its entries' sample counts.
  Result<std::uint64_t, BoxError> timed(const Box& stts) {
    std::uint8_t head[8];
    if (stts.end - stts.body < 8) return damaged("box stts is too short");
    VD_TRY(read(stts.body, head, 8));
    const std::uint64_t entries = be32(head + 4);
    const std::int64_t first = stts.body + 8;
    if (static_cast<std::uint64_t>(stts.end - first) / 8 < entries) return damaged("box stts is too short for its entries");
    std::vector<std::uint8_t> chunk;
    std::uint64_t sum = 0;
    for (std::uint64_t done = 0; done < entries;) {
      const std::uint64_t n = std::min<std::uint64_t>(entries - done, kChunkBytes / 8);
      chunk.resize(static_cast<std::size_t>(n) * 8);
      VD_TRY(read(first + static_cast<std::int64_t>(done) * 8, chunk.data(), chunk.size()));
      for (std::size_t i = 0; i < chunk.size(); i += 8) sum += be32(chunk.data() + i);
      done += n;
    }
    return sum;
  }

  // The samples a stsz or stz2 box holds: its sample count, with room for each sample's size.
  Result<std::uint64_t, BoxError> sized(const Box& table) {
    std::uint8_t head[12];
    if (table.end - table.body < 12) return damaged("box " + table.name() + " is too short");
    VD_TRY(read(table.body, head, 12));
    const std::uint64_t count = be32(head + 8);
    const auto room = static_cast<std::uint64_t>(table.end - table.body - 12);
    // stsz: one 32-bit size per sample follows unless all share one (a nonzero common size);
    // stz2: sizes of the width its field-size byte gives.
    const std::uint64_t bits = table.is("stsz") ? (be32(head + 4) == 0 ? 32 : 0) : head[7];
    if (table.is("stz2") && bits != 4 && bits != 8 && bits != 16) return damaged("box stz2 has a bad field size");
    if (count * bits > room * 8) return damaged("box " + table.name() + " is too short for its entries");
    return count;
  }

  Result<std::optional<SampleCounts>, BoxError> run(std::uint32_t wanted) {
    auto moov = find(0, size_, "moov");
    if (!moov.ok()) return vd::fail(std::move(moov).error());
    if (!*moov) return damaged("the file has no movie box");
    for (std::int64_t at = (*moov)->body; at < (*moov)->end;) {
      auto trak = box_at(at, (*moov)->end);
      if (!trak.ok()) return vd::fail(std::move(trak).error());
      at = trak->end;
      if (!trak->is("trak")) continue;
      auto id = track_id(*trak);
      if (!id.ok()) return vd::fail(std::move(id).error());
      if (*id != wanted) continue;
      std::optional<Box> inner = *trak;
      for (const char* type : {"mdia", "minf", "stbl"}) {
        auto next = find(inner->body, inner->end, type);
        if (!next.ok()) return vd::fail(std::move(next).error());
        if (!*next) return std::optional<SampleCounts>();
        inner = *next;
      }
      const Box stbl = *inner;
      auto stts = find(stbl.body, stbl.end, "stts");
      if (!stts.ok()) return vd::fail(std::move(stts).error());
      auto stsz = find(stbl.body, stbl.end, "stsz");
      if (!stsz.ok()) return vd::fail(std::move(stsz).error());
      if (!*stsz) {
        stsz = find(stbl.body, stbl.end, "stz2");
        if (!stsz.ok()) return vd::fail(std::move(stsz).error());
      }
      if (!*stts || !*stsz) return std::optional<SampleCounts>();
      auto t = timed(**stts);
      if (!t.ok()) return vd::fail(std::move(t).error());
      auto s = sized(**stsz);
      if (!s.ok()) return vd::fail(std::move(s).error());
      return std::optional<SampleCounts>(SampleCounts{*t, *s});
    }
    return std::optional<SampleCounts>();
  }

 private:
  int fd_;
  std::int64_t size_;
};

}  // namespace

Result<std::optional<SampleCounts>, BoxError> read_sample_counts(int fd, std::int64_t size, std::uint32_t track_id) {
  Walker walker(fd, size);
  return walker.run(track_id);
}

}  // namespace vd::platform::audio_convert
