// The transcription concurrency gate: bounded pools, nested serial pools and preparation slots.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "application/usecase/transcription_concurrency.hpp"

namespace vd::usecase {
namespace {

using namespace std::chrono_literals;

// Starts an acquire on another thread; `done` turns true once it holds the permit.
struct PendingAcquire {
  std::atomic<bool> done{false};
  std::optional<TranscriptionPermit> permit;
  std::jthread thread;
  explicit PendingAcquire(const TranscriptionConcurrency& pool)
      : thread([this, pool] {
          permit.emplace(pool.acquire());
          done = true;
        }) {}
};

TEST(TranscriptionConcurrency, FourthAcquireWaitsUntilAPermitIsDropped) {
  auto pool = TranscriptionConcurrency::bounded(3);
  std::optional<TranscriptionPermit> a(pool.acquire());
  TranscriptionPermit b = pool.acquire();
  TranscriptionPermit c = pool.acquire();
  PendingAcquire fourth(pool);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fourth.done);
  a.reset();
  fourth.thread.join();
  EXPECT_TRUE(fourth.done);
}

TEST(TranscriptionConcurrency, SerialPoolInsideSharedPoolHoldsBothAndFreesBoth) {
  auto shared = TranscriptionConcurrency::bounded(3);
  auto serial = TranscriptionConcurrency::serial_within(shared);
  std::optional<TranscriptionPermit> first(serial.acquire());
  PendingAcquire second(serial);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second.done) << "the serial slot is held although the shared pool has room";

  // The first permit holds one shared slot: two more fit, a third must wait.
  TranscriptionPermit x = shared.acquire();
  first.reset();
  second.thread.join();  // the serial slot is free again; the shared pool now has x and second
  TranscriptionPermit y = shared.acquire();
  PendingAcquire blocked(shared);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(blocked.done);
  second.permit.reset();  // frees the serial slot and its shared slot
  blocked.thread.join();
  EXPECT_TRUE(blocked.done);
}

TEST(TranscriptionConcurrency, PreparationTakesOnlyAnOuterSlot) {
  auto plain = TranscriptionConcurrency::bounded(1);
  TranscriptionPermit held = plain.acquire();
  EXPECT_FALSE(plain.acquire_preparation().has_value());  // returns at once, no outer pool

  auto shared = TranscriptionConcurrency::bounded(2);
  auto serial = TranscriptionConcurrency::serial_within(shared);
  TranscriptionPermit running = serial.acquire();               // serial slot + one shared slot
  std::optional<TranscriptionPermit> prep = serial.acquire_preparation();  // the other shared slot
  ASSERT_TRUE(prep.has_value());
  PendingAcquire waiting(shared);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(waiting.done);
  prep.reset();
  waiting.thread.join();
  EXPECT_TRUE(waiting.done);
}

TEST(TranscriptionConcurrency, DurationToMillisRoundsDown) {
  EXPECT_EQ(duration_to_millis(domain::ExactDuration{1, 999'999'000}), 1999u);
  EXPECT_EQ(duration_to_millis(domain::ExactDuration::from_seconds(60)), 60000u);
}

}  // namespace
}  // namespace vd::usecase
