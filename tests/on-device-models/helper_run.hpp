#pragma once
// Runs the built helper program on a request written into a temp folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vd::test {

inline std::string helper_program() { return std::string(VD_BINARY_DIR) + "/on-device-models/viduza-dazo-apple-models"; }

struct HelperRun {
  int exit_code = -1;
  std::optional<std::string> result;  // the result file's bytes, when one exists
  std::string output;                 // standard output and error together
};

inline HelperRun run_helper_args(const std::vector<std::string>& args, const std::filesystem::path& result_path) {
  Subprocess p;
  p.argv = {helper_program()};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.env = {"PATH=/usr/bin:/bin"};
  p.time_limit = std::chrono::minutes(5);
  auto r = p.run();
  HelperRun out;
  if (!r.ok()) {
    ADD_FAILURE() << r.error().text;
    return out;
  }
  EXPECT_TRUE(r->exited);
  out.exit_code = r->exit_code;
  out.output = r->stdout_data + r->stderr_data;
  if (auto bytes = read_file(result_path)) out.result = *bytes;
  return out;
}

inline HelperRun run_helper_request(const TempDir& dir, const std::string& request_json) {
  const auto request = dir / "request.json";
  const auto result = dir / "result.json";
  EXPECT_TRUE(vd::test::write_file(request, request_json).ok());
  return run_helper_args({request.string(), result.string()}, result);
}

}  // namespace vd::test
