#pragma once
// The headless probe run as the desktop would run it, in a temporary home: the bundle's resource
// folder holds the real engine, the desktop state folder and the managed profile lie in the
// temporary folder. Stub engines are small shell scripts that print and exit as told.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace vd::desktop_test {

namespace fs = std::filesystem;

// Prints STUB_STDOUT and STUB_STDERR, records its arguments in STUB_ARGS_FILE, then ends by
// STUB_SIGNAL or with STUB_EXIT.
inline constexpr const char* kStubEngine = R"(#!/bin/sh
[ -n "$STUB_ARGS_FILE" ] && printf '%s\n' "$@" > "$STUB_ARGS_FILE"
printf '%s' "$STUB_STDOUT"
printf '%s' "$STUB_STDERR" >&2
[ -n "$STUB_SIGNAL" ] && kill -"$STUB_SIGNAL" $$
exit "${STUB_EXIT:-0}"
)";

class Probe : public ::testing::Test {
 protected:
  Probe() {
    fs::create_directories(resources());
    fs::create_symlink(VD_ENGINE_BINARY, resources() / "viduza-dazo");
  }

  fs::path home() const { return dir_.path(); }
  fs::path resources() const { return home() / "Resources"; }
  fs::path state() const { return home() / "desktop-state"; }
  fs::path profile() const { return home() / "data" / "zozovezor"; }

  vd::SubprocessResult probe(const std::string& command, const std::optional<std::string>& args = std::nullopt,
                             const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{VD_PROBE_BINARY, command};
    if (args) argv.push_back(*args);
    std::vector<std::string> env{"HOME=" + home().string(),
                                 "XDG_DATA_HOME=" + (home() / "data").string(),
                                 "XDG_CONFIG_HOME=" + (home() / "config").string(),
                                 "XDG_CACHE_HOME=" + (home() / "cache").string(),
                                 "XDG_STATE_HOME=" + (home() / "state").string(),
                                 "PATH=/usr/bin:/bin",
                                 "TZ=UTC",
                                 "VIDUZA_DAZO_RESOURCE_ROOT=" + resources().string(),
                                 "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + state().string()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    vd::Subprocess p{.argv = argv, .env = env, .working_dir = home(), .time_limit = std::chrono::seconds(120)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }

  // The answer of a command that must succeed.
  vd::json::Value ok(const std::string& command, const std::optional<std::string>& args = std::nullopt,
                     const std::vector<std::string>& extra_env = {}) {
    const auto r = probe(command, args, extra_env);
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.stderr_data;
    auto v = vd::json::parse(r.stdout_data);
    EXPECT_TRUE(v.ok()) << r.stdout_data;
    return v.ok() ? *v : vd::json::Value();
  }

  // The error text of a command that must fail.
  std::string failure(const std::string& command, const std::optional<std::string>& args = std::nullopt,
                      const std::vector<std::string>& extra_env = {}) {
    const auto r = probe(command, args, extra_env);
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.stdout_data;
    EXPECT_EQ(r.stdout_data, "");
    std::string text = r.stderr_data;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  fs::path write_script(const std::string& name, const std::string& text, mode_t mode = 0755) {
    const fs::path path = home() / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Points the desktop at an unmanaged engine without going through `connect`.
  void store_unmanaged(const fs::path& cli) {
    fs::create_directories(state());
    std::ofstream(state() / "connection.json") << R"({"managed":false,"cli_path":")" << cli.string()
                                               << R"(","config_path":""})";
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  vd::test::TempDir dir_;
};

}  // namespace vd::desktop_test
