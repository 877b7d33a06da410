#include <gtest/gtest.h>

#include <cmath>

#include "config/legacy_settings.hpp"
#include "config/profile.hpp"
#include "config/settings.hpp"
#include "test_support.hpp"

namespace vd::config {
namespace {

using namespace vd::config::testing;
namespace fs = std::filesystem;

const std::string kHeader = "# Vezevo Tide managed profile v1\n";

class LegacySettingsTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "p"; }
  Result<Settings, SettingsError> convert(const std::string& body, bool with_header = true) {
    write_text(root() / "settings.env", (with_header ? kHeader : std::string()) + body);
    return Settings::from_legacy(root(), root() / "settings.env");
  }
  std::string refusal(const std::string& body, bool with_header = true) {
    auto r = convert(body, with_header);
    return r.ok() ? std::string("<accepted>") : r.error().text();
  }
  TempDir dir;
};

TEST(LegacyValues, IntegersAndBooleans) {
  using legacy_settings::parse;
  using legacy_settings::parse_bool;
  EXPECT_EQ(parse("K", "+40").value_or(0), 40u);
  EXPECT_EQ(parse("K", "0").value_or(1), 0u);
  EXPECT_EQ(parse("K", "18446744073709551615").value_or(0), 18446744073709551615ull);
  for (const char* bad : {"", "+", "-40", "40GiB", " 40", "40 ", "++1", "18446744073709551616", "1.0"}) {
    auto r = parse("K", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "invalid legacy value for K");
  }
  for (const char* t : {"1", "yes", "YES", "true", "TRUE"}) EXPECT_TRUE(parse_bool(t).value_or(false)) << t;
  for (const char* f : {"0", "no", "NO", "false", "FALSE"}) EXPECT_FALSE(parse_bool(f).value_or(true)) << f;
  for (const char* bad : {"True", "on", "", "Yes", " 1"}) {
    auto r = parse_bool(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "invalid legacy debug flag");
  }
}

TEST(LegacyValues, Floats) {
  using legacy_settings::parse_float;
  EXPECT_EQ(parse_float("K", "-42").value_or(0), -42.0);
  EXPECT_EQ(parse_float("K", "0.800000").value_or(0), 0.8);
  EXPECT_EQ(parse_float("K", "+1e2").value_or(0), 100.0);
  EXPECT_EQ(parse_float("K", ".5").value_or(0), 0.5);
  EXPECT_TRUE(std::isinf(parse_float("K", "-Infinity").value_or(0)));
  EXPECT_TRUE(std::isnan(parse_float("K", "NaN").value_or(0)));
  for (const char* bad : {"", "-", "+-1", "1,5", "0x10", "nan(1)", " 1", "1 dB"}) {
    auto r = parse_float("K", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "invalid legacy value for K");
  }
}

TEST_F(LegacySettingsTest, HeaderOnlyGivesTheNewProfile) {
  auto r = convert("");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Older profiles kept audio beside the conversations: without an audio root of its own the
  // audio root follows the conversation root.
  Settings expected = Settings::new_for(root());
  expected.audio_storage_root = expected.storage_root;
  EXPECT_EQ(*r, expected);
  EXPECT_TRUE(r->tuning.is_empty());
}

TEST_F(LegacySettingsTest, Refusals) {
  const std::string p = "Invalid settings: ";
  struct Case {
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"OPENAI_API_KEY=sk-secret-value\n", p + "move legacy API keys to Keychain and remove them from settings.env before migration"},
      {"RIVIREZO_API_KEY=x\n", p + "move legacy API keys to Keychain and remove them from settings.env before migration"},
      {"VIDUZA_DAZO_DEBUG=on\n", p + "invalid legacy debug flag"},
      {"VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED=True\n", p + "invalid legacy debug flag"},
      {"VIDUZA_DAZO_RECORDING_MAX_GIB=-40\n", p + "invalid legacy value for VIDUZA_DAZO_RECORDING_MAX_GIB"},
      {"VIDUZA_DAZO_RECORDING_MAX_GIB=40GiB\n", p + "invalid legacy value for VIDUZA_DAZO_RECORDING_MAX_GIB"},
      {"VIDUZA_DAZO_RECORDING_MAX_GIB=0\n", p + "retention must be 1\u20138760 hours and capacity 1\u201310240 GiB"},
      {"VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO=high\n", p + "invalid legacy value for VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO"},
      {"VIDUZA_DAZO_PROCESSING_LOCATION=cloud\n", p + "unsupported legacy setting: VIDUZA_DAZO_PROCESSING_LOCATION"},
      {"VIDUZA_DAZO_TRANSCRIPTION_PROVIDER=apple\n", p + "unsupported legacy setting: VIDUZA_DAZO_TRANSCRIPTION_PROVIDER"},
      {"VIDUZA_DAZO_DISPLAY_LANGUAGE=EN\n", p + "unsupported display_language"},
      {"VIDUZA_DAZO_GENERATION_LANGUAGE=fr\n", p + "unsupported generation_language"},
      {"VIDUZA_DAZO_PROCESSING_MODE=local\n", p + "unsupported processing_mode"},
      {"VIDUZA_DAZO_STORAGE_ROOT=relative/data\n", ""},  // validation message checked below
      {"NOT A DOTENV LINE OPENAI_API_KEY=sk-secret-value\n", p + "could not parse legacy dotenv"},
  };
  for (const auto& c : cases) {
    const std::string got = refusal(c.body);
    if (c.text.empty()) {
      EXPECT_EQ(got.rfind(p, 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.text) << c.body;
    }
    EXPECT_EQ(got.find("sk-secret-value"), std::string::npos) << got;
  }
  EXPECT_EQ(refusal("VIDUZA_DAZO_DEBUG=1\n", false), p + "unmanaged dotenv; use an explicit development connection");
  EXPECT_EQ(refusal("\n" + kHeader, false), p + "unmanaged dotenv; use an explicit development connection");
  EXPECT_EQ(refusal("# Vezevo Tide", false), p + "unmanaged dotenv; use an explicit development connection");

  write_text(root() / "settings.env", kHeader + "X=\xff\xfe\n");
  auto not_utf8 = Settings::from_legacy(root(), root() / "settings.env");
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().kind, SettingsError::Kind::Read);
  auto missing = Settings::from_legacy(root(), root() / "absent.env");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, SettingsError::Kind::Read);
}

