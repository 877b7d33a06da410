#include "adapters/storage/coordinated_audio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters {
namespace {

using Kind = coordinated_audio::ReadError::Kind;

std::filesystem::path write(const test::TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& b) {
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return dir / name;
}

TEST(CoordinatedAudio, ReadsWavAndDecodesOpus) {
  test::TempDir dir;
  const std::vector<std::int16_t> samples(24000 + 11, 1000);
  const auto wav = audio_codec::write_wav_pcm16(1, 24000, samples).value();
  EXPECT_EQ(coordinated_audio::read(write(dir, "a.wav", wav)).value(), wav);
  auto decoded = coordinated_audio::read(write(dir, "a.opus", audio_codec::encode(wav).value()));
  ASSERT_TRUE(decoded.ok()) << decoded.error().text;
  EXPECT_EQ(decoded->size(), wav.size());
}

TEST(CoordinatedAudio, FailuresCarryTheirKind) {
  test::TempDir dir;
  auto missing = coordinated_audio::read(dir / "missing.opus");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Kind::Os);
  EXPECT_EQ(missing.error().os_code, ENOENT);

  auto empty = coordinated_audio::read(write(dir, "empty.opus", {}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, Kind::InvalidData);

  auto damaged = coordinated_audio::read(write(dir, "bad.opus", {'O', 'g', 'g', 'S', 1, 2, 3}));
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().kind, Kind::InvalidData);
  EXPECT_EQ(damaged.error().text, "Invalid or unsupported stored audio");

  auto nul = coordinated_audio::read(std::filesystem::path(std::string("a\0b", 3)));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind, Kind::InvalidInput);

  if (::geteuid() != 0) {  // root reads files whatever their mode
    const auto locked = write(dir, "locked.wav", {'R', 'I', 'F', 'F'});
    ::chmod(locked.c_str(), 0);
    auto denied = coordinated_audio::read(locked);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().os_code, EACCES);
  }
}

}  // namespace
}  // namespace vd::adapters
