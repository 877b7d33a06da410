// The settings commands through the headless probe against the real engine in a temporary
// managed profile: presets, the processing mode and languages, diagnostics consent, the shell
// command link of an isolated installation, and the name and icon of a desktop entry.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "common/base64.hpp"
#include "common/file_lock.hpp"
#include "config/settings.hpp"
#include "desktop/probe_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::json::Value;

constexpr const char* kSettings = R"({"pipeline":"default","keywords":["Zozovezor"],"microphone":{"mode":"plain"},"applications":[]})";

class SettingsProbe : public vd::desktop_test::Probe {
 protected:
  void SetUp() override { ok("connection"); }  // start-up makes the managed profile
  vd::config::Settings settings() {
    auto s = vd::config::Settings::read(profile() / "settings.json");
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text());
    return s.ok() ? *s : vd::config::Settings{};
  }
};

TEST_F(SettingsProbe, PresetCreatedThenUpdated) {
  const Value created = ok("save_preset", std::string(R"({"name":"Weekly sync","settings":)") + kSettings + "}");
  const Value* id = created.find("id");
  ASSERT_TRUE(id != nullptr && id->is_string()) << created.to_compact();
  ok("save_preset", R"({"id":)" + id->to_compact() + R"(,"name":"Weekly review","settings":)" + kSettings + "}");
  const Value bootstrap = ok("bootstrap");
  const std::string presets = bootstrap.find("presets")->to_compact();
  EXPECT_NE(presets.find("Weekly review"), std::string::npos) << presets;
  EXPECT_EQ(presets.find("Weekly sync"), std::string::npos) << presets;
  // The engine judges the name; its refusal comes back as the engine's.
  EXPECT_EQ(failure("save_preset", std::string(R"({"name":"","settings":)") + kSettings + "}").rfind("CLI failed: ", 0), 0u);
  // An id that looks like an option is a preset the engine does not know, never a request for
  // its help.
  const std::string unknown = failure("save_preset", std::string(R"({"id":"--help","name":"-n","settings":)") + kSettings + "}");
  EXPECT_EQ(unknown.rfind("CLI failed: ", 0), 0u) << unknown;
  EXPECT_EQ(unknown.find("Usage"), std::string::npos) << unknown;
}

TEST_F(SettingsProbe, ProcessingModeAndLanguages) {
  EXPECT_EQ(ok("language_settings", std::nullopt, {"LANGUAGE=fr:en_GB"}).to_compact(),
            R"({"display_automatic":true,"display_language":"en","editable":true,"generation_language":"ja",)"
            R"("system_language":"en","transcription_language":"ja"})");
  // The interface's key order.
  EXPECT_EQ(probe("language_settings", std::nullopt, {"LANG=ja_JP.UTF-8"}).stdout_data,
            R"({"display_language":"ja","display_automatic":true,"system_language":"ja","generation_language":"ja",)"
            R"("transcription_language":"ja","editable":true})"
            "\n");

  EXPECT_EQ(failure("save_processing_mode", R"({"mode":"byok"})"),
            "BYOK settings require a local or staging authentication environment.");
  EXPECT_EQ(ok("save_processing_mode", R"({"mode":"cloud"})").to_compact(), "null");
  EXPECT_EQ(settings().processing_mode, vd::config::ProcessingMode::Cloud);
  {
    bool busy = false;
    auto held = vd::FileLock::try_lock_exclusive(profile() / "settings.lock", busy);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(failure("save_processing_mode", R"({"mode":"cloud"})"),
              "Invalid desktop profile: another settings update is in progress");
  }
  EXPECT_EQ(ok("local_setup_seen", R"({"acknowledge":true})").to_compact(), "true");
  EXPECT_EQ(read(profile() / "local-setup-seen-v1"), "1");
}

TEST_F(SettingsProbe, DiagnosticsConsentGeneration) {
  const std::uint64_t before = settings().diagnostics_generation;
  EXPECT_EQ(ok("diagnostic_consent").to_compact(), "null");
  ok("save_diagnostic_settings", R"({"enabled":true})");
  EXPECT_EQ(settings().diagnostics_generation, before + 1);
  EXPECT_TRUE(settings().diagnostics_enabled);
  EXPECT_EQ(ok("diagnostic_consent").to_compact(), std::to_string(before + 1));
  ok("report_diagnostic",
     R"({"code":"ui_exception","frames":[{"function":"SettingsView","lineno":12}],"generation":)" + std::to_string(before + 1) + "}");
  EXPECT_NE(read(profile() / "diagnostics" / "queue.json").find("SettingsView"), std::string::npos);
}

TEST_F(SettingsProbe, ApiKeyNeverReachesOutputOrFiles) {
  const std::string key = "sk-proj-do-not-print-4242";
  const auto r = probe("save_api_key", R"({"provider":"openai","value":")" + key + "\"}");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_data + r.stderr_data, "BYOK settings require a local or staging authentication environment.\n");
  for (const auto& entry : fs::recursive_directory_iterator(home())) {
    if (entry.is_regular_file() && entry.path().filename() != "viduza-dazo") {
      EXPECT_EQ(read(entry.path()).find(key), std::string::npos) << entry.path();
    }
  }
}

