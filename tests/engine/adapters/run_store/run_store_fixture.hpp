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
  const std::uint32_t data = samples * 2;
  std::vector<std::uint8_t> out;
  out.reserve(44 + data);
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
  };
  tag("RIFF");
  put32(36 + data);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(1);
  put32(sample_rate);
  put32(sample_rate * 2);
  put16(2);
  put16(16);
  tag("data");
  put32(data);
  out.resize(out.size() + data, 0);
  return out;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace vd::test
