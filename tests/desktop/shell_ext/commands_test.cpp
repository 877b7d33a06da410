// The shell's commands that need no window: the application information with and without a
// build record, the display language taken from the system, and the media update's checks,
// which refuse a bad state before anything reaches the player.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "backend/core/context.hpp"
#include "build_info/build_info.hpp"
#include "shell/about.hpp"
#include "shell/ext_commands.hpp"
#include "desktop/shell_ext/shell_fixture.hpp"
#include "shell/media_session.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace desktop::shell;
namespace backend = desktop::backend;
namespace json = vd::json;
using shell_test::command;

TEST(AppInfo, KeysInOrderWithBuildIdentityAndBuiltAt) {
  vd::test::TempDir dir;
  const auto build = vd::build_info::current();

  auto without = app_info(dir.path(), Language::En);
  ASSERT_TRUE(without) << without.error().display();
  const std::string text = without->to_compact();
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed->find("version")->as_string(), build.display_version());
  EXPECT_EQ(*parsed->find("product_version")->as_string(), build.version);
  EXPECT_TRUE(parsed->find("built_at")->is_null());
  EXPECT_EQ(*parsed->find("environment")->as_string(), "prd");
  EXPECT_EQ(*parsed->find("display_language")->as_string(), "en");
  // The page reads a record whose keys come in this order.
  std::size_t at = 0;
  for (const char* key : {"\"version\"", "\"product_version\"", "\"build\"", "\"revision\"", "\"verification\"",
                          "\"identity\"", "\"built_at\"", "\"environment\"", "\"display_language\""}) {
    const auto found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }

  std::ofstream(dir / "build-info.json") << R"({"built_at":"2026-12-01T10:00:00Z","other":1})";
  auto with = app_info(dir.path(), Language::Ja);
  ASSERT_TRUE(with);
  auto read = json::parse(with->to_compact());
  EXPECT_EQ(*read->find("built_at")->as_string(), "2026-12-01T10:00:00Z");
  EXPECT_EQ(*read->find("display_language")->as_string(), "ja");
}

TEST(AppInfo, AMalformedOrUnreadableBuildRecordFails) {
  const std::pair<std::string, std::string> malformed[] = {
      {"{", "Invalid CLI response: "},
      {R"(["built_at"])", "Invalid CLI response: "},
      {R"({"built_at":5})", "Invalid CLI response: "},
      {R"({})", "Invalid CLI response: "},
  };
  for (const auto& [content, prefix] : malformed) {
    vd::test::TempDir dir;
    std::ofstream(dir / "build-info.json") << content;
    auto info = app_info(dir.path(), Language::En);
    ASSERT_FALSE(info) << content;
    EXPECT_EQ(info.error().display().rfind(prefix, 0), 0u) << info.error().display();
  }
  vd::test::TempDir dir;
  std::filesystem::create_directory(dir / "build-info.json");  // present but not a readable file
  auto info = app_info(dir.path(), Language::En);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind(), backend::Error::Kind::Io);
}

TEST(AppInfo, CommandReadsTheBundlesResourceFolder) {
  vd::test::TempDir dir;
  std::ofstream(dir / "build-info.json") << R"({"built_at":"then"})";
  backend::Context ctx(dir / "state", backend::Bundle{"com.vidazir.zozovezor.prd", dir.path()}, {});
  auto info = command("app_info").body(ctx, json::Object{});
  ASSERT_TRUE(info) << info.error().display();
  EXPECT_NE(info->to_compact().find(R"("built_at":"then")"), std::string::npos);
}

TEST(DisplayLanguage, FirstSystemLanguageThatIsJapaneseOrEnglishDecides) {
  const std::pair<std::vector<std::string>, Language> cases[] = {
      {{"ja_JP.UTF-8", "ja_JP", "ja", "C"}, Language::Ja},
      {{"fr-FR", "EN-us"}, Language::En},
      {{"de", "JA"}, Language::Ja},
      {{"fr", "C"}, Language::En},
      {{"jam", "ja"}, Language::Ja},
      {{}, Language::En},
  };
  for (const auto& [names, language] : cases) EXPECT_EQ(system_language(names), language) << names.size();
}

