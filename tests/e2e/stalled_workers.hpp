#pragma once
// The built engine on one spoken sentence (an M4A voice memo made with espeak-ng and ffmpeg) with
// a test runtime whose speaker worker never answers: the worker notes its process id in
// started/ and waits. Made once for a suite, with one runtime for each worker named, in a
// temporary profile of its own for each test; the suite is skipped without the tools.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "e2e/engine_fixture.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_runtime.hpp"

namespace vd::e2e {

class StalledWorkers : public Engine {
 protected:
  // The sentence, the stalling script and a runtime for each of `stalling` (worker file names,
  // such as "community_diarizer.py"), whose other workers are the checkout's own.
  static void make_suite(std::initializer_list<const char*> stalling) {
    namespace fs = std::filesystem;
    for (const char* tool : {"/usr/bin/espeak-ng", "/usr/bin/ffmpeg", "/usr/bin/python3.11"}) {
      if (!fs::exists(tool)) return;
    }
    work_ = new vd::test::TempDir();
    const fs::path w = work_->path();
    vd::test::run_tool({"/usr/bin/espeak-ng", "-v", "en", "-s", "150", "-w", (w / "speech.wav").string(),
                        "The quarterly review starts at nine in the morning on Monday."});
    vd::test::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (w / "speech.wav").string(), "-c:a",
                        "aac", "-b:a", "96k", (w / "speech.m4a").string()});
    fs::create_directories(w / "started");
    std::ofstream(w / "stalls.py") << "import os, sys, time\n"
                                      "name = os.path.basename(sys.argv[0]) + '-' + str(os.getpid())\n"
                                      "open(os.path.join('"
                                   << (w / "started").string()
                                   << "', name), 'w').close()\n"
                                      "time.sleep(600)\n";
    for (const char* worker : stalling) {
      const fs::path release = w / "release" / worker;
      fs::create_directories(release);
      vd::test::RuntimeSpec spec;
      spec.workers[worker] = w / "stalls.py";
      const vd::test::RuntimeRelease built = vd::test::build_runtime_release(release, spec);
      vd::test::write_resource_root(w / "resources" / worker, built, built.file_url());
      vd::test::install_prepared_runtime(built, w / "runtime" / worker);
    }
  }
  static void remove_suite() {
    delete work_;
    work_ = nullptr;
  }

  // The test's engine.env (the storage, audio and recording roots, then `settings`, one a line), an
  // empty temporary folder, and no worker started yet; a suite without its tools is skipped.
  void SetUp() override {
    namespace fs = std::filesystem;
    if (work_ == nullptr) GTEST_SKIP() << "espeak-ng, ffmpeg or python3.11 missing";
    std::ofstream out(config());
    out << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
        << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
        << "VIDUZA_DAZO_RECORDING_ROOT=" << (home() / "r").string() << "\n";
    for (const std::string& setting : settings()) out << setting << "\n";
    fs::create_directories(tmp());
    for (const auto& e : fs::directory_iterator(started())) fs::remove(e.path());
  }
  // Settings the suite's engine.env adds to the roots.
  virtual std::vector<std::string> settings() const { return {}; }

  std::filesystem::path config() const { return home() / "engine.env"; }
  std::filesystem::path tmp() const { return home() / "tmp"; }
  static std::filesystem::path started() { return work_->path() / "started"; }
  static std::filesystem::path speech() { return work_->path() / "speech.m4a"; }

  // The engine's environment with the runtime whose `stalling` worker never answers.
  std::vector<std::string> environment(const std::string& stalling) const {
    std::vector<std::string> env{"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
                                 "XDG_CACHE_HOME=" + (home() / "cache").string(),
                                 "XDG_STATE_HOME=" + (home() / "state").string(),
                                 "XDG_CONFIG_HOME=" + (home() / "config").string(), "PATH=/usr/bin:/bin",
                                 "TMPDIR=" + tmp().string(),
                                 "VIDUZA_DAZO_RUNTIME_LOCK_ROOT=" + (home() / "locks").string()};
    for (auto& e : vd::test::runtime_environment(work_->path() / "resources" / stalling,
                                                 work_->path() / "runtime" / stalling))
      env.push_back(std::move(e));
    return env;
  }

  static inline vd::test::TempDir* work_ = nullptr;
};

}  // namespace vd::e2e
