// `config show` through the engine program: the text and JSON forms of a fresh desktop
// profile, the derived processing location, credentials kept out of the output, and the
// configuration errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;

class ConfigShow : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    const auto init = run({"config", "initialize", "--root", profile().string()});
    ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
  }

  fs::path profile() const { return home() / "profile"; }
  fs::path settings() const { return profile() / "settings.json"; }

  vd::SubprocessResult show(const fs::path& config, bool json, std::vector<std::string> env = {}) {
    std::vector<std::string> args{"config", "show"};
    if (json) args.push_back("--json");
    args.push_back("--config");
    args.push_back(config.string());
    return run(std::move(args), std::move(env));
  }

  // A dotenv configuration with the three roots and the given extra lines.
  fs::path dotenv(const std::string& name, const std::string& lines) {
    const fs::path path = home() / name;
    std::ofstream(path) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                        << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                        << "VIDUZA_DAZO_RECORDING_ROOT=" << (home() / "r").string() << "\n"
                        << lines;
    return path;
  }

  static std::string line_of(const std::string& text, const std::string& key) {
    const std::string start = key + ": ";
    const auto at = text.find("\n" + start) != std::string::npos ? text.find("\n" + start) + 1
                    : text.rfind(start, 0) == 0                  ? 0
                                                                 : std::string::npos;
    if (at == std::string::npos) return "<missing " + key + ">";
    return text.substr(at + start.size(), text.find('\n', at) - at - start.size());
  }

  static void failed(const vd::SubprocessResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, message + "\n");
  }
};

