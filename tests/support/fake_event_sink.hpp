#pragma once
// The stand-in for the desktop's EventSink port: keeps every event emitted, in order, as its
// name and compact JSON payload.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/context.hpp"

namespace desktop::test {

struct FakeEventSink : backend::EventSink {
  void emit(std::string_view name, const vd::json::Value& payload) override {
    events.emplace_back(std::string(name), payload.to_compact());
  }
  std::vector<std::pair<std::string, std::string>> events;  // name, compact payload
};

}  // namespace desktop::test
