// Import checks that need no decoding: the extension rule, the duration arithmetic and the
// files refused before anything is decoded.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "adapters/voice_memo/voice_memo.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::voice_memo {
namespace {

using std::chrono::milliseconds;
constexpr const char* kWrongExtension = "external audio must be an .m4a file (AAC / Apple Lossless)";

TEST(VoiceMemoExtension, OnlyM4aInAnyAsciiCase) {
  struct Case {
    const char* path;
    bool accepted;
  } cases[] = {
      {"memo.m4a", true},   {"memo.M4A", true},     {"/a/b/memo.m4A", true}, {"a.b.m4a", true},
      {"memo.m4a/", true},  {"memo.m4a.txt", false}, {"memo.aac", false},     {"memo", false},
      {".m4a", false},      {"/dir.m4a/memo", false}, {"memo.m4", false},      {"memo.m4aa", false},
      {"memo.", false},     {"", false},             {"memo.\xC4\xB0" "4a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_m4a_extension(c.path), c.accepted) << c.path;
}

TEST(VoiceMemoDuration, SampleCountTruncatedToTheMillisecond) {
  struct Case {
    std::uint64_t samples;
    std::int64_t ms;
  } cases[] = {{0, 0}, {15, 0}, {16, 1}, {16001, 1000}, {16016, 1001}, {115'200'000, 7'200'000},
               {115'200'015, 7'200'000}, {115'200'016, 7'200'001}};
  for (const auto& c : cases) EXPECT_EQ(duration_of_samples(c.samples), milliseconds(c.ms)) << c.samples;
}

TEST(VoiceMemoImport, RefusesBeforeDecoding) {
  test::TempDir dir;
  std::ofstream(dir / "memo.wav") << "RIFF";
  std::filesystem::create_directory(dir / "folder.m4a");
  ASSERT_EQ(::mkfifo((dir / "pipe.m4a").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "folder.m4a", dir / "link.m4a");

  struct Case {
    std::filesystem::path path;
    VoiceMemoError::Kind kind;
    std::string text;
  } cases[] = {
      {dir / "memo.wav", VoiceMemoError::Kind::InvalidInput, kWrongExtension},
      {dir / "memo.m4a.txt", VoiceMemoError::Kind::InvalidInput, kWrongExtension},
      {dir / "folder.m4a", VoiceMemoError::Kind::InvalidInput, "audio file must be a regular file"},
      {dir / "link.m4a", VoiceMemoError::Kind::InvalidInput, "audio file must be a regular file"},
      {dir / "pipe.m4a", VoiceMemoError::Kind::InvalidInput, "audio file must be a regular file"},
      // A path that leads nowhere is named, so that the user sees which one was mistyped.
      {dir / "missing.m4a", VoiceMemoError::Kind::System,
       "open audio file " + (dir / "missing.m4a").string() + ": No such file or directory (os error 2)"},
      {dir / "memo.wav" / "x.m4a", VoiceMemoError::Kind::System,
       "open audio file " + (dir / "memo.wav" / "x.m4a").string() + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = decode_voice_memo(c.path, milliseconds(7'200'000));
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
    EXPECT_EQ(r.error().text(), c.text) << c.path;
  }
}

}  // namespace
}  // namespace vd::adapters::voice_memo
