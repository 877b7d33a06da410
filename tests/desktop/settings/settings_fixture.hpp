#pragma once
// A desktop context in a temporary folder with a managed profile made by the engine's own
// profile code; commands run through the command table as the shell runs them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "backend/core/table.hpp"
#include "desktop/table_calls.hpp"
#include "common/json.hpp"
#include "config/profile.hpp"
#include "support/fake_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace vd::settings_test {

namespace fs = std::filesystem;
namespace backend = desktop::backend;

class Desktop : public ::testing::Test {
 protected:
  explicit Desktop(std::string identifier = backend::kBundleIdentifier)
      : ctx_(home() / "desktop-state",
             backend::Bundle{std::move(identifier), home() / "App" / "Contents" / "Resources"},
             {"HOME=" + home().string(), "PATH=/usr/bin:/bin"}) {
    fs::create_directories(ctx_.bundle().resource_directory);
    fs::create_directories(ctx_.state_directory());
    ctx_.events = events_;
  }

  fs::path home() const { return dir_.path(); }
  fs::path profile() const { return home() / "profile"; }

  // A managed connection to a profile the engine's profile code made.
  void managed(std::optional<std::string> reference_root = std::nullopt) {
    ASSERT_TRUE(vd::config::profile::initialize(profile()).ok());
    backend::Connection c;
    c.cli_path = (ctx_.bundle().resource_directory / "viduza-dazo").string();
    c.config_path = (profile() / "settings.json").string();
    c.managed = true;
    c.recording_reference_root = std::move(reference_root);
    ctx_.set_connection(c);
  }

  void unmanaged() {
    backend::Connection c;
    c.cli_path = "/usr/bin/false";
    c.config_path = (home() / "engine.env").string();
    ctx_.set_connection(c);
  }

  backend::Result<backend::Answer> call(std::string_view name, std::string_view args = "{}") {
    return desktop::test::call_command(ctx_, name, args);
  }
  // The compact answer of a call that must succeed.
  std::string ok(std::string_view name, std::string_view args = "{}") { return desktop::test::call_ok(ctx_, name, args); }
  // The display text of a call that must fail.
  std::string failure(std::string_view name, std::string_view args = "{}") { return desktop::test::call_failure(ctx_, name, args); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void write(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
  }

  vd::test::TempDir dir_;
  std::shared_ptr<desktop::test::FakeEventSink> events_ = std::make_shared<desktop::test::FakeEventSink>();
  backend::Context ctx_;
};

}  // namespace vd::settings_test
