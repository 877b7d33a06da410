#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/audio_convert/m4a.hpp"

#include "json_text_target.hpp"
#include "m4a_reader_target.hpp"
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

TEST(FuzzCorpus, M4aReaderReplaysCorpusWithoutFault) {
  const std::filesystem::path dir = std::filesystem::path(VD_SOURCE_DIR) / "fuzz" / "corpus" / "m4a_reader";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vd_fuzz_m4a_reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  EXPECT_GT(count, 10u);
}

// An audio track whose time scale is 0 is refused, the reason told as a refusal: nothing goes
// on "defaulting to 1".
TEST(M4aReader, ATrackTimeScaleOfZeroIsRefusedWithItsReason) {
  for (const char* seed : {"aac-mono-mdhd-timescale-0", "alac-stereo-mdhd-timescale-0"}) {
    SCOPED_TRACE(seed);
    const std::filesystem::path path = std::filesystem::path(VD_SOURCE_DIR) / "fuzz" / "corpus" / "m4a_reader" / seed;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto converted = vd::platform::audio_convert::convert_m4a(fd, 16000 * 8);
    ::close(fd);
    ASSERT_FALSE(converted.ok());
    const std::string& message = converted.error().message;
    EXPECT_NE(message.find("time scale 0"), std::string::npos) << message;
    EXPECT_EQ(message.find("defaulting"), std::string::npos) << message;
    std::cout << seed << ": " << message << "\n";
  }
}

}  // namespace