TEST_F(LegacySettingsTest, ValuesAndDefaults) {
  const fs::path data = dir.path() / "old-data";
  auto r = convert(
      "OPENAI_API_KEY=\n"
      "PYANNOTE_API_KEY='   '\n"
      "VIDUZA_DAZO_CODEX_PATH=\"/anything at all\"\n"
      "VIDUZA_DAZO_STORAGE_ROOT=" + data.native() + "\n"
      "VIDUZA_DAZO_RECORDING_MAX_GIB=+40\n"
      "VIDUZA_DAZO_RECORDING_RETENTION_HOURS=24\n"
      "VIDUZA_DAZO_PROCESSING_MODE=byok\n"
      "VIDUZA_DAZO_DISPLAY_LANGUAGE=en\n"
      "VIDUZA_DAZO_GENERATION_LANGUAGE=en\n"
      "VIDUZA_DAZO_DIARIZATION_MAX_SPEAKERS=3\n"
      "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED=yes\n"
      "VIDUZA_DAZO_DEBUG=FALSE\n"
      "VIDUZA_DAZO_CAPTURE_DURATION_SECONDS=480\n"
      "VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO=0.8000\n"
      "VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS=-42\n"
      "VIDUZA_DAZO_MERGE_TRIGRAM_SIMILARITY=0.55\n"
      "VIDUZA_DAZO_TITLE_GENERATION_MAX_INPUT_CHARS=120000\n"
      "VIDUZA_DAZO_RECORDING_MAX_GIB=41\n");  // the later line wins
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->storage_root, data.native());
  EXPECT_EQ(r->audio_storage_root, data.native());
  EXPECT_EQ(r->recording_root, (root() / "recording").native());
  EXPECT_EQ(r->recording_max_gib, 41u);
  EXPECT_EQ(r->recording_retention_hours, 24u);
  EXPECT_EQ(r->processing_mode, ProcessingMode::Byok);
  EXPECT_EQ(r->display_language, domain::Language::En);
  EXPECT_EQ(r->generation_language, domain::Language::En);
  EXPECT_EQ(r->diarization_max_speakers, 3u);
  EXPECT_TRUE(r->audio_compression_enabled);
  EXPECT_TRUE(r->tuning.is_empty()) << json::to_compact(r->tuning);
  EXPECT_EQ(r->processing_location, ProcessingDestination::Cloud);
  EXPECT_FALSE(r->legacy_processing.has_value());

  auto tuned = convert(
      "VIDUZA_DAZO_CAPTURE_DURATION_SECONDS=481\nVIDUZA_DAZO_DEBUG=yes\n"
      "VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO=0.75\nVIDUZA_DAZO_AUDIO_STORAGE_ROOT=" + (dir.path() / "a").native() + "\n");
  ASSERT_TRUE(tuned.ok()) << tuned.error().text();
  Tuning expected;
  expected.capture_duration_seconds = 481;
  expected.debug = true;
  expected.merge_alignment_ratio = 0.75;
  EXPECT_EQ(tuned->tuning, expected);
  EXPECT_EQ(tuned->storage_root, (root() / "data").native());
  EXPECT_EQ(tuned->audio_storage_root, (dir.path() / "a").native());
}

TEST_F(LegacySettingsTest, InitializeAdoptsSettingsEnvOnceAndKeepsIt) {
  write_text(root() / "settings.env", kHeader + "VIDUZA_DAZO_RECORDING_RETENTION_HOURS=24\n");
  auto p = profile::initialize(root());
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->retention_hours, 24u);
  EXPECT_TRUE(fs::exists(root() / "settings.env"));
  EXPECT_EQ(mode_of(root() / "settings.json"), 0600u);
  // Once settings.json exists the legacy file is not read again, even when it turns bad.
  write_text(root() / "settings.env", "OPENAI_API_KEY=x\n");
  auto again = profile::initialize(root());
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->retention_hours, 24u);

  TempDir other;
  write_text(other.path() / "settings.env", kHeader + "OPENAI_API_KEY=sk-secret-value\n");
  auto refused = profile::initialize(other.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "Invalid settings: move legacy API keys to Keychain and remove them from settings.env before migration");
  EXPECT_FALSE(fs::exists(other.path() / "settings.json"));
}

}  // namespace
}  // namespace vd::config
