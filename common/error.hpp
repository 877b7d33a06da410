#pragma once
// The error of the engine's public adapter and command functions: the display text shown to the
// user as it is, and a kind for the few cases a caller branches on.

#include <string>
#include <utility>

namespace vd {

enum class ErrorKind {
  failed,     // anything a caller only reports
  not_found,  // the thing asked for does not exist (a file, a run, a record)
  cancelled,  // the operation was abandoned on request
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  std::string text{};

  Error() = default;
  explicit Error(std::string display_text, ErrorKind error_kind = ErrorKind::failed)
      : kind(error_kind), text(std::move(display_text)) {}
  explicit Error(const char* display_text, ErrorKind error_kind = ErrorKind::failed)
      : kind(error_kind), text(display_text) {}
};

}  // namespace vd
