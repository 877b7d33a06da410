#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/settings.hpp"

namespace vd::config {
namespace {

const std::string kMinimal =
    R"({"schema_version":1,"storage_root":"/p/data","audio_storage_root":"/p/audio","recording_root":"/p/recording",)"
    R"("recording_retention_hours":72,"recording_max_gib":30,"transcription_language":"ja",)"
    R"("transcription_pipeline":"separated","title_generation_model":"gpt-6-luna")";

// The minimal file with `extra` members appended (each starting with a comma).
std::string minimal(const std::string& extra = "") { return kMinimal + extra + "}"; }

const char* kNewProfileBytes = R"({
  "audio_compression_enabled": false,
  "diagnostics_enabled": false,
  "diagnostics_generation": 0,
  "processing_mode": "cloud",
  "schema_version": 1,
  "start_preferences": {
    "last_kind": null,
    "situations": {}
  },
  "storage_root": "/p/data",
  "audio_storage_root": "/p/audio",
  "recording_root": "/p/recording",
  "recording_retention_hours": 72,
  "recording_max_gib": 30,
  "transcription_language": "ja",
  "transcription_pipeline": "separated",
  "processing_location": "cloud",
  "generation_language": "ja",
  "title_generation_model": "gpt-6-luna"
}
)";

TEST(Settings, MinimalFileReadsWithDefaultsAndWritesTheNewProfileBytes) {
  auto r = Settings::from_text(minimal());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, Settings::new_for("/p"));
  EXPECT_EQ(r->processing_location, ProcessingDestination::Cloud);
  EXPECT_TRUE(r->tuning.is_empty());
  EXPECT_EQ(r->to_file_text(), kNewProfileBytes);
  auto values = Settings::values(*r);
  EXPECT_EQ(values.at("VIDUZA_DAZO_DISPLAY_LANGUAGE"), "ja");
  EXPECT_EQ(values.count("VIDUZA_DAZO_DEBUG"), 0u);
}

TEST(Settings, FullRecordRoundTripsByteForByte) {
  Settings s = Settings::new_for("/p");
  s.own_speaker_id = "me";
  s.diagnostics_enabled = true;
  s.diagnostics_generation = 7;
  s.processing_mode = ProcessingMode::Byok;
  s.processing_location.reset();
  s.legacy_processing = ProcessingProviders{ModelProvider::Apple, ModelProvider::Cloud, DiarizationProvider::Community};
  s.display_language = domain::Language::En;
  s.generation_language = domain::Language::En;
  s.diarization_max_speakers = 4;
  s.tuning.capture_silence_threshold_dbfs = -42.0;
  s.tuning.merge_trigram_similarity = 0.55;
  s.tuning.debug = true;
  s.start_preferences.last_kind = domain::SituationKind::Memo;
  s.start_preferences.situations.entries[domain::SituationKind::Media] =
      SituationPreference{domain::SituationListening::Speakers, domain::SituationPresence::Group, {"org.example.Player"}, std::nullopt};
  s.start_preferences.situations.entries[domain::SituationKind::Online] =
      SituationPreference{domain::SituationListening::Headphones, domain::SituationPresence::Alone, {}, "me"};
  std::string text = s.to_file_text();
  // Situations in kind order, not insertion or name order.
  EXPECT_LT(text.find("\"online\""), text.find("\"media\""));
  auto back = Settings::from_text(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->to_file_text(), text);

  auto values = Settings::values(s);
  EXPECT_EQ(values.at("VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS"), "-42");
  EXPECT_EQ(values.at("VIDUZA_DAZO_MERGE_TRIGRAM_SIMILARITY"), "0.55");
  EXPECT_EQ(values.at("VIDUZA_DAZO_DEBUG"), "true");
  EXPECT_EQ(values.at("VIDUZA_DAZO_TRANSCRIPTION_PROVIDER"), "apple");
  EXPECT_EQ(values.at("VIDUZA_DAZO_DIARIZATION_PROVIDER"), "community");
  EXPECT_EQ(values.at("VIDUZA_DAZO_DISPLAY_LANGUAGE"), "en");
  EXPECT_EQ(values.count("VIDUZA_DAZO_PROCESSING_LOCATION"), 0u);
}

