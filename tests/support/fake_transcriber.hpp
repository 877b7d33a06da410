#pragma once
// The stand-in for the Transcriber port. Each request is answered by the test's function of its
// audio (`answer`, which a test may wrap) or, without one, with `error` when set, else a
// transcript of `segments`; what it was asked is kept for the test to read once the calls are
// over. Workers may call it at once; it counts how many calls were in flight together. Without
// `preparation` it keeps the port's own answers to preparation.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/transcriber.hpp"

namespace vd::test {

class FakeTranscriber : public ports::Transcriber {
 public:
  using Reply = Result<domain::DiarizedTranscript, ports::TranscriberError>;
  using Answer = std::function<Reply(const std::vector<std::uint8_t>& audio)>;

  FakeTranscriber() = default;
  explicit FakeTranscriber(Answer a) : answer(std::move(a)) {}

  Answer answer;
  std::vector<domain::TranscriptSegment> segments;
  std::optional<ports::TranscriberError> error;
  std::function<void()> during{};  // runs inside each call, before it answers
  bool preparation = false;        // offers capture preparation; a prepared capture is then transcribed

  int calls = 0;
  std::size_t audio_bytes = 0;                          // of the last request
  std::vector<std::vector<std::uint8_t>> heard;         // each request's audio
  std::vector<std::optional<std::string>> languages;    // each request's language, none for automatic detection
  std::vector<std::vector<std::string>> keywords;       // each request's keywords
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  std::atomic<int> prepared{0};  // preparations started
  std::atomic<int> finished{0};  // prepared captures finished

  bool supports_capture_preparation() const override {
    return preparation || ports::Transcriber::supports_capture_preparation();
  }

  ports::PreparationResult prepare_capture(const ports::CaptureTranscriptionRequest& request) override {
    if (!preparation) return ports::Transcriber::prepare_capture(request);
    ++prepared;
    struct Prepared final : ports::PreparedTranscription {
      explicit Prepared(FakeTranscriber& owner) : owner(owner) {}
      Reply finish(const ports::CaptureTranscriptionRequest& request) override {
        ++owner.finished;
        return owner.transcribe(request);
      }
      FakeTranscriber& owner;
    };
    return std::unique_ptr<ports::PreparedTranscription>(std::make_unique<Prepared>(*this));
  }

  Reply transcribe(const ports::CaptureTranscriptionRequest& request) override {
    const int now = ++in_flight;
    for (int seen = max_in_flight.load(); now > seen && !max_in_flight.compare_exchange_weak(seen, now);) {
    }
    {
      std::lock_guard lock(mutex_);
      ++calls;
      audio_bytes = request.audio.bytes.size();
      heard.push_back(request.audio.bytes);
      languages.push_back(request.language);
      keywords.push_back(request.keywords);
    }
    if (during) during();
    Reply reply = reply_to(request.audio.bytes);
    --in_flight;
    return reply;
  }

 private:
  Reply reply_to(const std::vector<std::uint8_t>& audio) {
    if (answer) return answer(audio);
    if (error) return fail(*error);
    domain::DiarizedTranscript t;
    t.segments = segments;
    return t;
  }
  std::mutex mutex_;
};

}  // namespace vd::test
