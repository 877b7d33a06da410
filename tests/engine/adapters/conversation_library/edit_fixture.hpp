#pragma once
// A private library folder (text and audio roots, own runtime lock root), file helpers, the
// summary goldens, and a child process that holds a run's lock.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/locks/runtime_locks.hpp"

namespace vd::test {

// The run most library tests write, and its microphone source's start (Unix ms).
inline constexpr const char* kRun = "run-1";
inline constexpr std::uint64_t kStart = 1'000'000;

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string summary_golden(const std::string& name) {
  return slurp(std::filesystem::path(VD_SOURCE_DIR) / "tests/engine/adapters/conversation_library/golden" / name);
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "library-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    text_root_ = dir_ / "text";
    audio_root_ = dir_ / "audio";
    ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", (dir_ / "locks").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path run_dir(const std::string& id) const { return text_root_ / "runs" / id; }

  // A run folder with the given metadata.json (none when empty) and transcript.jsonl lines.
  std::filesystem::path make_run(const std::string& id, const std::optional<std::string>& metadata,
                                 const std::string& transcript) const {
    const auto dir = run_dir(id);
    std::filesystem::create_directories(dir);
    if (metadata) put(dir / "metadata.json", *metadata);
    put(dir / "transcript.jsonl", transcript);
    return dir;
  }

  std::filesystem::path dir_;
  std::filesystem::path text_root_;
  std::filesystem::path audio_root_;
};

// Another process holding a run's lock shared, as a transcription does, until destroyed.
class RunLockHolder {
 public:
  RunLockHolder(const std::filesystem::path& root, const std::string& run_id) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto lock = platform::open_run_lock(root, run_id);
      if (!lock || !lock->lock_shared()) ::_exit(1);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    held_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    release_ = release[1];
  }
  ~RunLockHolder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  RunLockHolder(const RunLockHolder&) = delete;
  RunLockHolder& operator=(const RunLockHolder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace vd::test
