// A saved display language reaches the About window through the step the shell installs; a
// failure there is reported on standard error and the save still stands.

#include "backend/settings/display_language.hpp"
#include "common/json.hpp"
#include "config/settings.hpp"
#include "desktop/settings/settings_fixture.hpp"

namespace {

using vd::settings_test::Desktop;

class LanguageApplier : public Desktop {
 protected:
  void SetUp() override { managed(); }
  void TearDown() override { desktop::backend::set_display_language_applier(nullptr); }
  static constexpr const char* kArgs =
      R"({"settings":{"display_language":"en","display_automatic":false,"generation_language":"ja",)"
      R"("transcription_language":"ja"},"section":"display"})";
};

TEST_F(LanguageApplier, SavedLanguageIsAppliedAndAFailureOnlyReported) {
  std::vector<std::string> applied;
  desktop::backend::set_display_language_applier([&](std::string_view code) -> desktop::backend::Result<void> {
    applied.emplace_back(code);
    return {};
  });
  EXPECT_EQ(ok("save_language_settings", kArgs), "null");
  EXPECT_EQ(applied, std::vector<std::string>{"en"});

  desktop::backend::set_display_language_applier([](std::string_view) -> desktop::backend::Result<void> {
    return vd::fail(desktop::backend::Error::invalid("no window"));
  });
  testing::internal::CaptureStderr();
  const std::string answer = ok("save_language_settings", kArgs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not update About language: no window\n");
  EXPECT_EQ(answer, "null");
  auto saved = vd::config::Settings::read(profile() / "settings.json");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->display_language, vd::domain::Language::En);

  // Nothing is applied when the save fails.
  applied.clear();
  desktop::backend::set_display_language_applier([&](std::string_view code) -> desktop::backend::Result<void> {
    applied.emplace_back(code);
    return {};
  });
  write(profile() / "settings.json", "{");
  EXPECT_FALSE(failure("save_language_settings", kArgs).empty());
  EXPECT_TRUE(applied.empty());
}

// "Use system language": the profile names no display language, and the view follows the
// system until a language of its own is chosen; nothing is kept beside the profile.
TEST_F(LanguageApplier, FollowingTheSystemRemovesTheLanguageFromTheProfile) {
  const auto save = [&](const char* language, bool automatic) {
    return ok("save_language_settings", std::string(R"({"settings":{"display_language":")") + language +
                                            R"(","display_automatic":)" + (automatic ? "true" : "false") +
                                            R"(,"generation_language":"ja","transcription_language":"ja"},"section":"display"})");
  };
  const auto shown = [&] {
    auto answer = vd::json::parse(ok("language_settings"));
    EXPECT_TRUE(answer.ok());
    return answer->find("display_language")->to_compact() + " " + answer->find("display_automatic")->to_compact();
  };
  const auto saved = [&] { return vd::config::Settings::read(profile() / "settings.json")->display_language; };
  EXPECT_EQ(shown(), R"("en" true)");  // a new profile names none
  EXPECT_EQ(save("en", true), "null");
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(shown(), R"("en" true)");
  EXPECT_EQ(save("ja", false), "null");
  EXPECT_EQ(saved(), vd::domain::Language::Ja);
  EXPECT_EQ(shown(), R"("ja" false)");
  EXPECT_EQ(save("en", true), "null");
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(shown(), R"("en" true)");
}

}  // namespace
