#pragma once
// Runs an outside program that makes a test's material (espeak-ng, sox, ffmpeg) in a plain
// environment; the test fails when it does not exit with status 0.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/subprocess.hpp"

namespace vd::test {

inline void run_tool(std::vector<std::string> argv) {
  Subprocess p{.argv = std::move(argv), .env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=/tmp"},
               .time_limit = std::chrono::minutes(2)};
  auto r = p.run();
  ASSERT_TRUE(r.ok() && r->succeeded()) << (r.ok() ? r->stderr_data : r.error().text);
}

}  // namespace vd::test
