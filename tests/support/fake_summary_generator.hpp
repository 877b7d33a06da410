#pragma once
// The stand-in for the speaker summary's Generator port: answers `policy_text`, and the scripted
// summaries in turn (a request beyond them fails), keeping every input it was given.

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "application/usecase/speaker_summary.hpp"

namespace vd::test {

class FakeSummaryGenerator final : public usecase::speaker_summary::Generator {
 public:
  using Summary = usecase::speaker_summary::Summary;
  using Error = usecase::speaker_summary::Error;

  std::deque<Result<Summary, Error>> answers;
  std::string policy_text = "p";
  std::vector<std::string> inputs;

  Result<std::string, Error> policy() override { return policy_text; }
  Result<Summary, Error> generate(const std::string& input) override {
    inputs.push_back(input);
    if (answers.empty()) return fail(Error::failed("unexpected request"));
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
};

}  // namespace vd::test
