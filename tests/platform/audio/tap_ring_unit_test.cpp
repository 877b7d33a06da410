// The tap's byte ring: whole buffers stored or dropped, whole frames read, the dropped count
// reported once, and wrap-around, checked against a plain copy of what was kept.
#include "platform/audio/process_tap.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace vd::platform::audio {
namespace {

TEST(TapRing, BurstWithoutReaderDropsWholeBuffersAndReportsThemOnce) {
  TapRing ring;
  const std::vector<std::uint8_t> piece(16384, 0x5A);
  std::uint64_t stored = 0;
  for (std::size_t written = 0; written < 6 * 1024 * 1024; written += piece.size()) {
    if (ring.write(piece)) stored += piece.size();
  }
  EXPECT_EQ(stored, TapRing::kCapacity);
  EXPECT_EQ(ring.written_total(), TapRing::kCapacity);

  std::vector<std::uint8_t> out(65536);
  std::uint64_t dropped = 0;
  EXPECT_EQ(ring.read(out, 4, dropped), out.size());
  EXPECT_EQ(dropped, 2u * 1024 * 1024);
  EXPECT_EQ(ring.read(out, 4, dropped), out.size());
  EXPECT_EQ(dropped, 0u);
}

TEST(TapRing, ReadsWholeFramesOnly) {
  TapRing ring(64);
  ASSERT_TRUE(ring.write(std::vector<std::uint8_t>(10, 1)));
  std::vector<std::uint8_t> small(3);
  std::uint64_t dropped = 7;
  EXPECT_EQ(ring.read(small, 4, dropped), 0u);  // a 3-byte destination holds no 4-byte frame
  EXPECT_EQ(dropped, 0u);
  std::vector<std::uint8_t> out(64);
  EXPECT_EQ(ring.read(out, 4, dropped), 8u);
  EXPECT_EQ(ring.read(std::span<std::uint8_t>(), 4, dropped), 0u);
  ASSERT_FALSE(ring.write(std::vector<std::uint8_t>(63, 1)));  // 2 bytes still in: no room
  ring.read(out, 2, dropped);
  EXPECT_EQ(dropped, 63u);
}

TEST(TapRing, ConcurrentWriterAndReaderKeepTheByteOrder) {
  TapRing ring(1000);  // not a multiple of the piece sizes, so the ring wraps everywhere
  std::vector<std::uint8_t> kept;
  std::vector<std::uint8_t> received;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::mt19937 rng(7);
    std::uint8_t next = 0;
    for (int i = 0; i < 20000; ++i) {
      std::vector<std::uint8_t> piece(1 + rng() % 300);
      for (auto& b : piece) b = next++;
      if (ring.write(piece)) {
        kept.insert(kept.end(), piece.begin(), piece.end());
      } else {
        next = static_cast<std::uint8_t>(next - piece.size());
      }
    }
    done = true;
  });
  std::vector<std::uint8_t> out(257);
  std::uint64_t dropped = 0;
  for (;;) {
    const bool finished = done.load();
    const std::size_t n = ring.read(out, 1, dropped);
    received.insert(received.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    if (finished && n == 0) break;
  }
  writer.join();
  EXPECT_EQ(received, kept);
}

}  // namespace
}  // namespace vd::platform::audio
