#pragma once
// Commands through the command table against a stub engine in a folder of its own: a shell
// script that records each command line in "args" beside it (one argument a line, "==" after
// each) and then runs the test's answering lines, which read their answers from files beside it
// ("$D"). The processing access answers `access_->state`.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "backend/readiness/readiness.hpp"
#include "backend/core/table.hpp"
#include "desktop/table_calls.hpp"
#include "common/json.hpp"
#include "support/fake_processing_access.hpp"
#include "support/temp_dir.hpp"

namespace desktop::test {

class StubCommands : public ::testing::Test {
 protected:
  explicit StubCommands(std::string_view answers)
      : ctx_(dir_.path() / "state", {}, {"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string()}) {
    std::filesystem::create_directories(engine_dir());
    std::ofstream(program()) << "#!/bin/sh\nD=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" >> \"$D/args\"\n"
                                "echo \"==\" >> \"$D/args\"\n"
                             << answers;
    ::chmod(program().c_str(), 0755);
    ctx_.account = access_;
  }

  std::filesystem::path engine_dir() const { return dir_.path() / "engine"; }
  std::filesystem::path program() const { return engine_dir() / "viduza-dazo"; }
  void put(const std::string& name, const std::string& text) { std::ofstream(engine_dir() / name) << text; }
  std::string file(const std::string& name) const {
    std::ifstream in(engine_dir() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The command lines recorded so far, oldest first.
  std::vector<std::vector<std::string>> recorded() const {
    std::vector<std::vector<std::string>> out(1);
    std::istringstream in(file("args"));
    for (std::string line; std::getline(in, line);) {
      if (line == "==") out.emplace_back();
      else out.back().push_back(line);
    }
    out.pop_back();
    return out;
  }

  // A connection to the stub.
  backend::Connection connection(bool managed) const {
    backend::Connection c;
    c.cli_path = program().string();
    c.working_directory = dir_.path().string();
    c.managed = managed;
    return c;
  }

  backend::Result<backend::Answer> call(std::string_view name, const std::string& args = "{}") {
    return call_command(ctx_, name, args);
  }

  vd::test::TempDir dir_;
  backend::Context ctx_;
  std::shared_ptr<FakeAccess> access_ = std::make_shared<FakeAccess>();
};

}  // namespace desktop::test
