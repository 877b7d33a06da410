// The settings overview and the language settings through the headless probe, against the real
// engine's managed profile; engines that answer the on-device report as told stand in for it
// where the report decides.

#include "config/settings.hpp"
#include "common/file_lock.hpp"
#include "desktop/probe_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

class SettingsView : public vd::desktop_test::Probe {
 protected:
  void SetUp() override { ok("connection"); }  // start-up makes the managed profile
  vd::config::Settings settings() {
    auto s = vd::config::Settings::read(profile() / "settings.json");
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text());
    return s.ok() ? *s : vd::config::Settings{};
  }
  // The bundled engine replaced by one whose on-device report is `report` (none: it fails).
  void engine_reporting(const std::optional<std::string>& report) {
    fs::remove(resources() / "viduza-dazo");
    write_script("Resources/viduza-dazo",
                 report ? "#!/bin/sh\ncase \"$*\" in *local-models*) echo '" + *report + "';; *) exit 3;; esac\n"
                        : std::string("#!/bin/sh\necho 'no models here' >&2\nexit 1\n"));
  }
  std::string runtime_ready() {
    const Value view = ok("desktop_settings");
    const Value* ready = view.find("runtime_ready");
    return ready != nullptr ? ready->to_compact() : "<none>";
  }
};

TEST_F(SettingsView, ManagedOverview) {
  const Value view = ok("desktop_settings");
  const vd::config::Settings s = settings();
  EXPECT_EQ(view.find("managed")->to_compact(), "true");
  EXPECT_EQ(view.find("developer_connections_available")->to_compact(), "false");
  EXPECT_EQ(view.find("processing_mode")->to_compact(), R"("cloud")");
  EXPECT_EQ(view.find("keys")->to_compact(),
            R"({"OPENAI_API_KEY":{"error":null,"saved":false},"PYANNOTE_API_KEY":{"error":null,"saved":false},)"
            R"("RIVIREZO_API_KEY":{"error":null,"saved":false}})");
  const Value* p = view.find("profile");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->find("root")->to_compact(), Value(profile().string()).to_compact());
  EXPECT_EQ(p->find("config_path")->to_compact(), Value((profile() / "settings.json").string()).to_compact());
  EXPECT_EQ(p->find("retention_hours")->to_compact(), std::to_string(s.recording_retention_hours));
  EXPECT_NE(p->find("audio_compression_enabled"), nullptr);
  EXPECT_NE(p->find("max_gib"), nullptr);
  const Value* paths = view.find("storage_paths");
  ASSERT_NE(paths, nullptr);
  EXPECT_EQ(paths->find("recording")->to_compact(), Value(s.recording_root).to_compact());
  EXPECT_EQ(paths->find("drafts")->to_compact(), Value((fs::path(s.recording_root) / "index.sqlite3").string()).to_compact());
  EXPECT_EQ(paths->find("conversations")->to_compact(), Value(s.storage_root).to_compact());
  EXPECT_EQ(paths->find("audio")->to_compact(), Value(s.audio_storage_root).to_compact());
  ASSERT_NE(view.find("runtime_ready"), nullptr);
}

TEST_F(SettingsView, RuntimeReadyFollowsTheIdentificationComponent) {
  engine_reporting(R"({"speech":{"state":"ready"},"identification":{"state":"ready"}})");
  EXPECT_EQ(runtime_ready(), "true");
  engine_reporting(R"({"speech":{"state":"ready"},"identification":{"state":"action_required"}})");
  EXPECT_EQ(runtime_ready(), "false");
  engine_reporting(R"({"speech":{"state":"ready"}})");
  EXPECT_EQ(runtime_ready(), "false");
  // An engine that cannot report leaves the overview standing.
  engine_reporting(std::nullopt);
  EXPECT_EQ(runtime_ready(), "false");
}