// A fresh profile names no display language: the engine speaks the system's, here Japanese.
TEST_F(ConfigShow, TextFormOfFreshProfile) {
  const auto r = show(settings(), false, {"LANG=ja_JP.UTF-8"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(r.stderr_data, "");
  const std::string p = profile().string();
  // settings.json carries no byte quota: the recording size limit is unbounded.
  EXPECT_EQ(r.stdout_data,
            "processing_location: cloud\n"
            "config_path: " + p + "/settings.json\n"
            "storage_root: " + p + "/data\n"
            "audio_storage_root: " + p + "/audio\n"
            "display_language: ja\n"
            "generation_language: ja\n"
            "processing_mode: cloud\n"
            "transcription_provider: cloud\n"
            "summary_provider: cloud\n"
            "diarization_provider: cloud\n"
            "recording_root: " + p + "/recording\n"
            "recording_retention_hours: 72\n"
            "recording_max_bytes: 18446744073709551615\n"
            "transcription_pipeline: separated\n"
            "transcription_language: ja\n"
            "transcription_max_duration_seconds: 10800\n"
            "recording_duration_seconds: 360\n"
            "capture_duration_seconds: 480\n"
            "capture_overlap_seconds: 15\n"
            "debug_enabled: false\n"
            "title_generation_model: gpt-6-luna\n"
            "title_generation_max_input_chars: 120000\n");
}

TEST_F(ConfigShow, JsonFormOfFreshProfileIsPrettyInDeclaredOrder) {
  const auto r = show(settings(), true, {"LANG=ja_JP.UTF-8"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(r.stderr_data, "");
  const std::string p = profile().string();
  EXPECT_EQ(r.stdout_data,
            "{\n"
            "  \"audio_compression_enabled\": false,\n"
            "  \"processing_location\": \"cloud\",\n"
            "  \"processing_mode\": \"cloud\",\n"
            "  \"config_path\": \"" + p + "/settings.json\",\n"
            "  \"storage_root\": \"" + p + "/data\",\n"
            "  \"audio_storage_root\": \"" + p + "/audio\",\n"
            "  \"recording_root\": \"" + p + "/recording\",\n"
            "  \"recording_retention_hours\": 72,\n"
            "  \"recording_max_bytes\": 18446744073709551615,\n"
            "  \"transcription_pipeline\": \"separated\",\n"
            "  \"transcription_language\": \"ja\",\n"
            "  \"transcription_max_duration_seconds\": 10800,\n"
            "  \"recording_duration_seconds\": 360,\n"
            "  \"capture_duration_seconds\": 480,\n"
            "  \"capture_overlap_seconds\": 15,\n"
            "  \"capture_silence_threshold_dbfs\": -42.0,\n"
            "  \"capture_silence_min_duration_ms\": 700,\n"
            "  \"capture_tail_silence_min_duration_ms\": 250,\n"
            "  \"debug_enabled\": false,\n"
            "  \"display_language\": \"ja\",\n"
            "  \"transcription_provider\": \"cloud\",\n"
            "  \"summary_provider\": \"cloud\",\n"
            "  \"diarization_provider\": \"cloud\",\n"
            "  \"generation_language\": \"ja\",\n"
            "  \"title_generation_model\": \"gpt-6-luna\",\n"
            "  \"title_generation_max_input_chars\": 120000\n"
            "}\n");
}

// Where the profile names no display language, the system's decides, as the desktop's window reads it;
// a named one stands whatever the system's.
TEST_F(ConfigShow, DisplayLanguageFollowsTheSystemWhereTheProfileNamesNone) {
  const struct {
    std::vector<std::string> env;
    const char* shown;
  } cases[] = {
      {{}, "en"},
      {{"LANG=ja_JP.UTF-8"}, "ja"},
      {{"LANG=de_DE.UTF-8"}, "en"},
      {{"LANG=en_GB.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}, "ja"},
      {{"LANGUAGE=fr:ja", "LANG=en_US.UTF-8"}, "ja"},
      {{"LC_ALL=ja_JP.UTF-8", "LANG=en_US.UTF-8"}, "ja"},
  };
  for (const auto& c : cases) {
    const auto r = show(settings(), false, c.env);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
    EXPECT_EQ(line_of(r.stdout_data, "display_language"), c.shown) << (c.env.empty() ? "" : c.env.back());
  }
  std::string text = vd::read_file(settings()).value();
  text.insert(text.find('{') + 1, "\n  \"display_language\": \"en\",");
  std::ofstream(settings(), std::ios::trunc) << text;
  EXPECT_EQ(line_of(show(settings(), false, {"LANG=ja_JP.UTF-8"}).stdout_data, "display_language"), "en");
}

TEST_F(ConfigShow, ProcessingLocationLanguageAndNoCredentials) {
  struct Case {
    const char* name;
    const char* lines;
    const char* location;
    const char* language;
  };
  const Case cases[] = {
      // The processing mode does not enter the derivation.
      {"local-byok", "TRANSCRIPTION_PROVIDER=apple\nSUMMARY_PROVIDER=apple\nDIARIZATION_PROVIDER=community\n"
                     "PROCESSING_MODE=byok\nTRANSCRIPTION_LANGUAGE=en\n", "local", "en"},
      {"cloud-byok", "PROCESSING_MODE=byok\nTRANSCRIPTION_LANGUAGE=auto\n", "cloud", "auto"},
      {"mixed", "TRANSCRIPTION_PROVIDER=apple\nSUMMARY_PROVIDER=apple\nDIARIZATION_PROVIDER=cloud\n", "mixed", "ja"},
      {"mixed-summary", "SUMMARY_PROVIDER=apple\n", "mixed", "ja"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lines;
    for (std::string rest = c.lines; !rest.empty(); rest.erase(0, rest.find('\n') + 1))
      lines += "VIDUZA_DAZO_" + rest.substr(0, rest.find('\n') + 1);
    lines += "VIDUZA_DAZO_OPENAI_API_KEY=sk-secret-openai\nVIDUZA_DAZO_PYANNOTE_API_KEY=secret-pyannote\n";
    const fs::path config = dotenv(std::string(c.name) + ".env", lines);

    const auto text = show(config, false);
    ASSERT_EQ(text.exit_code, 0) << text.stderr_data;
    EXPECT_EQ(line_of(text.stdout_data, "processing_location"), c.location);
    EXPECT_EQ(line_of(text.stdout_data, "transcription_language"), c.language);
    EXPECT_EQ(line_of(text.stdout_data, "config_path"), config.string());
    EXPECT_EQ(std::count(text.stdout_data.begin(), text.stdout_data.end(), '\n'), 22);
    EXPECT_EQ(text.stdout_data.find('{'), std::string::npos);

    const auto json = show(config, true);
    ASSERT_EQ(json.exit_code, 0) << json.stderr_data;
    EXPECT_NE(json.stdout_data.find("  \"processing_location\": \"" + std::string(c.location) + "\",\n"),
              std::string::npos);
    EXPECT_NE(json.stdout_data.find("  \"transcription_language\": \"" + std::string(c.language) + "\",\n"),
              std::string::npos);
    for (const auto* out : {&text.stdout_data, &json.stdout_data}) EXPECT_EQ(out->find("secret"), std::string::npos);
  }
}

TEST_F(ConfigShow, KeysFromTheEnvironmentNeverShow) {
  // Keys set in the environment, one of them carrying a line break, in both output forms.
  const fs::path config = dotenv("env-keys.env", "");
  const std::vector<std::string> env{"OPENAI_API_KEY=sk-envsecret-1", "PYANNOTE_API_KEY=pk-envsecret-2",
                                     "RIVIREZO_API_KEY=rk-envsecret\r\nX-Line: 3"};
  for (bool json : {false, true}) {
    const auto r = show(config, json, env);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
    for (const auto* out : {&r.stdout_data, &r.stderr_data}) {
      EXPECT_EQ(out->find("envsecret"), std::string::npos) << *out;
      EXPECT_EQ(out->find("sk-"), std::string::npos) << *out;
    }
  }
}

TEST_F(ConfigShow, ConfigurationErrors) {
  // The engine configuration cannot be loaded.
  const fs::path bad = home() / "bad.json";
  {
    std::ifstream in(settings());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find("\"separated\""), 11, "\"bogus\"");
    std::ofstream(bad) << text;
  }
  const std::string invalid =
      "Invalid settings: invalid config: invalid transcription pipeline value for "
      "VIDUZA_DAZO_TRANSCRIPTION_PIPELINE from settings.json: bogus";
  failed(show(bad, false), invalid);
  failed(show(bad, true), invalid);

  // The engine configuration loads but the recording configuration does not.
  const std::vector<std::string> env{"VIDUZA_DAZO_RECORDING_EXECUTION_ROOT=relative/rec"};
  const std::string relative = "relative path is not allowed for VIDUZA_DAZO_RECORDING_ROOT: relative/rec";
  failed(show(settings(), false, env), relative);
  failed(show(settings(), true, env), relative);
}

TEST_F(ConfigShow, UnwritableStandardOutputFailsWithStatusOne) {
  // Standard output closed: the write error goes to standard error. A pipe whose reader is gone
  // fails as quietly as other tools do.
  struct Case {
    const char* setup;
    const char* output;
    const char* outcome;  // exit code, lines on standard error
  };
  const Case cases[] = {{"", "preexec_fn=lambda: os.close(1)", "1 1\n"},
                        {"r,w=os.pipe(); os.close(r)\n", "stdout=w", "1 0\n"}};
  for (const Case& c : cases) {
    const std::string script = std::string("import os,subprocess,sys\n") + c.setup +
                               "p=subprocess.run([sys.argv[1],'config','show',*sys.argv[2:-1],'--config',sys.argv[-1]]," +
                               c.output + ",stderr=subprocess.PIPE)\n"
                               "print(p.returncode, p.stderr.decode().count(chr(10)))\n";
    for (bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.output) + (json ? " --json" : ""));
      std::vector<std::string> argv{"/usr/bin/python3", "-c", script, VD_ENGINE_BINARY};
      if (json) argv.push_back("--json");
      argv.push_back(settings().string());
      vd::Subprocess p{.argv = argv, .env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin"},
                       .time_limit = std::chrono::seconds(30)};
      auto r = p.run();
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->stdout_data, c.outcome) << r->stderr_data;
    }
  }
}

}  // namespace
