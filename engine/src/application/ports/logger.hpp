#pragma once
// The logging port: one human-readable line per message.

#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace vd::ports {

class Logger {
 public:
  virtual ~Logger() = default;
  // Writes an "info" line; returns the sink's I/O error, if any.
  virtual Result<void, std::error_code> info(std::string_view message) = 0;
  // Writes a "debug" line when debug output is on; otherwise writes nothing and succeeds.
  virtual Result<void, std::error_code> debug(std::string_view message) = 0;
};

}  // namespace vd::ports
