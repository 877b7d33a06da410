#pragma once
// The stand-in for the SpeakerCandidateStore port: answers the run's `captures` and keeps the
// stem of each preview written (under "/previews/<run id>/"), unless writing is made to fail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/speaker_candidate_store.hpp"

namespace vd::test {

class FakeCandidateStore : public ports::SpeakerCandidateStore {
 public:
  std::vector<ports::StoredSpeakerCandidateCapture> captures;
  std::vector<std::string> stems;
  std::optional<ports::SpeakerCandidateStoreError> write_error;

  Result<std::filesystem::path, ports::SpeakerCandidateStoreError> write_preview(
      const std::string& run_id, const std::string& stem, const std::vector<std::uint8_t>&) override {
    if (write_error) return fail(*write_error);
    stems.push_back(stem);
    return std::filesystem::path("/previews") / run_id / (stem + ".wav");
  }
  Result<std::vector<ports::StoredSpeakerCandidateCapture>, ports::SpeakerCandidateStoreError> read_candidate_captures(
      const std::string&) override {
    return captures;
  }
};

}  // namespace vd::test
