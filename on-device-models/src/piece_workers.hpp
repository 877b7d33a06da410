#pragma once
// The hand-over between the thread that cuts a stream into pieces and the workers that
// recognise them side by side: a short queue of pieces in stream order, each piece's results
// kept by its place, and the first failure in stream order. A worker is started for each of the
// first pieces, up to the worker count, so a short stream starts one. When the system refuses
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

class PieceWorkers {
 public:
  using Results = std::vector<RecognizedResult>;
  // Recognises one piece; each worker has its own.
  using Decode = std::function<Result<Results, ModelError>(const AudioPiece&)>;
  // Makes a worker's `Decode`, in that worker's thread, before its first piece.
  using MakeDecode = std::function<Result<Decode, ModelError>()>;
  // Starts a thread running the given function; throws std::system_error when it cannot.
  using StartThread = std::function<std::jthread(std::function<void()>)>;

  static std::jthread start_thread(std::function<void()> body) { return std::jthread(std::move(body)); }

  PieceWorkers(size_t workers, MakeDecode make, StartThread start = start_thread);
  // Without `finish`: the queued pieces are dropped and the workers are waited for.
  ~PieceWorkers();
  PieceWorkers(const PieceWorkers&) = delete;
  PieceWorkers& operator=(const PieceWorkers&) = delete;

  // Queues the next piece, waiting while the queue is full; false once the recognition failed.
  bool hand_on(AudioPiece piece);
  // A failure of the stream itself, placed after the pieces handed on so far.
  void fail_stream(ModelError error);
  // No more pieces: waits for the workers, then gives each piece's results in stream order, or
  // the first failure in stream order.
  Result<std::vector<Results>, ModelError> finish();

 private:
  void work();
  void start_worker();
  void fail_at(size_t index, ModelError error);  // with `mutex_` held
  void end_input(bool drop_queued);

  const size_t capacity_;  // pieces waiting at most
  size_t max_threads_;     // lowered to the threads made when the system refuses one
  MakeDecode make_;
  StartThread start_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<size_t, AudioPiece>> queue_;
  std::vector<Results> results_;
  std::optional<std::pair<size_t, ModelError>> failure_;
  size_t next_index_ = 0;
  bool produced_ = false;
  std::vector<std::jthread> threads_;  // last: destroyed (joined) before the state they use
};

}  // namespace vd::ondevice
