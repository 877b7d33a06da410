#pragma once
// The transcription side of a capture run: the window slots that bound how much audio a run
// holds, the jobs and results that pass between the threads, the workers that transcribe each
// capture (a plain one, or one with a preparation thread for a strictly serial source) and the
// coordinator that stores and merges the results in capture order.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/ports/performance.hpp"
#include "application/usecase/capture.hpp"
#include "application/usecase/channel.hpp"

namespace vd::usecase::capture_workers {

using TranscriptionOutcome = Result<domain::DiarizedTranscript, ports::TranscriberError>;

// Bounds how many capture windows a run holds at once: a slot is taken before a window's audio
// is read and given back when its worker is done with it, so a long range is read a window
// ahead of the workers instead of all at once.
class WindowSlots {
 public:
  explicit WindowSlots(std::size_t slots) : free_(slots) {}

  // Waits for a free slot; false once no worker is left to give one back.
  bool take() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return free_ > 0 || closed_; });
    if (free_ == 0) return false;
    --free_;
    return true;
  }
  void give() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    available_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    available_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::size_t free_;
  bool closed_ = false;
};

// One taken window slot; given back when dropped.
class WindowSlot {
 public:
  WindowSlot() = default;
  explicit WindowSlot(WindowSlots* slots) : slots_(slots) {}
  WindowSlot(WindowSlot&& o) noexcept : slots_(std::exchange(o.slots_, nullptr)) {}
  WindowSlot& operator=(WindowSlot&& o) noexcept {
    if (this != &o) {
      release();
      slots_ = std::exchange(o.slots_, nullptr);
    }
    return *this;
  }
  ~WindowSlot() { release(); }

 private:
  void release() {
    if (slots_ != nullptr) std::exchange(slots_, nullptr)->give();
  }
  WindowSlots* slots_ = nullptr;
};

// One queued capture; its spans stay open until the worker knows the result. Members go in
// reverse order: declared first, the slot is given back only after the audio is gone.
struct TranscriptionJob {
  WindowSlot slot;
  domain::CaptureRange range;
  ports::RecordedAudio audio;
  std::optional<std::filesystem::path> state_directory;
  std::unique_ptr<performance::Span> capture_span;
  std::unique_ptr<performance::Span> wait_span;  // the queue wait; null once ended
};

// A window read from the session, on its way to the store and the job queue.
struct ReadWindow {
  WindowSlot slot;
  domain::CaptureRange range;
  ports::RecordedAudio audio;
};

struct TranscriptionResult {
  domain::CaptureRange range;
  uint64_t capture_span_id = 0;
  TranscriptionOutcome outcome;
};

using JobReceiver = std::shared_ptr<channel::Receiver<TranscriptionJob>>;
using ResultSender = channel::Sender<TranscriptionResult>;

// The last access failure seen by any worker of the run.
class AccessFailureState {
 public:
  std::optional<ports::TranscriberError> get() const {
    switch (value_.load()) {
      case 1: return ports::TranscriberError::of(ports::TranscriberError::Kind::LoginRequired);
      case 2: return ports::TranscriberError::of(ports::TranscriberError::Kind::AccessDenied);
      case 3: return ports::TranscriberError::of(ports::TranscriberError::Kind::CredentialAccessFailed);
      default: return std::nullopt;
    }
  }
  void note(const ports::TranscriberError& e) {
    if (e.kind == ports::TranscriberError::Kind::LoginRequired) value_.store(1);
    if (e.kind == ports::TranscriberError::Kind::AccessDenied) value_.store(2);
    if (e.kind == ports::TranscriberError::Kind::CredentialAccessFailed) value_.store(3);
  }

 private:
  std::atomic<uint8_t> value_{0};
};

// What the workers and the coordinator of a run share.
struct RunShared {
  const CaptureRunInputs& in;
  std::mutex store_mutex;
  AccessFailureState access;
  std::size_t limit = 1;
};

std::string closed_channel_text();

// Transcribes each job it receives and sends its result on, until the job channel closes.
Result<void, CaptureError> plain_worker(RunShared& sh, JobReceiver jobs, ResultSender results);

// A strictly serial source: one preparation thread prepares the next capture (in a slot of
// the outer pool) while this thread finishes the previous one.
Result<void, CaptureError> preparation_worker(RunShared& sh, JobReceiver jobs, ResultSender results);

struct CoordinatorOutput {
  std::vector<domain::DiarizedTranscript> transcripts;
  std::vector<domain::MergedTranscriptSegment> segments;
  std::vector<CaptureTranscriptionFailure> failures;
};

// Stores and merges the results in capture order as they arrive, then the merged tail.
Result<CoordinatorOutput, CaptureError> coordinate(RunShared& sh, channel::Receiver<TranscriptionResult>& results);

}  // namespace vd::usecase::capture_workers