// Run as the window runs it: the arguments as the page sent them.
TEST(MediaControls, BadStatesAreRefusedBeforeThePlayerIsReached) {
  const std::string bad_args = "Invalid arguments for command update_media_controls: key playback: ";
  const std::pair<const char*, std::string> refused[] = {
      {R"({"title":"t","duration":10,"position":0,"rate":0,"playing":true})", "Invalid media playback state"},
      {R"({"title":"t","duration":10,"position":-1,"rate":1,"playing":true})", "Invalid media playback state"},
      {R"({"title":"t","duration":-0.5,"position":0,"rate":1,"playing":false})", "Invalid media playback state"},
      {R"({"title":"t","duration":10,"position":0,"rate":-2,"playing":true})", "Invalid media playback state"},
      {R"({"title":"t","duration":"10","position":0,"rate":1,"playing":true})", bad_args},
      {R"({"title":"t","duration":10,"position":0,"rate":1})", bad_args},
      {R"({"title":"t","duration":10,"position":0,"rate":1,"playing":"yes"})", bad_args},
      // A key given twice is refused, where the value tree would have kept the last one.
      {R"({"title":"A","title":"B","duration":9,"position":1,"rate":1,"playing":true})", bad_args + "duplicate field `title`"},
      {R"({"title":"A","duration":9,"position":1,"rate":1,"playing":true,"x":1,"x":2})", bad_args + "duplicate field `x`"},
  };
  for (const auto& [playback, text] : refused) {
    auto r = shell_test::update_media_controls_sent(std::string(R"({"session":"s","playback":)") + playback + "}");
    ASSERT_FALSE(r) << playback;
    EXPECT_EQ(r.error().display().rfind(text, 0), 0u) << playback << " -> " << r.error().display();
  }
  auto nul = shell_test::update_media_controls_sent(R"({"session":"ab\u0000c","playback":null})");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(), "nul byte found in provided data at position: 2");

  // A valid state, or none, gets past the checks and only then finds no player.
  for (const char* args : {R"({"session":"s","playback":{"title":"t","duration":10,"position":2.5,"rate":1,"playing":true}})",
                           R"({"session":"s","playback":null})", R"({"session":"s"})"}) {
    auto valid = shell_test::update_media_controls_sent(args);
    ASSERT_FALSE(valid) << args;
    EXPECT_EQ(valid.error().display(), "The desktop window is not available") << args;
  }
}

// The table's row runs the same body, with the arguments as their own sent form: the same refusals.
TEST(MediaControls, TheTablesRowRunsTheWindowsBody) {
  backend::Context ctx("/nonexistent-state", backend::Bundle{}, {});
  for (const char* args : {R"({"session":"s","playback":{"title":"t","duration":"10","position":0,"rate":1,"playing":true}})",
                           R"({"session":"s","playback":{"title":"t","duration":10,"position":0,"rate":0,"playing":true}})",
                           R"({"session":"s\u0000","playback":null})",
                           R"({"session":"s","playback":{"title":"t","duration":10,"position":0,"rate":1,"playing":true}})"}) {
    auto by_row = command("update_media_controls").body(ctx, *json::parse(args));
    auto by_window = shell_test::update_media_controls_sent(args);
    ASSERT_FALSE(by_row) << args;
    ASSERT_FALSE(by_window) << args;
    EXPECT_EQ(by_row.error().display(), by_window.error().display()) << args;
  }
}

TEST(MediaControls, TitleLosesItsNulCharacters) {
  auto p = checked_playback({.title = std::string("a\0b\0", 4), .duration = 1, .position = 0, .rate = 1.5});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "ab");
}

}  // namespace

namespace {

// GIO reads the desktop's application folders once per process, so the folders are set up
// before its first use here.
TEST(DefaultBrowser, IsTheDesktopEntryGioOpensSecureAddressesWith) {
  vd::test::TempDir dir;
  std::filesystem::create_directories(dir / "data/applications");
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "data/applications/org.example.Browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\n"
         "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(dir / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=org.example.Browser.desktop\n";
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "none").c_str(), 1);
  EXPECT_EQ(desktop::shell::default_browser(), "org.example.Browser");
}

}  // namespace
