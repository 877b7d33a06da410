#pragma once
// A verified managed runtime built on the spot whose echo_canceller.py is the given script;
// its receipt is made for this host, so the engine runs it only after verifying it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/adapters/runtime_assets/test_runtime.hpp"
#include "platform/paths/environment.hpp"
#include "support/temp_dir.hpp"

namespace vd::test {

// A worker file of the checkout.
inline std::string checkout_worker_file(const char* name) {
  std::ifstream in(std::filesystem::path(VD_SOURCE_DIR) / "workers/speaker" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The checkout's echo canceller.
inline std::string checkout_echo_canceller() { return checkout_worker_file("echo_canceller.py"); }

struct EchoRuntime {
  TempDir dir;
  TestRuntime t;

  // The runtime's receipt is for this host, as the engine checks it.
  explicit EchoRuntime(const std::string& script)
      : t(make_runtime_of(dir.path(), with_echo_canceller(script), adapters::runtime_assets::kOsReleasePath)) {}

  static std::map<std::string, std::pair<std::string, unsigned>> with_echo_canceller(const std::string& script) {
    auto files = runtime_files();
    files["echo_canceller.py"] = {script, 0644};
    files["speaker_audio.py"] = {checkout_worker_file("speaker_audio.py"), 0644};
    return files;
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
