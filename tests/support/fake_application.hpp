#pragma once
// A stand-in for a user's application in the audio tests: paplay's program copied into an
// install folder of its own, with a desktop entry in a temporary XDG data folder (the only
// applications folder this process sees while the fixture lives), and programs run in the
// background the way a desktop would run them.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/subprocess.hpp"

namespace vd::test {

// A program running in the background until it exits or is told to quit.
class BackgroundProgram {
 public:
  // `stop_signal` ends it in `quit`: SIGKILL for a sandbox's unshare, which passes nothing else on.
  BackgroundProgram(std::vector<std::string> argv, std::vector<std::string> env, int stop_signal = SIGTERM)
      : stop_signal_(stop_signal) {
    thread_ = std::thread([this, argv = std::move(argv), env = std::move(env)] {
      Subprocess p;
      p.argv = argv;
      p.env = env;
      p.time_limit = std::chrono::seconds(120);
      p.on_started = [this](int pid) { pid_ = pid; };
      auto r = p.run();
      ok_ = r.ok() && r.value().succeeded();
      done_ = true;
    });
  }
  ~BackgroundProgram() {
    quit();
    if (thread_.joinable()) thread_.join();
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  int pid() const { return pid_.load(); }
  bool done() const { return done_.load(); }
  // Waits for the program to end by itself; true when it succeeded.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done() && ok_.load();
  }
  // The stop signal, then waits (up to 10 s) for the end.
  void quit() {
    if (pid_.load() > 0 && !done_.load()) ::kill(pid_.load(), stop_signal_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  int stop_signal_;
  std::thread thread_;
  std::atomic<int> pid_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> ok_{false};
};

// Installs the application below `dir` and points XDG_DATA_HOME and XDG_DATA_DIRS there.
struct FakeApplication {
  std::string id = "org.example.FakeApp";
  std::filesystem::path program;

  explicit FakeApplication(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    program = dir / "apps" / "FakeApp" / "paplay";  // pacat plays when its name says "play"
    fs::create_directories(program.parent_path());
    fs::copy_file(fs::canonical("/usr/bin/paplay"), program, fs::copy_options::overwrite_existing);
    ::chmod(program.c_str(), 0755);
    fs::create_directories(dir / "data" / "applications");
    fs::create_directories(dir / "system-data");
    std::ofstream(dir / "data" / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Fake App\nExec=" << program.string() << " %f\n";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir / "system-data").c_str(), 1);
  }

  // Starts the application playing `wav` into `sink`.
  std::unique_ptr<BackgroundProgram> play(const std::filesystem::path& wav, const std::string& sink,
                                          std::vector<std::string> env) const {
    return std::make_unique<BackgroundProgram>(std::vector<std::string>{program.string(), "-d", sink, wav.string()},
                                               std::move(env));
  }
};

}  // namespace vd::test
