#pragma once
// Candidate classification port: an outside classifier that matches calendar attendees to
// registered speakers and judges whether a conversation was held online or in person.

#include <string_view>

#include "common/result.hpp"
#include "domain/candidate_settings.hpp"

namespace vd::ports {

// The one error of classification and of the proposals built on it; it carries nothing.
struct CandidateClassificationError {
  std::string_view text() const {
    return "Could not suggest conversation settings; use the current settings or try again.";
  }
  bool operator==(const CandidateClassificationError&) const = default;
};

class CandidateClassifier {
 public:
  virtual ~CandidateClassifier() = default;
  // Whether the batch is within the classifier's input limits. No side effect.
  virtual bool fits(const domain::CandidateBatch& batch) const = 0;
  // One blocking request; every failure is the one error, never a partial answer.
  virtual Result<domain::CandidateDecisions, CandidateClassificationError> classify(
      const domain::CandidateBatch& batch) = 0;
};

}  // namespace vd::ports