TEST(Settings, SchemaChecks) {
  const std::string kBoth = "Invalid settings: choose one processing_location or preserve legacy_processing, not both";
  const std::string kRetention = "Invalid settings: retention must be 1\u20138760 hours and capacity 1\u201310240 GiB";
  auto with = [](const std::string& key, const std::string& value) {
    std::string text = kMinimal;
    auto at = text.find("\"" + key + "\":");
    auto end = text.find_first_of(",}", at);
    return text.substr(0, at) + "\"" + key + "\":" + value + text.substr(end) + "}";
  };
  std::string root89 = "/" + std::string(88, 'r');
  struct Case {
    std::string text;
    std::string expected;  // "" means accepted; a prefix for JSON errors ending in "*"
  } cases[] = {
      {minimal(R"(,"legacy_processing":{"transcription_provider":"cloud","summary_provider":"cloud","diarization_provider":"cloud"})"), kBoth},
      {minimal(R"(,"processing_location":null)"), kBoth},
      {minimal(R"(,"processing_location":{"local":null})"), ""},
      {minimal(R"(,"processing_location":null,"legacy_processing":{"transcription_provider":"cloud","summary_provider":"cloud","diarization_provider":"cloud","extra":1})"), ""},
      {with("schema_version", "2"), "Invalid settings: unsupported schema version"},
      {with("recording_retention_hours", "0"), kRetention},
      {with("recording_retention_hours", "8761"), kRetention},
      {with("recording_max_gib", "0"), kRetention},
      {with("recording_max_gib", "10241"), kRetention},
      {with("recording_retention_hours", "8760"), ""},
      {with("recording_max_gib", "10240"), ""},
      {with("recording_root", "\"" + root89 + "\""), ""},
      {with("recording_root", "\"" + root89 + "r\""), "Invalid settings: recording path is too long for the socket"},
      {with("transcription_language", "\"de\""),
       "Invalid settings: invalid config: invalid transcription language mode value for "
       "VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE from settings.json: de"},
      {with("recording_root", "\"/x/Mobile Documents/r\""),
       "Invalid settings: recording root must be local and outside iCloud Drive: /x/Mobile Documents/r"},
      {minimal(R"(,"unknown_key":1)"), "Invalid settings JSON: unknown field `unknown_key`*"},
      {minimal(R"(,"tuning":null)"), "Invalid settings JSON: invalid type: null, expected struct Tuning*"},
      {minimal(R"(,"start_preferences":null)"), "Invalid settings JSON: invalid type: null*"},
      {minimal(R"(,"tuning":{"debug":null,"merge_alignment_ratio":0.5})"), ""},
      {minimal(R"(,"tuning":{"verbose":true})"), "Invalid settings JSON: unknown field `verbose`*"},
      {minimal(R"(,"schema_version":1)"), "Invalid settings JSON: duplicate field `schema_version`*"},
      {with("recording_max_gib", "-1"), "Invalid settings JSON: invalid value: integer `-1`, expected u64*"},
      {with("schema_version", "1.5"), "Invalid settings JSON: invalid type: floating point `1.5`, expected u32*"},
      {R"({"schema_version":1})", "Invalid settings JSON: missing field `storage_root`*"},
      {minimal(R"(,"start_preferences":{"last_kind":null,"situations":{"party":{}}})"),
       "Invalid settings JSON: unknown variant `party`*"},
      {"{", "Invalid settings JSON: EOF while parsing an object*"},
  };
  for (const auto& c : cases) {
    auto r = Settings::from_text(c.text);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << "\n" << (r.ok() ? "" : r.error().text());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.text;
    if (c.expected.back() == '*') {
      std::string prefix = c.expected.substr(0, c.expected.size() - 1);
      EXPECT_EQ(r.error().text().substr(0, prefix.size()), prefix) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.expected);
    }
  }
}

TEST(Settings, OlderProviderKeysConvertInMemory) {
  auto apple_only = Settings::from_text(minimal(R"(,"transcription_provider":"apple")"));
  ASSERT_TRUE(apple_only.ok()) << apple_only.error().text();
  EXPECT_EQ(apple_only->processing_location, std::nullopt);
  EXPECT_EQ(apple_only->legacy_processing,
            (ProcessingProviders{ModelProvider::Apple, ModelProvider::Cloud, DiarizationProvider::Cloud}));

  auto cloud = Settings::from_text(minimal(R"(,"diarization_provider":"cloud")"));
  ASSERT_TRUE(cloud.ok());
  EXPECT_EQ(cloud->processing_location, ProcessingDestination::Cloud);
  EXPECT_FALSE(cloud->legacy_processing);

  auto local = Settings::from_text(
      minimal(R"(,"transcription_provider":"apple","summary_provider":{"apple":null},"diarization_provider":"community")"));
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->processing_location, ProcessingDestination::Local);

  auto conflict = Settings::from_text(minimal(R"(,"summary_provider":"cloud","processing_location":"cloud")"));
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().text(), "Invalid settings: conflicting old and new processing settings");

  auto bad = Settings::from_text(minimal(R"(,"summary_provider":"community")"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, SettingsError::Kind::Json);
  EXPECT_NE(bad.error().text().find("unknown variant `community`"), std::string::npos) << bad.error().text();
}

TEST(Settings, ValidationRunsTheConfigurationRules) {
  Settings s = Settings::new_for("/p");
  s.tuning.capture_overlap_seconds = 480;
  auto r = Settings::validate(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid config: VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS from settings.json must be smaller than "
            "VIDUZA_DAZO_CAPTURE_DURATION_SECONDS: overlap_seconds=480 capture_duration_seconds=480");
}

}  // namespace
}  // namespace vd::config
