#pragma once
// The engine program run as a process, in a temporary profile (HOME, XDG_* and
// VIDUZA_DAZO_* point into a temp dir).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace vd::e2e {

// One run of the engine on its own thread, so that a test can act while it runs; the
// destructor waits for it to end.
class BackgroundRun {
 public:
  explicit BackgroundRun(std::function<vd::SubprocessResult()> run)
      : thread_([this, run = std::move(run)] {
          result_ = run();
          done_ = true;
        }) {}
  ~BackgroundRun() { thread_.join(); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  bool done() const { return done_; }
  const vd::SubprocessResult& result() const { return result_; }

 private:
  std::atomic<bool> done_{false};
  vd::SubprocessResult result_{};
  std::thread thread_;  // last: starts once the members it writes exist
};

class Engine : public ::testing::Test {
 protected:
  vd::SubprocessResult run(std::vector<std::string> args, std::vector<std::string> extra_env = {},
                           std::chrono::seconds time_limit = std::chrono::seconds(30)) {
    return run_argv({VD_ENGINE_BINARY}, std::move(args), std::move(extra_env), time_limit);
  }

  // Runs the engine with its standard output closed (not merely broken).
  vd::SubprocessResult run_without_stdout(std::vector<std::string> args) {
    return run_argv({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", VD_ENGINE_BINARY}, std::move(args), {},
                    std::chrono::seconds(30));
  }

  // Runs the engine with `stdin_data` as its standard input.
  vd::SubprocessResult run_with_stdin(std::vector<std::string> args, std::string stdin_data,
                                      std::vector<std::string> extra_env = {}) {
    return run_argv({VD_ENGINE_BINARY}, std::move(args), std::move(extra_env), std::chrono::seconds(30),
                    std::move(stdin_data));
  }

  vd::SubprocessResult run_argv(std::vector<std::string> argv, std::vector<std::string> args,
                                std::vector<std::string> extra_env, std::chrono::seconds time_limit,
                                std::optional<std::string> stdin_data = std::nullopt) {
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
                                 "XDG_CACHE_HOME=" + (home() / "cache").string(),
                                 "XDG_STATE_HOME=" + (home() / "state").string(),
                                 "XDG_CONFIG_HOME=" + (home() / "config").string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    vd::Subprocess p{.argv = argv, .env = env, .working_dir = home(), .time_limit = time_limit};
    p.stdin_data = std::move(stdin_data);
    p.pass_api_keys = true;  // the engine sees the keys a user's environment holds
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }
  std::filesystem::path home() const { return dir_.path(); }

  // Runs a short Python driver that starts the engine with a broken standard output.
  int python_exit(const std::string& script) {
    vd::Subprocess p{.argv = {"/usr/bin/python3", "-c", script, VD_ENGINE_BINARY},
                     .env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin"},
                     .time_limit = std::chrono::seconds(30)};
    auto r = p.run();
    EXPECT_TRUE(r.ok() && r->exited) << (r.ok() ? r->stderr_data : r.error().text);
    return r.ok() ? std::stoi(r->stdout_data) : -1;
  }

  vd::test::TempDir dir_;
};

// A file's bytes ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One of the sources commands' golden outputs (tests/e2e/golden/sources).
inline std::string sources_golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(VD_SOURCE_DIR) / "tests/e2e/golden/sources" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vd::e2e
