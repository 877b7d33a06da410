#pragma once
// The transcription concurrency gate: a pool of permits that bounds how many captures are
// transcribed at once. A serial pool may sit inside a shared one so that a source transcribes
// one capture at a time while still counting against the shared limit.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "domain/capture.hpp"

namespace vd::usecase {

class TranscriptionConcurrency;

struct TranscriptionConcurrencyInner {
  std::size_t limit = 1;
  std::shared_ptr<TranscriptionConcurrencyInner> outer;
  std::mutex mutex;
  std::condition_variable available;
  std::size_t in_use = 0;
};

// One held slot of a pool (and, for a nested pool, of its outer pool). Released when dropped.
class TranscriptionPermit {
 public:
  TranscriptionPermit(TranscriptionPermit&&) noexcept = default;
  TranscriptionPermit& operator=(TranscriptionPermit&& other) noexcept;
  TranscriptionPermit(const TranscriptionPermit&) = delete;
  TranscriptionPermit& operator=(const TranscriptionPermit&) = delete;
  ~TranscriptionPermit();

 private:
  friend class TranscriptionConcurrency;
  explicit TranscriptionPermit(std::shared_ptr<TranscriptionConcurrencyInner> pool) : pool_(std::move(pool)) {}
  void release();

  std::shared_ptr<TranscriptionConcurrencyInner> pool_;
  std::unique_ptr<TranscriptionPermit> outer_;
};

// A shared handle to a pool; copies refer to the same pool.
class TranscriptionConcurrency {
 public:
  static TranscriptionConcurrency bounded(std::size_t limit);  // a limit of 0 is taken as 1
  static TranscriptionConcurrency serial_within(const TranscriptionConcurrency& outer);

  std::size_t limit() const { return inner_->limit; }
  // Blocks until a slot is free: this pool's slot first, then the outer pool's.
  TranscriptionPermit acquire() const;
  // A slot of the outer pool only; none, without waiting, for a pool without an outer pool.
  std::optional<TranscriptionPermit> acquire_preparation() const;

 private:
  explicit TranscriptionConcurrency(std::shared_ptr<TranscriptionConcurrencyInner> inner)
      : inner_(std::move(inner)) {}
  static TranscriptionPermit acquire_from(const std::shared_ptr<TranscriptionConcurrencyInner>& pool);

  std::shared_ptr<TranscriptionConcurrencyInner> inner_;
};

// Whole milliseconds, rounded down.
inline std::uint64_t duration_to_millis(domain::ExactDuration d) { return d.as_millis(); }

}  // namespace vd::usecase
