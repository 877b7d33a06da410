#pragma once
// The stand-in for the SpeakerRelabeler port: gives each capture the timeline listed for its
// index, or `otherwise` for one not listed, and fails a capture listed in `failures`; the
// captures it was asked for are kept in call order.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "application/ports/relabel.hpp"

namespace vd::test {

class FakeRelabeler : public ports::SpeakerRelabeler {
 public:
  std::map<std::uint64_t, std::vector<domain::SpeakerTimelineSegment>> timelines;  // by capture index
  std::vector<domain::SpeakerTimelineSegment> otherwise;
  std::map<std::uint64_t, ports::TranscriberError> failures;  // by capture index
  std::vector<std::uint64_t> asked;

  // The error a failing diarizer gives.
  static ports::TranscriberError down(std::string message) {
    return ports::TranscriberError::with_message(ports::TranscriberError::Kind::HttpClient, std::move(message));
  }

  Result<std::vector<domain::SpeakerTimelineSegment>, ports::TranscriberError> relabel_speakers(
      const ports::StoredRelabelCapture& capture) override {
    {
      std::lock_guard lock(mutex_);
      asked.push_back(capture.capture_index);
    }
    if (auto f = failures.find(capture.capture_index); f != failures.end()) return fail(f->second);
    if (auto t = timelines.find(capture.capture_index); t != timelines.end()) return t->second;
    return otherwise;
  }

 private:
  std::mutex mutex_;
};

}  // namespace vd::test
