#include "segment_workers.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

namespace vd::ondevice {

SegmentWorkers::SegmentWorkers(size_t workers, MakeDecode make, StartThread start)
    : capacity_(2 * std::max(workers, size_t(1))),
      max_threads_(std::max(workers, size_t(1))),
      make_(std::move(make)),
      start_(std::move(start)) {
  threads_.reserve(max_threads_);  // adding a started thread never reallocates (and so never throws)
}

SegmentWorkers::~SegmentWorkers() { end_input(true); }

void SegmentWorkers::fail_at(size_t index, ModelError error) {
  if (!failure_ || index < failure_->first) failure_.emplace(index, std::move(error));
  changed_.notify_all();
}

void SegmentWorkers::fail_stream(ModelError error) {
  std::lock_guard lock(mutex_);
  fail_at(next_index_, std::move(error));
}

void SegmentWorkers::work() {
  auto decode = make_();
  std::unique_lock lock(mutex_);
  if (!decode) return fail_at(std::numeric_limits<size_t>::max(), std::move(decode).error());
  for (;;) {
    changed_.wait(lock, [&] { return failure_ || produced_ || !queue_.empty(); });
    if (failure_ || queue_.empty()) return;
    auto [index, segment] = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    lock.unlock();
    auto decoded = (*decode)(segment);
    lock.lock();
    if (!decoded) return fail_at(index, std::move(decoded).error());
    results_[index] = std::move(decoded).value();
  }
}

void SegmentWorkers::start_worker() {
  try {
    threads_.push_back(start_([this] { work(); }));
  } catch (const std::system_error& e) {
    // Go on with the workers there are; without any, nothing would ever take a segment.
    std::lock_guard lock(mutex_);
    max_threads_ = threads_.size();
    if (threads_.empty()) {
      fail_at(0, ModelError::failed(std::string("The speech recognizer could not start a worker thread: ") +
                                    e.what() + "."));
    }
  }
}

bool SegmentWorkers::hand_on(AudioSegment segment) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || queue_.size() < capacity_; });
  if (failure_) return false;
  results_.emplace_back();
  queue_.emplace_back(next_index_++, std::move(segment));
  changed_.notify_all();
  const bool start = threads_.size() < max_threads_;
  lock.unlock();
  if (start) start_worker();
  lock.lock();
  return !failure_;
}

void SegmentWorkers::end_input(bool drop_queued) {
  {
    std::lock_guard lock(mutex_);
    produced_ = true;
    if (drop_queued) queue_.clear();
    changed_.notify_all();
  }
  for (std::jthread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

Result<std::vector<SegmentWorkers::Results>, ModelError> SegmentWorkers::finish() {
  end_input(false);
  if (failure_) return fail(std::move(failure_->second));
  return std::move(results_);
}

}  // namespace vd::ondevice