TEST_F(SettingsView, DotenvConnectionAndBrokenProfile) {
  std::ofstream(profile() / "settings.json", std::ios::trunc) << "{";
  const std::string broken = failure("desktop_settings");
  EXPECT_FALSE(broken.empty());
  EXPECT_EQ(broken.find("Missing profile"), std::string::npos) << broken;

  store_unmanaged(write_script("engine.sh", "#!/bin/sh\nexit 0\n"));
  EXPECT_EQ(probe("desktop_settings").stdout_data, "{\"managed\":false}\n");
  EXPECT_EQ(failure("save_language_settings",
                    R"({"settings":{"display_language":"en","generation_language":"en","transcription_language":"en"}})"),
            "Edit language settings in the connected CLI configuration.");
}

std::string language_args(const std::string& display, bool automatic, const std::string& generation,
                          const std::string& transcription, const std::optional<std::string>& section) {
  std::string out = R"({"settings":{"display_language":")" + display + R"(","display_automatic":)" +
                    (automatic ? "true" : "false") + R"(,"generation_language":")" + generation +
                    R"(","transcription_language":")" + transcription +
                    R"(","system_language":"en","editable":true,"unknown":1})";
  if (section) out += R"(,"section":")" + *section + "\"";
  return out + "}";
}

TEST_F(SettingsView, LanguageSavesBySection) {
  struct Step {
    std::string display, generation, transcription;
    bool automatic;
    std::optional<std::string> section;
    // The file afterwards: display_language ("" when the key is absent), generation, transcription.
    // Following the system, the file names no display language.
    std::string saved_display, saved_generation, saved_transcription;
  };
  const std::vector<Step> steps = {
      {"en", "en", "en", false, std::nullopt, "en", "en", "en"},
      {"ja", "ja", "ja", true, "display", "", "en", "en"},
      {"en", "ja", "auto", false, "transcription", "", "ja", "auto"},
      {"ja", "en", "en", false, "display", "ja", "ja", "auto"},
      {"ja", "ja", "auto", false, "transcription", "ja", "ja", "auto"},
      {"en", "en", "en", true, "all", "", "en", "en"},
  };
  auto code = [](vd::domain::Language l) { return std::string(l == vd::domain::Language::En ? "en" : "ja"); };
  for (const Step& s : steps) {
    const auto r = probe("save_language_settings", language_args(s.display, s.automatic, s.generation, s.transcription, s.section));
    ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
    EXPECT_EQ(r.stdout_data, "null\n");
    EXPECT_EQ(r.stderr_data, "");  // no About window to follow here, and nothing to complain about
    const vd::config::Settings saved = settings();
    const std::string where = s.section.value_or("<none>") + " " + s.transcription;
    EXPECT_EQ(saved.display_language ? code(*saved.display_language) : "", s.saved_display) << where;
    EXPECT_EQ(read(profile() / "settings.json").find("display_language") != std::string::npos, !s.saved_display.empty())
        << where;
    EXPECT_EQ(code(saved.generation_language), s.saved_generation) << where;
    EXPECT_EQ(saved.transcription_language, s.saved_transcription) << where;
  }
  EXPECT_FALSE(fs::exists(state() / "display-language.json"));
  // The view the interface reads back follows the file, and so does the engine: both speak the
  // system's language where the profile names none.
  for (const char* lang : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
    const std::string system = std::string(lang).substr(0, 2);
    const Value languages = ok("language_settings", std::nullopt, {std::string("LANG=") + lang});
    EXPECT_EQ(languages.find("display_automatic")->to_compact(), "true") << lang;
    EXPECT_EQ(languages.find("display_language")->to_compact(), "\"" + system + "\"") << lang;
    vd::Subprocess show{.argv = {(resources() / "viduza-dazo").string(), "--config",
                                 (profile() / "settings.json").string(), "config", "show", "--json"},
                        .env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin", std::string("LANG=") + lang}};
    auto shown = show.run();
    ASSERT_TRUE(shown.ok() && shown->succeeded()) << (shown.ok() ? shown->stderr_data : shown.error().text);
    auto parsed = vd::json::parse(shown->stdout_data);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->find("display_language")->to_compact(), "\"" + system + "\"") << lang;
  }
}

