#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/dotenv.hpp"
#include "config/resolve.hpp"
#include "config/settings.hpp"
#include "test_support.hpp"

namespace vd::config {
namespace {

using namespace vd::config::testing;
using K = ConfigKey;

// The profile folders of the build's identifier: the current one and the older one that still
// wins while it holds settings.
struct BuildFolders {
  std::string current;
  std::string older;
};
std::optional<BuildFolders> build_folders() {
  if (build_identifier() == "com.vidazir.zozovezor.prd") return BuildFolders{"zozovezor", "vt-prd"};
  if (build_identifier() == "com.vuradizozez.viduza-dazo.desktop") return BuildFolders{"zozovezor-stg", "viduza-dazo-desktop"};
  return std::nullopt;
}

TEST(ResolveConfigPath, Precedence) {
  const auto folders = build_folders();
  if (!folders) GTEST_SKIP() << "a build identifier without a profile folder of its own";
  const std::string profile = folders->current + "/settings.json";
  struct Case {
    std::optional<std::string> option;
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;
  } cases[] = {
      {"/o/custom.env", {{"VIDUZA_DAZO_DOTENV_PATH", "/d/.env"}, {"HOME", "/h"}}, "/o/custom.env"},
      {std::nullopt, {{"VIDUZA_DAZO_DOTENV_PATH", "/d/.env"}, {"HOME", "/h"}}, "/d/.env"},
      // Set but empty still wins over the profile.
      {std::nullopt, {{"VIDUZA_DAZO_DOTENV_PATH", ""}, {"HOME", "/h"}}, ""},
      {std::nullopt, {{"HOME", "/h"}}, "/h/.local/share/" + profile},
      {std::nullopt, {{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}, "/x/" + profile},
      // A relative XDG folder does not count.
      {std::nullopt, {{"HOME", "/h"}, {"XDG_DATA_HOME", "x"}}, "/h/.local/share/" + profile},
      {std::nullopt, {}, ".local/share/" + profile},
  };
  for (const auto& c : cases) {
    platform::Environment env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    std::optional<std::filesystem::path> option;
    if (c.option) option = *c.option;
    EXPECT_EQ(resolve_config_path(option, env), c.expected);
  }
}

TEST(ResolveConfigPath, OlderProfileFolderWinsWhenItHoldsSettings) {
  const auto folders = build_folders();
  if (!folders) GTEST_SKIP() << "a build identifier without an older profile folder";
  TempDir dir;
  auto env = env_of({{"HOME", dir.path().native()}});
  EXPECT_EQ(resolve_config_path(std::nullopt, env), dir / ".local/share" / folders->current / "settings.json");
  write_text(dir / ".local/share" / folders->older / "settings.env", "x=1\n");
  EXPECT_EQ(resolve_config_path(std::nullopt, env), dir / ".local/share" / folders->older / "settings.json");
}

TEST(ConfigPath, ExtensionChoosesTheReader) {
  struct Case {
    const char* path;
    bool settings;
  } cases[] = {{"/p/settings.json", true}, {"/p/a.b.json", true}, {"/p/.json", false},
               {"/p/settings.JSON", false}, {"/p/.env", false},       {"/p/json", false}};
  for (const auto& c : cases) EXPECT_EQ(is_settings_path(c.path), c.settings) << c.path;
}

class ResolveFixture : public ::testing::Test {
 protected:
  std::filesystem::path settings_file(const std::string& extra_tuning = "") {
    Settings s = Settings::new_for(dir.path() / "profile");
    if (!extra_tuning.empty()) s.tuning.debug = true;
    auto p = dir / "profile/settings.json";
    write_text(p, s.to_file_text());
    return p;
  }
  TempDir dir;
};

// Which source wins for one key, by configuration path kind.
TEST_F(ResolveFixture, EnvironmentOverridesOnlyWithADotenvFile) {
  auto settings = settings_file();
  auto dotenv = dir / "dev.env";
  write_text(dotenv, "VIDUZA_DAZO_STORAGE_ROOT=/from/file\nVIDUZA_DAZO_DEBUG=1\nOPENAI_API_KEY=file-key\n");
  auto env = env_of({{"VIDUZA_DAZO_STORAGE_ROOT", "/from/env"},
                     {"VIDUZA_DAZO_DEBUG", "0"},
                     {"OPENAI_API_KEY", "env-key"},
                     {"PYANNOTE_API_KEY", "py-env"},
                     {"RIVIREZO_API_KEY", "rv-env"}});

  auto from_settings = RawConfig::resolve(settings, env);
  ASSERT_TRUE(from_settings.ok()) << from_settings.error().text();
  EXPECT_EQ(from_settings->get(K::StorageRoot),
            (RawEntry{(dir.path() / "profile/data").native(), ConfigSource::Settings}));
  EXPECT_FALSE(from_settings->get(K::Debug).has_value());
  EXPECT_EQ(from_settings->get(K::OpenaiApiKey), (RawEntry{"env-key", ConfigSource::Environment}));
  EXPECT_EQ(from_settings->get(K::PyannoteApiKey), (RawEntry{"py-env", ConfigSource::Environment}));
  EXPECT_EQ(from_settings->get(K::RivirezoApiKey), (RawEntry{"rv-env", ConfigSource::Environment}));
  EXPECT_EQ(from_settings->get(K::RecordingDurationSeconds), (RawEntry{"360", ConfigSource::Default}));

  auto from_dotenv = RawConfig::resolve(dotenv, env);
  ASSERT_TRUE(from_dotenv.ok()) << from_dotenv.error().text();
  EXPECT_EQ(from_dotenv->get(K::StorageRoot), (RawEntry{"/from/env", ConfigSource::Environment}));
  EXPECT_EQ(from_dotenv->get(K::Debug), (RawEntry{"0", ConfigSource::Environment}));
  EXPECT_EQ(from_dotenv->get(K::OpenaiApiKey), (RawEntry{"env-key", ConfigSource::Environment}));

  auto file_only = RawConfig::resolve(dotenv, platform::Environment{});
  ASSERT_TRUE(file_only.ok());
  EXPECT_EQ(file_only->get(K::StorageRoot), (RawEntry{"/from/file", ConfigSource::DotEnv}));
  EXPECT_EQ(file_only->get(K::OpenaiApiKey), (RawEntry{"file-key", ConfigSource::DotEnv}));
  auto config = Config::from_path(dotenv, env);
  ASSERT_TRUE(config.ok());
  EXPECT_FALSE(config->debug_enabled);
}

TEST_F(ResolveFixture, SettingsPathWithoutKeysInEnvironment) {
  auto settings = settings_file();
  auto env = env_of({{"OPENAI_API_KEY", std::string("\xff")}});  // not UTF-8: absent
  auto c = Config::from_path(settings, env);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->openai_api_key, "");
  EXPECT_EQ(c->openai_api_key_source, ConfigSource::Environment);
  EXPECT_EQ(c->storage_root, dir.path() / "profile/data");
}

TEST_F(ResolveFixture, DotenvEdgeCases) {
  // Missing file: only environment and defaults.
  auto missing = Config::from_path(dir / "nope.env", platform::Environment{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "invalid config: missing required value: VIDUZA_DAZO_STORAGE_ROOT");
  // A directory counts as missing.
  std::filesystem::create_directories(dir / "adir");
  EXPECT_TRUE(RawConfig::resolve(dir / "adir", platform::Environment{}).ok());
  // Later line wins.
  write_text(dir / "twice.env", "VIDUZA_DAZO_STORAGE_ROOT=/a\nVIDUZA_DAZO_STORAGE_ROOT=/b\n");
  auto twice = Config::storage_root_from_path(dir / "twice.env", platform::Environment{});
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*twice, "/b");
  // An empty environment value wins over the file and is then refused.
  write_text(dir / "lang.env", "VIDUZA_DAZO_STORAGE_ROOT=/a\nVIDUZA_DAZO_TRANSCRIPTION_LANGUAGE=en\n");
  auto lang = Config::from_path(dir / "lang.env", env_of({{"VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE", ""}}));
  ASSERT_FALSE(lang.ok());
  EXPECT_EQ(lang.error().text(), "invalid config: empty value for VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE from environment");
  // Capital JSON extension: read as dotenv.
  write_text(dir / "conf.JSON", "VIDUZA_DAZO_STORAGE_ROOT=/dotenv\n");
  auto caps = Config::storage_root_from_path(dir / "conf.JSON", platform::Environment{});
  ASSERT_TRUE(caps.ok()) << caps.error().text();
  EXPECT_EQ(*caps, "/dotenv");
}

TEST_F(ResolveFixture, RelativeDotenvPathFoundInParentFolder) {
  write_text(dir / "dev.env", "VIDUZA_DAZO_STORAGE_ROOT=/parent\n");
  std::filesystem::create_directories(dir / "a/b");
  ScopedCwd cwd(dir / "a/b");
  auto root = Config::storage_root_from_path("dev.env", platform::Environment{});
  ASSERT_TRUE(root.ok()) << root.error().text();
  EXPECT_EQ(*root, "/parent");
}

TEST_F(ResolveFixture, UnreadableSettingsOrDotenvFail) {
  write_text(dir / "bad/settings.json", "{");
  auto bad = Config::from_path(dir / "bad/settings.json", platform::Environment{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ConfigError::Kind::Settings);
  EXPECT_EQ(bad.error().text().rfind("Invalid settings JSON: ", 0), 0u) << bad.error().text();
  auto none = Config::from_path(dir / "none/settings.json", platform::Environment{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "Could not read settings: No such file or directory");
}

TEST(DotEnv, ParseErrorsQuoteOnlyTheKey) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"abc def\n", "Error parsing line: 'abc=***', error at line index: 4"},
      {"OPENAI_API_KEY=sk-SECRET trailing\n", "Error parsing line: 'OPENAI_API_KEY=***', error at line index: 25"},
      {"PYANNOTE_API_KEY=\"sk-SECRET\n", "Error parsing line: 'PYANNOTE_API_KEY=***', error at line index: 28"},
      {"OPENAI_API_KEY=a\\qSECRET\n", "Error parsing line: 'OPENAI_API_KEY=***', error at line index: 17"},
      {"export RIVIREZO_API_KEY=x y\n", "Error parsing line: 'RIVIREZO_API_KEY=***', error at line index: 26"},
      {"9SECRET=1\n", "Error parsing line: '***', error at line index: 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_dotenv(c.text, platform::Environment{});
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text, c.expected);
    EXPECT_EQ(r.error().text.find("SECRET"), std::string::npos);
  }
  // Through the loader the message keeps its prefix.
  TempDir dir;
  write_text(dir / "s.env", "OPENAI_API_KEY=sk-SECRET x\n");
  auto loaded = Config::from_path(dir / "s.env", platform::Environment{});
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().text(), "failed to read .env: Error parsing line: 'OPENAI_API_KEY=***', error at line index: 25");
}

