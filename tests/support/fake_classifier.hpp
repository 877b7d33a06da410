#pragma once
// The stand-in for the CandidateClassifier port: its limits and answers are the test's functions;
// it records every batch asked.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/candidate_classifier.hpp"

namespace vd::test {

class FakeClassifier final : public ports::CandidateClassifier {
 public:
  using Answer = Result<domain::CandidateDecisions, ports::CandidateClassificationError>;

  // Fits everything; answers "no match" for every attendee and no scene.
  std::function<bool(const domain::CandidateBatch&)> fit = [](const domain::CandidateBatch&) { return true; };
  std::function<Answer(const domain::CandidateBatch&)> answer = [](const domain::CandidateBatch& b) -> Answer {
    return domain::CandidateDecisions{std::vector<std::optional<std::string>>(b.attendees.size()), std::nullopt};
  };
  mutable std::vector<domain::CandidateBatch> asked_to_fit;
  std::vector<domain::CandidateBatch> classified;

  bool fits(const domain::CandidateBatch& batch) const override {
    asked_to_fit.push_back(batch);
    return fit(batch);
  }
  Answer classify(const domain::CandidateBatch& batch) override {
    classified.push_back(batch);
    return answer(batch);
  }
};

}  // namespace vd::test
