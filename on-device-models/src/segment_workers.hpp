#pragma once
// The hand-over between the thread that cuts a stream into segments and the workers that
// recognise them side by side: a short queue of segments in stream order, each segment's results
// kept by its place, and the first failure in stream order. A worker is started for each of the
// first segments, up to the worker count, so a short stream starts one. When the system refuses
// to make a worker thread, the workers already running do the rest; with none running, the
// recognition fails with the reason.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "model_protocol.hpp"
#include "pause_cutter.hpp"
#include "speech.hpp"

namespace vd::ondevice {

class SegmentWorkers {
 public:
  using Results = std::vector<RecognizedResult>;
  // Recognises one segment; each worker has its own.
  using Decode = std::function<Result<Results, ModelError>(const AudioSegment&)>;
  // Makes a worker's `Decode`, in that worker's thread, before its first segment.
  using MakeDecode = std::function<Result<Decode, ModelError>()>;
  // Starts a thread running the given function; throws std::system_error when it cannot.
  using StartThread = std::function<std::jthread(std::function<void()>)>;

  static std::jthread start_thread(std::function<void()> body) { return std::jthread(std::move(body)); }

  SegmentWorkers(size_t workers, MakeDecode make, StartThread start = start_thread);
  // Without `finish`: the queued segments are dropped and the workers are waited for.
  ~SegmentWorkers();
  SegmentWorkers(const SegmentWorkers&) = delete;
  SegmentWorkers& operator=(const SegmentWorkers&) = delete;

  // Queues the next segment, waiting while the queue is full; false once the recognition failed.
  bool hand_on(AudioSegment segment);
  // A failure of the stream itself, placed after the segments handed on so far.
  void fail_stream(ModelError error);
  // No more segments: waits for the workers, then gives each segment's results in stream order, or
  // the first failure in stream order.
  Result<std::vector<Results>, ModelError> finish();

 private:
  void work();
  void start_worker();
  void fail_at(size_t index, ModelError error);  // with `mutex_` held
  void end_input(bool drop_queued);

  const size_t capacity_;  // segments waiting at most
  size_t max_threads_;     // lowered to the threads made when the system refuses one
  MakeDecode make_;
  StartThread start_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<size_t, AudioSegment>> queue_;
  std::vector<Results> results_;
  std::optional<std::pair<size_t, ModelError>> failure_;
  size_t next_index_ = 0;
  bool produced_ = false;
  std::vector<std::jthread> threads_;  // last: destroyed (joined) before the state they use
};

}  // namespace vd::ondevice
