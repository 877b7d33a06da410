#pragma once
// The stand-in for the NameGenerator port: answers the `components` the test set and keeps each
// input it was asked about.

#include <optional>
#include <vector>

#include "application/ports/name_generator.hpp"

namespace vd::test {

class FakeNameGenerator final : public ports::NameGenerator {
 public:
  std::optional<domain::NameComponents> components;
  std::vector<domain::NameInput> asked;
  std::optional<domain::NameComponents> generate(const domain::NameInput& input) override {
    asked.push_back(input);
    return components;
  }
};

}  // namespace vd::test
