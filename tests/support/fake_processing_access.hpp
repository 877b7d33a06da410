#pragma once
// The stand-in for the desktop's ProcessingAccess port: answers the account's `state` (which a
// test may change between calls) and counts how often it was asked.

#include <string>
#include <utility>

#include "backend/core/context.hpp"

namespace desktop::test {

class FakeAccess final : public backend::ProcessingAccess {
 public:
  explicit FakeAccess(std::string s = "ready") : state(std::move(s)) {}
  backend::Result<std::string> processing_access() override {
    ++asked;
    return state;
  }
  std::string state;
  int asked = 0;
};

}  // namespace desktop::test
