#pragma once
// The stand-in for the desktop's ProcessingAccess port: answers the account's state it was
// given and counts how often it was asked.

#include <string>
#include <utility>

#include "backend/core/context.hpp"

namespace desktop::test {

class FakeAccess final : public backend::ProcessingAccess {
 public:
  explicit FakeAccess(std::string state) : state_(std::move(state)) {}
  backend::Result<std::string> processing_access() override {
    ++asked;
    return state_;
  }
  int asked = 0;

 private:
  std::string state_;
};

}  // namespace desktop::test
