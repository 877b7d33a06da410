// Loading our modules: the built FFmpeg module is found through the test program's run path;
// every way a load can fail gives an error naming the library and the reason.

#include "platform/loader/loader.hpp"

#include <gtest/gtest.h>

#include "platform/audio_convert/m4a_module.hpp"

namespace {

using vd::platform::loader::load_module;

TEST(Loader, LoadsAModuleAndGivesItsTable) {
  namespace ac = vd::platform::audio_convert;
  auto first = vd::platform::loader::load<ac::M4aModule>(ac::kM4aModuleFile, ac::kM4aModuleEntry, "FFmpeg");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first.value()->version, ac::M4aModule::kVersion);
  EXPECT_NE(first.value()->convert, nullptr);
  auto again = vd::platform::loader::load<ac::M4aModule>(ac::kM4aModuleFile, ac::kM4aModuleEntry, "FFmpeg");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), first.value());
}

TEST(Loader, FailuresNameTheLibraryAndTheReason) {
  struct Case {
    const char* file;
    const char* entry;
    std::uint32_t version;
    const char* reason;  // found in the error's text
  };
  const Case cases[] = {
      {"libvd-nothing-here.so", "vd_module_nothing", 1, "libvd-nothing-here.so: cannot open shared object file"},
      {"libvd-ffmpeg.so", "vd_module_nothing", 1, "vd_module_nothing"},
      {"libvd-ffmpeg.so", "vd_module_ffmpeg", 999, "libvd-ffmpeg.so is version 1, expected 999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.entry);
    auto r = load_module(c.file, c.entry, c.version, "Example");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().rfind("Example libraries are not available: ", 0), 0u) << r.error().text();
    EXPECT_NE(r.error().text().find(c.reason), std::string::npos) << r.error().text();
  }
}

}  // namespace
