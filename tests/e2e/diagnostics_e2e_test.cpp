// The engine's `diagnostics` command in a temporary profile: the status report with consent
// off and on, and delivery from several engine processes to a loopback fake service.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "config/settings.hpp"
#include "diagnostics/queue_files.hpp"
#include "engine_fixture.hpp"
#include "support/clock.hpp"
#include "support/fake_server.hpp"

namespace vd::e2e {
namespace {

namespace fs = std::filesystem;

class DiagnosticsCommand : public Engine {
 protected:
  fs::path profile() { return home() / "profile"; }
  fs::path settings() { return profile() / "settings.json"; }
  void consent(bool enabled, uint64_t generation) {
    auto s = config::Settings::new_for(profile());
    s.diagnostics_enabled = enabled;
    s.diagnostics_generation = generation;
    fs::create_directories(profile());
    std::ofstream(settings(), std::ios::trunc) << s.to_file_text();
  }
  vd::SubprocessResult diagnostics(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"--config", settings().string(), "diagnostics"});
    return run(std::move(args), std::move(env));
  }
};

TEST_F(DiagnosticsCommand, StatusWithConsentOffAndOn) {
  consent(false, 1);
  fs::create_directories(profile() / "diagnostics");
  std::ofstream(profile() / "diagnostics" / "queue.json") << R"({"events":[],"recent":[]})";
  auto off = diagnostics({"--status"});
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_EQ(off.stdout_data, "{\"counters\":[],\"enabled\":false,\"pending\":[],\"receipts\":[]}\n");
  EXPECT_FALSE(fs::exists(profile() / "diagnostics" / "queue.json"));

  consent(true, 1);
  EXPECT_EQ(diagnostics({"--code", "recording-failed", "--generation", "1"}).exit_code, 0);
  EXPECT_EQ(diagnostics({"--code", "recorder-exit", "--generation", "2"}).exit_code, 0);  // another generation
  auto on = diagnostics({"--status"});
  EXPECT_EQ(on.exit_code, 0);
  auto value = json::parse(on.stdout_data);
  ASSERT_TRUE(value.ok()) << on.stdout_data;
  EXPECT_EQ(*value->find("enabled")->as_bool(), true);
  EXPECT_EQ(*value->find("transport_configured")->as_bool(), false);  // this build has no DSN
  const json::Array& pending = *value->find("pending")->as_array();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(*pending[0].find("code")->as_string(), "recording_failed");
}

TEST_F(DiagnosticsCommand, StatusFailsWhileTheQueueIsBusyAndBridgeAlwaysSucceeds) {
  consent(true, 1);
  bool busy = false;
  auto held = FileLock::try_lock_exclusive(profile() / "diagnostics.lock", busy);
  ASSERT_TRUE(held.ok() && !busy);
  auto r = diagnostics({"--status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stderr_data.find("Diagnostics are busy"), std::string::npos) << r.stderr_data;
  EXPECT_EQ(diagnostics({"--code", "cloud-failed"}).exit_code, 0);
}

TEST_F(DiagnosticsCommand, TwoProcessesNeverDeliverTheSameEvent) {
  consent(true, 5);
  vd::test::FakeServer server;
  server.route("POST", "/api/9/envelope/", [](const vd::test::ReceivedRequest&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // keeps each event in flight a while
    res.status = 200;
  });
  diagnostics::Queue queue;
  std::set<std::string> queued;
  for (int i = 0; i < 8; ++i) {
    diagnostics::Event e;
    e.id = std::string(31, 'a') + std::to_string(i);
    e.at = vd::test::wall_clock_ms();
    e.generation = 5;
    e.code = diagnostics::DiagnosticCode::CloudFailed;
    e.release = "zozovezor@1+0";
    e.environment = "prd";
    e.os_version = "12";
    queued.insert(e.id);
    queue.events.push_back(std::move(e));
  }
  ASSERT_TRUE(diagnostics::save(profile(), queue).ok());
  const std::string dsn = "VIDUZA_DAZO_DIAGNOSTICS_DSN=http://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                          std::to_string(server.port()) + "/9";

  for (int round = 0; round < 10 && !diagnostics::load(profile()).events.empty(); ++round) {
    std::thread other([&] { diagnostics({}, {dsn}); });
    diagnostics({}, {dsn});
    other.join();
  }
  std::multiset<std::string> sent;
  for (const auto& r : server.requests()) sent.insert(r.body.substr(13, 32));
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), queued);
  EXPECT_EQ(sent.size(), queued.size()) << "an event was delivered twice";
  EXPECT_TRUE(diagnostics::load(profile()).events.empty());
}

}  // namespace
}  // namespace vd::e2e

