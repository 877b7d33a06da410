#pragma once
// A temporary profile root with a settings.json whose consent the test controls, and helpers
// to read the performance folder.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.hpp"
#include "support/temp_dir.hpp"

namespace vd::performance::test {

namespace fs = std::filesystem;

inline const std::string kIdentificationLine =
    R"({"fields":{},"format":"zozovezor-performance","kind":"metadata","offset_us":0,"schema_version":1,"span_id":0})";

class Profile {
 public:
  explicit Profile(bool enabled = true, uint64_t generation = 0) { set_consent(enabled, generation); }

  void set_consent(bool enabled, uint64_t generation) {
    auto s = config::Settings::new_for(dir_.path());
    s.diagnostics_enabled = enabled;
    s.diagnostics_generation = generation;
    std::ofstream(settings_path(), std::ios::trunc) << s.to_file_text();
  }

  const fs::path& root() const { return dir_.path(); }
  fs::path settings_path() const { return dir_.path() / "settings.json"; }
  fs::path performance() const { return dir_.path() / "performance"; }

  // Names in the performance folder, sorted; empty when the folder is missing.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(performance(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<fs::path> traces() const {
    std::vector<fs::path> out;
    for (const auto& n : entries()) {
      if (n.starts_with("trace-")) out.push_back(performance() / n);
    }
    return out;
  }

 private:
  vd::test::TempDir dir_;
};

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_all(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Replaces the value of `key` (a number) by N, so that timing-dependent lines compare exactly.
inline std::string mask_number(const std::string& line, const std::string& key) {
  return std::regex_replace(line, std::regex("\"" + key + "\":[0-9]+"), "\"" + key + "\":N");
}

// Holds an exclusive lock on a file as a live writer would (a separate open file description).
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) std::abort();
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

}  // namespace vd::performance::test
