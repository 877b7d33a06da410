#pragma once
// The error of the managed runtime, shared by the local-model code above it.

#include <string>

namespace vd::adapters::runtime_assets {

// A user-facing message, or the wrapped file, process or JSON error's text.
struct Error {
  enum class Kind { Message, Io, Json };
  Kind kind = Kind::Message;
  std::string text;

  bool operator==(const Error&) const = default;
};

}  // namespace vd::adapters::runtime_assets
