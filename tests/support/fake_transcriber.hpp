#pragma once
// The stand-in for the Transcriber port. Each request is answered by the test's function of its
// audio or, without one, with `error` when set, else a transcript of `segments`; what it was
// asked is kept for the test to read once the calls are over. Workers may call it at once.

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
  using Answer = std::function<Result<domain::DiarizedTranscript, ports::TranscriberError>(
      const std::vector<std::uint8_t>& audio)>;

  FakeTranscriber() = default;
  explicit FakeTranscriber(Answer answer) : answer_(std::move(answer)) {}

  std::vector<domain::TranscriptSegment> segments;
  std::optional<ports::TranscriberError> error;
  std::function<void()> during{};  // runs inside each call, before it answers
  bool preparation = false;        // offers capture preparation; a prepared capture is then transcribed

  int calls = 0;
  std::size_t audio_bytes = 0;                    // of the last request
  std::vector<std::vector<std::uint8_t>> heard;   // each request's audio
  std::vector<std::string> languages;             // each request's language, "" for automatic detection

  bool supports_capture_preparation() const override { return preparation; }

  ports::PreparationResult prepare_capture(const ports::CaptureTranscriptionRequest&) override {
    struct Prepared final : ports::PreparedTranscription {
      explicit Prepared(FakeTranscriber& owner) : owner(owner) {}
      Result<domain::DiarizedTranscript, ports::TranscriberError> finish(
          const ports::CaptureTranscriptionRequest& request) override {
        return owner.transcribe(request);
      }
      FakeTranscriber& owner;
    };
    return std::unique_ptr<ports::PreparedTranscription>(std::make_unique<Prepared>(*this));
  }

  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      ++calls;
      audio_bytes = request.audio.bytes.size();
      heard.push_back(request.audio.bytes);
      languages.push_back(request.language.value_or(""));
    }
    if (during) during();
    if (answer_) return answer_(request.audio.bytes);
    if (error) return fail(*error);
    domain::DiarizedTranscript t;
    t.segments = segments;
    return t;
  }

 private:
  Answer answer_;
  std::mutex mutex_;
};

}  // namespace vd::test