namespace vd::e2e {
namespace {

// `doctor` on a fresh profile: healthy with on-device processing and a fixed-speaker microphone,
// broken with the user's own keys and none configured.
class DoctorCommand : public Engine {
 protected:
  void SetUp() override {
    ASSERT_EQ(run({"config", "initialize", "--root", (home() / "p").string()}).exit_code, 0);
  }
  vd::SubprocessResult doctor(std::vector<std::string> extra) {
    std::vector<std::string> args{"--microphone-fixed-speaker", "alice", "--config", (home() / "p" / "settings.json").string(),
                                  "doctor"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, {"VIDUZA_DAZO_CLI_LAUNCHER=" + (home() / "launcher").string()});
  }
  // Replaces the profile's transcription language (a fresh profile's is "ja").
  void set_language(const std::string& from, const std::string& to) {
    const fs::path settings = home() / "p" / "settings.json";
    std::ifstream in(settings);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string key = "\"transcription_language\": \"";
    const auto at = text.find(key + from + "\"");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, key.size() + from.size(), key + to);
    std::ofstream(settings, std::ios::trunc) << text;
  }
};

TEST_F(DoctorCommand, HealthyAndBrokenProfilesWithAndWithoutFix) {
  ASSERT_EQ(run({"config", "set-processing-location", "--root", (home() / "p").string(), "local"}).exit_code, 0);
  // On-device speech here is English only.
  set_language("ja", "en");
  const std::string registration =
      "[warn] cli_bundle: " + (home() / "launcher").string() +
      "\n[info] cli_registration: /usr/local/bin/zozovezor: " +
      (fs::exists("/usr/local/bin/zozovezor") ? "existing command; not managed by this installation"
                                              : "not installed (optional)") +
      "\n[info] cli_registration: " + (home() / ".local/bin/zozovezor").string() + ": not installed (optional)\n";
  const std::string checks = "[ok] config: runtime config loaded\n"
                             "[ok] openai_api_key: Not required: cloud authentication or local models selected\n"
                             "[ok] storage_root: " + (home() / "p" / "data").string() + "\n"
                             "[ok] audio_storage_root: " + (home() / "p" / "audio").string() + "\n"
                             "[ok] audio_source: preflight passed\n";
  auto healthy = doctor({});
  EXPECT_EQ(healthy.exit_code, 0) << healthy.stderr_data;
  EXPECT_EQ(healthy.stdout_data, registration + checks);
  auto plan = doctor({"--fix"});
  EXPECT_EQ(plan.exit_code, 0);
  EXPECT_EQ(plan.stdout_data, registration + checks +
                                  "fix plan:\n- storage_root: create the storage root directory when it is missing\n"
                                  "- audio_storage_root: create the audio storage root directory when it is missing\n");
  EXPECT_FALSE(fs::exists(home() / "p" / "data" / "runs")) << "doctor only reads";

  // A local Japanese profile cannot transcribe on this computer: the source check says so and
  // names what works.
  set_language("en", "ja");
  auto japanese = doctor({});
  EXPECT_EQ(japanese.exit_code, 1);
  EXPECT_NE(japanese.stdout_data.find(
                "[fail] audio_source: on-device speech recognition for \"ja\" is unsupported: Not available on this "
                "computer: on-device speech recognition here is English only. Select English, or use your own API key "
                "or Zozovezor cloud processing for other languages. The languages are the settings "
                "\"transcription_language\" and \"generation_language\" of " + (home() / "p" / "settings.json").string() +
                ", which no command changes: set both to \"en\" in the desktop app's settings (Transcription) or in "
                "that file, or pass --transcription-language en and --generation-language en to each transcribe.\n"),
            std::string::npos)
      << japanese.stdout_data;

  // Own keys for cloud processing, and no key anywhere.
  const fs::path settings = home() / "p" / "settings.json";
  std::ifstream in(settings);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  for (auto [from, to] : {std::pair<std::string, std::string>{"\"processing_mode\": \"cloud\"", "\"processing_mode\": \"byok\""},
                          {"\"processing_location\": \"local\"", "\"processing_location\": \"cloud\""}}) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
  }
  std::ofstream(settings, std::ios::trunc) << text;
  auto broken = doctor({"--fix"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.stdout_data.find("[fail] openai_api_key: "), std::string::npos) << broken.stdout_data;
  EXPECT_NE(broken.stdout_data.find("- openai_api_key: manual (configure an OpenAI key in desktop settings)\n"),
            std::string::npos);
  EXPECT_NE(broken.stdout_data.find("- diarization_credentials: manual (select cloud sign-in or configure a BYOK key in "
                                    "desktop settings)\n"),
            std::string::npos);
}

// Without the resampler module the on-device helper can read no recording (none is at 16 kHz):
// where speech is recognised on this computer, `doctor` names the missing module; with cloud
// processing it has nothing to say about it.
TEST_F(DoctorCommand, NamesAMissingResamplerWhereSpeechIsRecognisedOnThisComputer) {
  const fs::path contents = home() / "Zozovezor.app" / "Contents";
  fs::create_directories(contents / "Resources");
  fs::create_directories(contents / "Frameworks");
  const fs::path engine = contents / "Resources" / "viduza-dazo";
  fs::copy_file(VD_ENGINE_BINARY, engine);
  const auto doctor_of = [&](const fs::path& program) {
    return run_argv({program.string()},
                    {"--microphone-fixed-speaker", "alice", "--config", (home() / "p" / "settings.json").string(),
                     "doctor", "--fix"},
                    {"VIDUZA_DAZO_CLI_LAUNCHER=" + (home() / "launcher").string()}, std::chrono::seconds(60));
  };
  const auto cloud = doctor_of(engine);
  EXPECT_EQ(cloud.stdout_data.find("resampler"), std::string::npos) << cloud.stdout_data;

  ASSERT_EQ(run({"config", "set-processing-location", "--root", (home() / "p").string(), "local"}).exit_code, 0);
  set_language("ja", "en");
  const auto missing = doctor_of(engine);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.stdout_data.find("[fail] resampler: libsoxr libraries are not available: "), std::string::npos)
      << missing.stdout_data;
  EXPECT_NE(missing.stdout_data.find("libvd-soxr.so"), std::string::npos) << missing.stdout_data;
  EXPECT_NE(missing.stdout_data.find("; without it on-device speech recognition reads only audio at 16000 Hz, and "
                                     "recordings are kept at 24000 Hz\n"),
            std::string::npos)
      << missing.stdout_data;
  EXPECT_NE(missing.stdout_data.find("- resampler: manual (install libsoxr (the Debian package libsoxr0), which the "
                                     "bundle's Frameworks/libvd-soxr.so needs)\n"),
            std::string::npos)
      << missing.stdout_data;

  // The build's own bundle has the module: no line.
  const auto found = doctor_of(VD_ENGINE_BINARY);
  EXPECT_EQ(found.stdout_data.find("resampler"), std::string::npos) << found.stdout_data;
}

}  // namespace
}  // namespace vd::e2e
