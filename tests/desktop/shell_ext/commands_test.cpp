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

json::Value media_args(const std::string& session, const char* playback_json) {
  json::Object args;
  args["session"] = json::Value(session);
  args["playback"] = *json::parse(playback_json);
  return json::Value(std::move(args));
}

TEST(MediaControls, BadStatesAreRefusedBeforeThePlayerIsReached) {
  backend::Context ctx("/nonexistent-state", backend::Bundle{}, {});
  const auto& update = command("update_media_controls");
  const std::pair<const char*, const char*> refused[] = {
      {R"({"title":"t","duration":10,"position":0,"rate":0,"playing":true})", "Invalid media playback state"},
      {R"({"title":"t","duration":10,"position":-1,"rate":1,"playing":true})", "Invalid media playback state"},
      {R"({"title":"t","duration":-0.5,"position":0,"rate":1,"playing":false})", "Invalid media playback state"},
      {R"({"title":"t","duration":10,"position":0,"rate":-2,"playing":true})", "Invalid media playback state"},
      {R"({"title":"t","duration":"10","position":0,"rate":1,"playing":true})", "invalid args `playback`: "},
      {R"({"title":"t","duration":10,"position":0,"rate":1})", "invalid args `playback`: "},
      {R"({"title":"t","duration":10,"position":0,"rate":1,"playing":"yes"})", "invalid args `playback`: "},
  };
  for (const auto& [playback, text] : refused) {
    auto r = update.body(ctx, media_args("s", playback));
    ASSERT_FALSE(r) << playback;
    EXPECT_EQ(r.error().display().rfind(text, 0), 0u) << playback << " -> " << r.error().display();
  }
  auto nul = update.body(ctx, media_args(std::string("ab\0c", 4), "null"));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().display(), "nul byte found in provided data at position: 2");

  // A valid state gets past the checks and only then finds no player.
  auto valid = update.body(ctx, media_args("s", R"({"title":"t","duration":10,"position":2.5,"rate":1,"playing":true})"));
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().display(), "The desktop window is not available");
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
