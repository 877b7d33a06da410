#pragma once
// What a set of processes plays, captured from the sound server as one mono stream.
//
// The tap follows every sink input (playback stream) whose "application.process.id" is one of
// the followed processes: one record stream per sink input, on its sink's monitor with the
// server's per-stream monitor, as 32-bit float mono at the tap's rate. A mixer thread sums
// them onto one continuous sample clock, zeros where nothing plays, a stream is corked or
// gone, and writes the result into a lock-free single-producer single-consumer byte ring that
// one reader empties. Streams come and go with the processes' sink inputs, and the followed
// processes can be changed, without restarting the tap. Each stream's samples are dated by
// their arrival and mixed at that place, so the mix runs a fixed delay behind the arrival of
// what it holds, however each stream fills.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vd::platform::audio {

// A byte ring with one writer and one reader. The writer stores a buffer whole or drops it
// whole (counting its bytes); the reader takes whole frames and learns, once, how many bytes
// were dropped since its previous read.
class TapRing {
 public:
  static constexpr std::size_t kCapacity = 4 * 1024 * 1024;

  explicit TapRing(std::size_t capacity = kCapacity);

  // Writer side. False when the buffer did not fit and was dropped.
  bool write(std::span<const std::uint8_t> bytes);
  // Reader side: at most `destination.size()` bytes, rounded down to whole `frame_bytes`.
  // `dropped` receives the dropped-byte count, which is reset, also when nothing is read.
  std::size_t read(std::span<std::uint8_t> destination, std::size_t frame_bytes, std::uint64_t& dropped);

  std::uint64_t written_total() const { return written_.load(std::memory_order_acquire); }
  // Bytes waiting for the reader.
  std::uint64_t readable() const {
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
  }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

struct TapFormat {
  double sample_rate = 0;
  std::uint32_t bits_per_channel = 32;
  bool is_float = true;
  std::uint32_t bytes_per_frame = 4;
};

class ProcessTap {
 public:
  // Connects to the sound server and starts following `pids`. The tap's rate is the default
  // sink's. Fails with a one-line text.
  static Result<std::unique_ptr<ProcessTap>, std::string> create(std::vector<std::int32_t> pids);
  ~ProcessTap();
  ProcessTap(const ProcessTap&) = delete;
  ProcessTap& operator=(const ProcessTap&) = delete;

  const TapFormat& format() const { return format_; }
  // Follows `pids` from now on; streams of processes no longer followed are closed.
  Result<void, std::string> update(std::vector<std::int32_t> pids);
  // Reader side of the ring (see TapRing::read).
  std::size_t read(std::span<std::uint8_t> destination, std::uint64_t& dropped);
  // Blocks the reader until the ring holds audio, `interrupt` is called, or `timeout` passes.
  // True when audio is waiting.
  bool wait_readable(std::chrono::milliseconds timeout);
  // Ends every present and future `wait_readable` at once: the reader is being stopped.
  void interrupt();
  // Mixer cycles that wrote audio, and bytes ever written into the ring.
  void progress(std::uint64_t& callbacks, std::uint64_t& written) const;
  // How far the mix runs behind the arrival of what it holds: room for fragments that arrive a
  // little late, so that each sample can be placed where its arrival dates it.
  static constexpr std::chrono::milliseconds kMixDelay{300};
  // How long before it enters the ring a sample arrived from the server: the mix's fixed delay.
  static constexpr std::chrono::nanoseconds delay() { return kMixDelay; }
  // Counts the server's changes to its clients, sinks and playback streams: when it has not
  // moved, the processes playing audio have not changed either.
  std::uint64_t changes() const;
  // Sink inputs followed now (for tests and diagnostics).
  std::size_t stream_count() const;

  struct Impl;

 private:
  explicit ProcessTap(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  TapFormat format_;
};

}  // namespace vd::platform::audio
