#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "json_text_target.hpp"
#include "recorder_control_target.hpp"
#include "stored_audio_target.hpp"

namespace {

TEST(FuzzCorpus, JsonTextReaderReplaysCorpusWithoutFault) {
  const std::filesystem::path dir = std::filesystem::path(VD_SOURCE_DIR) / "fuzz" / "corpus" / "json_text";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vd_fuzz_json_text(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  EXPECT_GT(count, 10u);
}

TEST(FuzzCorpus, StoredAudioReaderReplaysCorpusWithoutFault) {
  const std::filesystem::path dir = std::filesystem::path(VD_SOURCE_DIR) / "fuzz" / "corpus" / "stored_audio";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vd_fuzz_stored_audio(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  EXPECT_GT(count, 10u);
}

TEST(FuzzCorpus, RecorderControlLinesReplayCorpusWithoutFault) {
  const std::filesystem::path dir = std::filesystem::path(VD_SOURCE_DIR) / "fuzz" / "corpus" / "recorder_control";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vd_fuzz_recorder_control(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  EXPECT_GT(count, 10u);
}

}  // namespace
