#pragma once
// The stand-in for the AudioClipper port: answers every clip with `audio` and keeps each clip's
// start and duration.

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "application/ports/transcriber.hpp"

namespace vd::test {

class FakeClipper : public ports::AudioClipper {
 public:
  ports::RecordedAudio audio{{1, 2, 3}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> clips;  // start, duration
  Result<ports::RecordedAudio, ports::AudioClipperError> clip_wav_segment(const std::filesystem::path&,
                                                                          std::uint64_t start,
                                                                          std::uint64_t duration) override {
    clips.emplace_back(start, duration);
    return audio;
  }
};

}  // namespace vd::test