// A profile of the previous version that follows the system: it names the language shown and
// the window's state folder holds "display-language.json". It is read as following the system,
// and moved into the profile by that read (the key removed, the file gone); while another settings
// update holds the profile, it is read the same and moved at a later read.
TEST_F(SettingsView, ThePreviousVersionsSystemLanguageChoiceIsReadAsAutomaticAndMoved) {
  struct Case {
    const char* what;
    const char* saved;       // display_language in settings.json; "" for none
    const char* state_file;  // display-language.json; null for none
    bool locked;
    std::string shown, automatic;
    bool key_after, file_after;
  };
  const Case cases[] = {
      {"no preference", "", nullptr, false, R"("ja")", "true", false, false},
      {"a language of its own", "en", nullptr, false, R"("en")", "false", true, false},
      {"the previous version following the system", "en", R"({"automatic":true})", false, R"("ja")", "true", false,
       false},
      {"the same while the profile is busy", "en", R"({"automatic":true})", true, R"("ja")", "true", true, true},
      {"the previous version's own choice", "en", R"({"automatic":false})", false, R"("en")", "false", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(probe("save_language_settings", language_args(*c.saved ? c.saved : "en", !*c.saved, "ja", "ja", "display"))
                  .exit_code,
              0);
    fs::create_directories(state());
    if (c.state_file) std::ofstream(state() / "display-language.json", std::ios::trunc) << c.state_file;
    {
      bool busy = false;
      std::optional<vd::Result<vd::FileLock, vd::FileError>> held;
      if (c.locked) held.emplace(vd::FileLock::try_lock_exclusive(profile() / "settings.lock", busy));
      const Value languages = ok("language_settings", std::nullopt, {"LANG=ja_JP.UTF-8"});
      EXPECT_EQ(languages.find("display_language")->to_compact(), c.shown);
      EXPECT_EQ(languages.find("display_automatic")->to_compact(), c.automatic);
    }
    EXPECT_EQ(settings().display_language.has_value(), c.key_after);
    EXPECT_EQ(fs::exists(state() / "display-language.json"), c.file_after);
    // Read again, once nothing holds the profile: the same answer, from the profile alone.
    const Value again = ok("language_settings", std::nullopt, {"LANG=ja_JP.UTF-8"});
    EXPECT_EQ(again.find("display_language")->to_compact(), c.shown);
    EXPECT_EQ(again.find("display_automatic")->to_compact(), c.automatic);
    if (c.locked) {
      EXPECT_FALSE(settings().display_language.has_value());
      EXPECT_FALSE(fs::exists(state() / "display-language.json"));
    }
    fs::remove(state() / "display-language.json");
  }
}

TEST_F(SettingsView, LanguageRefusalsLeaveTheFile) {
  const std::string before = read(profile() / "settings.json");
  EXPECT_EQ(failure("save_language_settings",
                    R"({"settings":{"display_language":"en","transcription_language":"en"}})")
                .rfind("invalid args `settings`: ", 0),
            0u);
  EXPECT_NE(failure("save_language_settings",
                    R"({"settings":{"display_language":"fr","generation_language":"en","transcription_language":"en"}})")
                .find("invalid args `settings`"),
            std::string::npos);
  // The profile write judges the transcription language.
  EXPECT_FALSE(failure("save_language_settings", language_args("en", false, "en", "klingon", std::nullopt)).empty());
  {
    bool busy = false;
    auto held = vd::FileLock::try_lock_exclusive(profile() / "settings.lock", busy);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(failure("save_language_settings", language_args("en", false, "en", "en", std::nullopt)),
              "Invalid desktop profile: another settings update is in progress");
  }
  EXPECT_EQ(read(profile() / "settings.json"), before);
}

}  // namespace
