#pragma once
// The stand-in for the Logger port: keeps every info line (debug lines are dropped), and fails
// the info lines that begin with `fail_prefix` when it is set. Threads may log at once.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "application/ports/logger.hpp"

namespace vd::test {

class FakeLogger final : public ports::Logger {
 public:
  std::mutex mutex;
  std::vector<std::string> lines;
  std::string fail_prefix;

  Result<void, std::error_code> info(std::string_view message) override {
    std::lock_guard lock(mutex);
    if (!fail_prefix.empty() && message.substr(0, fail_prefix.size()) == fail_prefix) {
      return fail(std::make_error_code(std::errc::io_error));
    }
    lines.emplace_back(message);
    return {};
  }
  Result<void, std::error_code> debug(std::string_view) override { return {}; }

  bool has(std::string_view line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

}  // namespace vd::test