// The probe copied into an application folder of another identifier: an isolated installation.
TEST_F(SettingsProbe, IsolatedShellCommandLink) {
  const fs::path contents = home() / "Verify.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  fs::create_directories(contents / "Resources");
  std::ofstream(contents / "Info.plist")
      << "<plist><dict><key>CFBundleIdentifier</key><string>com.example.zozovezor.verify</string></dict></plist>";
  const fs::path probe_copy = contents / "MacOS" / "zozovezor-desktop-probe";
  fs::copy_file(VD_PROBE_BINARY, probe_copy);
  fs::create_symlink(VD_ENGINE_BINARY, contents / "Resources" / "viduza-dazo");
  const fs::path launcher = write_script("Verify.app/Contents/Resources/viduza-dazo-launcher", "#!/bin/sh\n");
  vd::Subprocess p{.argv = {probe_copy.string(), "change_cli_registration", R"({"destination":"user","remove":false})"},
                   .env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin",
                           "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + (home() / "verify-state").string(),
                           "XDG_DATA_HOME=" + (home() / "verify-data").string()},
                   .time_limit = std::chrono::seconds(120)};
  auto r = p.run();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0) << r->stderr_data;
  auto report = vd::json::parse(r->stdout_data);
  ASSERT_TRUE(report.ok()) << r->stdout_data;
  EXPECT_EQ(report->find("isolated")->to_compact(), "true");
  EXPECT_EQ(report->find("user")->find("state")->to_compact(), R"("registered")");
  const fs::path link = home() / "verify-state" / "cli-verification" / "home" / ".local" / "bin" / "zozovezor";
  EXPECT_EQ(fs::read_symlink(link), launcher);
  EXPECT_FALSE(fs::exists(home() / ".local"));
}

// A PNG of the given size made with gdk-pixbuf.
void write_png(const fs::path& path, int width, int height) {
  fs::create_directories(path.parent_path());
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(image, 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(image);
}

TEST_F(SettingsProbe, ApplicationPresentationFromADesktopEntry) {
  const fs::path data = home() / "data";
  fs::create_directories(data / "applications");
  std::ofstream(data / "applications" / "org.example.Meeting.desktop")
      << "[Desktop Entry]\nType=Application\nName=Example Meeting\nExec=/bin/true\nIcon=org.example.Meeting\n";
  std::ofstream(data / "applications" / "org.example.Plain.desktop")
      << "[Desktop Entry]\nType=Application\nName=Plain Tool\nExec=/bin/true\n";
  write_png(data / "icons" / "hicolor" / "128x128" / "apps" / "org.example.Meeting.png", 128, 96);

  const auto raw = probe("application_presentation", R"({"bundleId":"org.example.Meeting"})");
  ASSERT_EQ(raw.exit_code, 0) << raw.stderr_data;
  EXPECT_EQ(raw.stdout_data.rfind(R"({"display_name":"Example Meeting","icon_data_url":"data:image/png;base64,)", 0), 0u)
      << raw.stdout_data;
  const Value answer = *vd::json::parse(raw.stdout_data);
  const std::string url = *answer.find("icon_data_url")->as_string();
  auto png = vd::base64_decode(url.substr(url.find(',') + 1));
  ASSERT_TRUE(png.ok());
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>((*png)[at]) << 24) | (static_cast<unsigned char>((*png)[at + 1]) << 16) |
           (static_cast<unsigned char>((*png)[at + 2]) << 8) | static_cast<unsigned char>((*png)[at + 3]);
  };
  EXPECT_EQ(be32(16), 64u);  // IHDR width
  EXPECT_EQ(be32(20), 64u);  // IHDR height

  EXPECT_EQ(ok("application_presentation", R"({"bundleId":"org.example.Plain"})").to_compact(),
            R"({"display_name":"Plain Tool","icon_data_url":null})");
  EXPECT_EQ(failure("application_presentation", R"({"bundleId":"org.example.Missing"})"),
            "application discovery failed: no application information returned");
  EXPECT_EQ(failure("application_presentation", R"({"bundleId":"../applications/org.example.Plain"})"),
            "application discovery failed: no application information returned");
}

TEST_F(SettingsProbe, ApplicationPresentationEdges) {
  const fs::path apps = home() / "data" / "applications";
  fs::create_directories(apps);
  // An icon that cannot be drawn leaves the answer without one.
  std::ofstream(apps / "org.example.Broken.desktop")
      << "[Desktop Entry]\nType=Application\nName=Broken Icon\nExec=/bin/true\nIcon=" << (home() / "icon.png").string() << "\n";
  std::ofstream(home() / "icon.png") << "not an image";
  EXPECT_EQ(ok("application_presentation", R"({"bundleId":"org.example.Broken"})").to_compact(),
            R"({"display_name":"Broken Icon","icon_data_url":null})");
  // An identifier with a NUL inside never reaches the lookup.
  EXPECT_EQ(failure("application_presentation", R"({"bundleId":"org.example.Broken\u0000x"})"),
            std::string("cannot resolve application: org.example.Broken") + '\0' + "x");
}

}  // namespace
