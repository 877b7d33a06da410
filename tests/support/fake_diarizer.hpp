#pragma once
// The stand-in for the separated transcriber's CaptureDiarizer: answers `segments` or `error`,
// notes its `name` in the shared `calls` list when given one, and keeps whether each request
// carried a recovery attempt and its speaker bound.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/separated_transcriber/separated_transcriber.hpp"

namespace vd::test {

struct FakeDiarizer : adapters::separated_transcriber::CaptureDiarizer {
  std::string name;
  std::vector<domain::DiarizationSegment> segments;
  std::optional<ports::TranscriberError> error;
  mutable std::vector<std::string>* calls = nullptr;
  mutable std::vector<bool> with_recovery;
  mutable std::vector<std::optional<std::uint64_t>> bounds;
  Result<std::vector<domain::DiarizationSegment>, ports::TranscriberError> diarize(const std::vector<std::uint8_t>&,
                                                                    std::optional<std::uint64_t> max_speakers,
                                                                    const adapters::separated_transcriber::DiarizationContext& context) const override {
    if (calls) calls->push_back(name);
    with_recovery.push_back(context.recovery != nullptr);
    bounds.push_back(max_speakers);
    if (error) return fail(*error);
    return segments;
  }
};

}  // namespace vd::test
