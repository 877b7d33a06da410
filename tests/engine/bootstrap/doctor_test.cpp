// The doctor report with stand-in probes for keys, the cloud session and source dependencies.

#include "bootstrap/commands_doctor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace vd::bootstrap {
namespace {

// Runs the report with standard output redirected to a temporary file.
std::pair<int, std::string> doctor(const config::Config& cfg, const cli::AudioInputConfig& input, bool fix,
                                   const DoctorProbes& probes) {
  std::fflush(stdout);
  FILE* tmp = std::tmpfile();
  const int saved = ::dup(1);
  ::dup2(::fileno(tmp), 1);
  const int code = run_doctor_action(cfg, input, diagnostics::LineLogger::standard_error(false), fix, probes);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string out;
  std::rewind(tmp);
  for (int c; (c = std::fgetc(tmp)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(tmp);
  return {code, out};
}

struct Probes {
  bool key_ok = true;
  bool session_ok = true;
  bool deps_ok = true;
  std::vector<std::string> keys_checked{};

  DoctorProbes make() {
    return DoctorProbes{
        [this](const std::string& name, const std::string&) -> Result<void, Error> {
          keys_checked.push_back(name);
          if (key_ok) return {};
          return fail(name + " is not configured");
        },
        [this]() -> Result<void, Error> {
          if (session_ok) return {};
          return fail(std::string("asr_login_required: sign in from Settings > Account"));
        },
        [this](bool, bool fixed) -> Result<void, Error> {
          if (deps_ok || fixed) return {};
          return fail(std::string("speaker embedder dependency check failed: missing"));
        }};
  }
};

config::Config cloud_config() {
  config::Config c;
  c.storage_root = "/srv/z/data";
  c.audio_storage_root = "/srv/z/audio";
  return c;
}

cli::AudioInputConfig microphone_only() {
  cli::AudioInputConfig input;
  input.microphone = cli::SourceSpeakerConfig::default_diarize();
  return input;
}

TEST(Doctor, CloudProfileSignedInPassesAllSixChecks) {
  Probes probes;
  auto [code, out] = doctor(cloud_config(), microphone_only(), false, probes.make());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out,
            "[ok] config: runtime config loaded\n"
            "[ok] openai_api_key: Not required: cloud authentication or local models selected\n"
            "[ok] storage_root: /srv/z/data\n"
            "[ok] audio_storage_root: /srv/z/audio\n"
            "[ok] diarization_credentials: Cloud diarization account session is configured\n"
            "[ok] audio_source: preflight passed\n");
  EXPECT_TRUE(probes.keys_checked.empty());
}

TEST(Doctor, FixPlanListsEveryCheckWithAFix) {
  Probes probes;
  auto [code, out] = doctor(cloud_config(), {}, true, probes.make());
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(out.ends_with("fix plan:\n"
                            "- storage_root: create the storage root directory when it is missing\n"
                            "- audio_storage_root: create the audio storage root directory when it is missing\n"
                            "- diarization_credentials: manual (select cloud sign-in or configure a BYOK key in "
                            "desktop settings)\n"))
      << out;
}

TEST(Doctor, FailuresAreReportedInTheirLinesAndTheStatus) {
  Probes probes;
  probes.session_ok = false;
  probes.deps_ok = false;
  auto [code, out] = doctor(cloud_config(), microphone_only(), true, probes.make());
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("[fail] diarization_credentials: asr_login_required: sign in from Settings > Account\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("[fail] audio_source: speaker embedder dependency check failed: missing\n"), std::string::npos);
  EXPECT_NE(out.find("- audio_source: manual (recording permissions, running target application, and hardware access "
                     "require user action)\n"),
            std::string::npos);

  // A microphone without diarization needs neither the diarizer nor the embedder.
  cli::AudioInputConfig plain;
  plain.microphone = cli::SourceSpeakerConfig{cli::SourceSpeakerConfig::Plain{}};
  auto [plain_code, plain_out] = doctor(cloud_config(), plain, false, probes.make());
  EXPECT_NE(plain_out.find("[ok] audio_source: preflight passed\n"), std::string::npos) << plain_out;
  EXPECT_EQ(plain_code, 1) << "the cloud session is still missing";
}

TEST(Doctor, OwnKeysAreCheckedOnlyWhereTheCloudIsUsed) {
  config::Config byok = cloud_config();
  byok.processing_mode = config::ProcessingMode::Byok;
  Probes missing;
  missing.key_ok = false;
  auto [code, out] = doctor(byok, {}, false, missing.make());
  EXPECT_EQ(code, 1);
  EXPECT_EQ(missing.keys_checked, (std::vector<std::string>{"OPENAI_API_KEY", "PYANNOTE_API_KEY"}));
  EXPECT_NE(out.find("[fail] openai_api_key: OPENAI_API_KEY is not configured\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[fail] diarization_credentials: PYANNOTE_API_KEY is not configured\n"), std::string::npos);

  byok.transcription_provider = config::ModelProvider::Apple;
  byok.summary_provider = config::ModelProvider::Apple;
  byok.diarization_provider = config::DiarizationProvider::Community;
  Probes local;
  auto [local_code, local_out] = doctor(byok, {}, false, local.make());
  EXPECT_EQ(local_code, 0);
  EXPECT_TRUE(local.keys_checked.empty());
  EXPECT_EQ(local_out.find("diarization_credentials"), std::string::npos);
  EXPECT_NE(local_out.find("[ok] openai_api_key: Not required: cloud authentication or local models selected\n"),
            std::string::npos);
}

// A language the device cannot transcribe: the failure names the two settings of the file in
// effect (the keys of a dotenv file) and what changes them.
TEST(Doctor, AnOnDeviceLanguageFailureNamesTheSettingsAndHowToChangeThem) {
  config::Config local = cloud_config();
  local.transcription_provider = config::ModelProvider::Apple;
  local.summary_provider = config::ModelProvider::Apple;
  local.diarization_provider = config::DiarizationProvider::Community;
  const std::string why = "on-device speech recognition for \"ja\" is unsupported: English only.";
  const std::string per_run = "or pass --transcription-language en and --generation-language en to each transcribe.";
  struct Case {
    std::filesystem::path settings;
    std::string hint;
  };
  const Case cases[] = {
      {"/home/u/zz/settings.json",
       "The languages are the settings \"transcription_language\" and \"generation_language\" of "
       "/home/u/zz/settings.json, which no command changes: set both to \"en\" in the desktop app's settings "
       "(Transcription) or in that file, " + per_run},
      {"/home/u/dev.env",
       "The languages are the settings VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE and VIDUZA_DAZO_GENERATION_LANGUAGE of "
       "/home/u/dev.env: set both to en there, " + per_run},
      {"",
       "The languages are the settings \"transcription_language\" and \"generation_language\" of the profile's "
       "settings.json, which no command changes: set both to \"en\" in the desktop app's settings (Transcription) "
       "or in that file, " + per_run},
  };
  for (const Case& c : cases) {
    Probes probes;
    DoctorProbes made = probes.make();
    std::vector<std::string> asked;
    made.on_device_speech = [&](const std::string& language) -> Result<void, Error> {
      asked.push_back(language);
      return fail(why);
    };
    made.settings_path = c.settings;
    auto [code, out] = doctor(local, microphone_only(), false, made);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(asked, std::vector<std::string>{"ja"});
    EXPECT_NE(out.find("[fail] audio_source: " + why + " " + c.hint + "\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vd::bootstrap
