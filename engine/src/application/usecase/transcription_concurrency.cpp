#include "application/usecase/transcription_concurrency.hpp"

#include <algorithm>

namespace vd::usecase {

TranscriptionPermit& TranscriptionPermit::operator=(TranscriptionPermit&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    outer_ = std::move(other.outer_);
  }
  return *this;
}

TranscriptionPermit::~TranscriptionPermit() { release(); }

void TranscriptionPermit::release() {
  outer_.reset();  // the outer slot goes first
  if (!pool_) return;
  {
    std::lock_guard lock(pool_->mutex);
    --pool_->in_use;
  }
  pool_->available.notify_one();
  pool_.reset();
}

TranscriptionConcurrency TranscriptionConcurrency::bounded(std::size_t limit) {
  auto inner = std::make_shared<TranscriptionConcurrencyInner>();
  inner->limit = std::max<std::size_t>(limit, 1);
  return TranscriptionConcurrency(std::move(inner));
}

TranscriptionConcurrency TranscriptionConcurrency::serial_within(const TranscriptionConcurrency& outer) {
  auto inner = std::make_shared<TranscriptionConcurrencyInner>();
  inner->limit = 1;
  inner->outer = outer.inner_;
  return TranscriptionConcurrency(std::move(inner));
}

TranscriptionPermit TranscriptionConcurrency::acquire_from(const std::shared_ptr<TranscriptionConcurrencyInner>& pool) {
  {
    std::unique_lock lock(pool->mutex);
    pool->available.wait(lock, [&] { return pool->in_use < pool->limit; });
    ++pool->in_use;
  }
  TranscriptionPermit permit(pool);
  // Taken with this pool's mutex released, so nested pools never hold both locks.
  if (pool->outer) permit.outer_ = std::make_unique<TranscriptionPermit>(acquire_from(pool->outer));
  return permit;
}

TranscriptionPermit TranscriptionConcurrency::acquire() const { return acquire_from(inner_); }

std::optional<TranscriptionPermit> TranscriptionConcurrency::acquire_preparation() const {
  if (!inner_->outer) return std::nullopt;
  return acquire_from(inner_->outer);
}

}  // namespace vd::usecase
