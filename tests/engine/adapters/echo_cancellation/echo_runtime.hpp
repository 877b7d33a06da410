#pragma once
// A verified managed runtime built on the spot whose echo_canceller.py is the given script;
// its receipt is made for this host, so the engine runs it only after verifying it.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/adapters/runtime_assets/test_runtime.hpp"
#include "platform/paths/environment.hpp"
#include "support/temp_dir.hpp"

namespace vd::test {

// The test runtime's NLMS echo canceller.
inline std::string nlms_echo_canceller() {
  std::ifstream in(std::filesystem::path(VD_SOURCE_DIR) / "tests/workers/echo_canceller.py", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct EchoRuntime {
  TempDir dir;
  TestRuntime t;

  explicit EchoRuntime(const std::string& script) {
    t.resource_root = dir.path() / "resources";
    std::filesystem::create_directories(t.resource_root);
    t.files = runtime_files();
    t.files["echo_canceller.py"] = {script, 0644};
    t.release.schema_version = 1;
    t.release.platform = "macos-arm64";
    t.release.format = "tar.gz";
    t.release.url = "https://downloads.example.com/runtime.tar.gz";
    t.release.bytes = 1234;
    t.release.sha256 = sha256_hex("archive");
    t.runtime = dir.path() / "local-assets" / t.release.sha256;
    std::filesystem::create_directories(t.runtime);
    t.release.inventory_sha256 = write_runtime(t.runtime, t.files, [](json::Object&) {});
    EXPECT_TRUE(write_file_atomic(t.resource_root / "runtime-release.json", release_json(t.release), 0644).ok());
    auto receipt = adapters::runtime_assets::receipt(t.release.sha256);
    EXPECT_TRUE(receipt.ok());
    EXPECT_TRUE(write_file_atomic(t.runtime / "prepared.json", receipt->to_compact(), 0644).ok());
  }
  platform::Environment env() const {
    platform::Environment e;
    for (const auto& entry : variables()) {
      const auto eq = entry.find('=');
      e.set(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return e;
  }
  // The two variables that tell the engine where the runtime is, as "KEY=VALUE".
  std::vector<std::string> variables() const {
    return {std::string(adapters::runtime_assets::kResourceRootVariable) + "=" + t.resource_root.string(),
            std::string(adapters::runtime_assets::kBundledRuntimeVariable) + "=" + t.runtime.string()};
  }
};

}  // namespace vd::test
