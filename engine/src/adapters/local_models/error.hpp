#pragma once
// The error of the managed-runtime and local-model code.

#include <string>

namespace vd::adapters::local_models {

// A user-facing message, or the wrapped file, process or JSON error's text.
struct Error {
  enum class Kind { Message, Io, Json };
  Kind kind = Kind::Message;
  std::string text;

  bool operator==(const Error&) const = default;
};

}  // namespace vd::adapters::local_models