TEST(DotEnv, Syntax) {
  auto env = env_of({{"FROM_ENV", "E"}});
  auto r = parse_dotenv(
      "# comment\n"
      "\n"
      "export A=1\n"
      "B = 'lit $FROM_ENV \\n'\n"
      "C=\"q \\\"x\\\" $A ${FROM_ENV}\"\n"
      "D=plain # trailing comment\n"
      "E=$A$MISSING-${B}\n"
      "F=\"multi\nline\"\n"
      "G=\n"
      "H.dotted=ok   \r\n",
      env);
  ASSERT_TRUE(r.ok()) << r.error().text;
  std::vector<DotEnvPair> expected = {
      {"A", "1"},
      {"B", "lit $FROM_ENV \\n"},
      {"C", "q \"x\" 1 E"},
      {"D", "plain"},
      {"E", "1-lit $FROM_ENV \\n"},
      {"F", "multi\nline"},
      {"G", ""},
      {"H.dotted", "ok"},
  };
  EXPECT_EQ(*r, expected);
}

TEST_F(ResolveFixture, Lookups) {
  // A valid storage root next to an invalid debug flag: lookups work, the full load fails.
  write_text(dir / "a.env", "VIDUZA_DAZO_STORAGE_ROOT=/s\nVIDUZA_DAZO_DEBUG=maybe\n");
  platform::Environment none;
  EXPECT_FALSE(Config::from_path(dir / "a.env", none).ok());
  auto roots = Config::storage_roots_from_path(dir / "a.env", none);
  ASSERT_TRUE(roots.ok());
  EXPECT_EQ(*roots, (StorageRoots{"/s", "/s"}));

  write_text(dir / "b.env", "VIDUZA_DAZO_STORAGE_ROOT=s\nVIDUZA_DAZO_AUDIO_STORAGE_ROOT=a\n");
  auto rel = Config::storage_roots_from_path(dir / "b.env", none);
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.error().text(), "invalid config: relative path is not allowed for VIDUZA_DAZO_STORAGE_ROOT from .env: s");
  auto missing = Config::storage_root_from_path(dir / "none.env", none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "invalid config: missing required value: VIDUZA_DAZO_STORAGE_ROOT");

  auto name = Config::name_provider_from_path(dir / "none.env", none);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, (ProcessingChoice{ProcessingMode::Cloud, ""}));
  auto settings = settings_file();
  auto with_key = Config::name_provider_from_path(settings, env_of({{"OPENAI_API_KEY", "k1"}, {"RIVIREZO_API_KEY", "k2"}}));
  ASSERT_TRUE(with_key.ok());
  EXPECT_EQ(*with_key, (ProcessingChoice{ProcessingMode::Cloud, "k1"}));
  auto candidate =
      Config::candidate_provider_from_path(dir / "none.env", env_of({{"VIDUZA_DAZO_PROCESSING_MODE", "byok"}, {"RIVIREZO_API_KEY", "k2"}}));
  ASSERT_TRUE(candidate.ok());
  EXPECT_EQ(*candidate, (ProcessingChoice{ProcessingMode::Byok, "k2"}));
  auto bad_mode = Config::candidate_provider_from_path(dir / "none.env", env_of({{"VIDUZA_DAZO_PROCESSING_MODE", "x"}}));
  ASSERT_FALSE(bad_mode.ok());
  EXPECT_EQ(bad_mode.error().errors.size(), 1u);

  auto lang = Config::draft_language_from_path(dir / "none.env", none);
  ASSERT_TRUE(lang.ok());
  EXPECT_EQ(*lang, TranscriptionLanguage::of("ja"));
  auto lang_auto = Config::draft_language_from_path(dir / "none.env", env_of({{"VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE", "auto"}}));
  ASSERT_TRUE(lang_auto.ok());
  EXPECT_TRUE(lang_auto->is_automatic());
  auto lang_bad = Config::draft_language_from_path(dir / "none.env", env_of({{"VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE", "xx"}}));
  ASSERT_FALSE(lang_bad.ok());
  EXPECT_EQ(lang_bad.error().text(),
            "invalid config: invalid transcription language mode value for VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE from "
            "environment: xx");
}

}  // namespace
}  // namespace vd::config
