#pragma once
// A private temporary folder with its own runtime lock root, and a small WAV builder.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/wav_bytes.hpp"

namespace vd::test {

class RunStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "run-store-XXXXXX").string();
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

  std::filesystem::path dir_;
  std::filesystem::path text_root_;
  std::filesystem::path audio_root_;
};

// A file's bytes, or "<missing>" when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  return vd::read_file(path).value_or(std::string("<missing>"));
}

// Writes `text` to `path`, creating the folders.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Mono 16-bit PCM WAV with `samples` zero samples.
inline std::vector<std::uint8_t> make_wav(std::uint32_t sample_rate, std::uint32_t samples) {
  return make_wav(std::vector<std::int16_t>(samples), sample_rate);
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace vd::test
