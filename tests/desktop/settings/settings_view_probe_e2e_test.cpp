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
    // The file afterwards: display_language, generation, transcription. Following the system, the
    // file still names the language shown, which the agent and the engine read.
    std::string saved_display, saved_generation, saved_transcription;
  };
  const std::vector<Step> steps = {
      {"en", "en", "en", false, std::nullopt, "en", "en", "en"},
      {"ja", "ja", "ja", true, "display", "ja", "en", "en"},
      {"en", "ja", "auto", false, "transcription", "ja", "ja", "auto"},
      {"ja", "en", "en", false, "display", "ja", "ja", "auto"},
      {"en", "en", "en", true, "all", "en", "en", "en"},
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
    EXPECT_EQ(code(saved.generation_language), s.saved_generation) << where;
    EXPECT_EQ(saved.transcription_language, s.saved_transcription) << where;
  }
  // The view the interface reads back follows the file.
  const Value languages = ok("language_settings", std::nullopt, {"LANG=ja_JP.UTF-8"});
  EXPECT_EQ(languages.find("display_automatic")->to_compact(), "true");
  EXPECT_EQ(languages.find("display_language")->to_compact(), R"("ja")");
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
