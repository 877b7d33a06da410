#include <gtest/gtest.h>

#include <limits>

#include "config/config.hpp"
#include "config/recording.hpp"
#include "config/settings.hpp"
#include "test_support.hpp"

namespace vd::config {
namespace {

using namespace vd::config::testing;

TEST(RecordingConfig, FromValues) {
  using Map = std::map<std::string, std::string>;
  const std::string kRoot = "VIDUZA_DAZO_RECORDING_ROOT";
  const std::string kHours = "VIDUZA_DAZO_RECORDING_RETENTION_HOURS";
  const std::string kGib = "VIDUZA_DAZO_RECORDING_MAX_GIB";
  struct Case {
    Map values;
    std::string error;  // "" means accepted
  } cases[] = {
      {{}, "missing required value: VIDUZA_DAZO_RECORDING_ROOT"},
      {{{kRoot, "   "}}, "empty value for VIDUZA_DAZO_RECORDING_ROOT"},
      {{{kRoot, "rec"}}, "relative path is not allowed for VIDUZA_DAZO_RECORDING_ROOT: rec"},
      {{{kRoot, "/Users/u/Library/Mobile Documents/x"}},
       "recording root must be local and outside iCloud Drive: /Users/u/Library/Mobile Documents/x"},
      {{{kRoot, "/Users/u/mobile documents/x"}}, ""},
      {{{kRoot, "/r"}, {kHours, "0"}}, "VIDUZA_DAZO_RECORDING_RETENTION_HOURS must be a positive integer: 0"},
      {{{kRoot, "/r"}, {kHours, "-1"}}, "VIDUZA_DAZO_RECORDING_RETENTION_HOURS must be a positive integer: -1"},
      {{{kRoot, "/r"}, {kHours, "+"}}, "VIDUZA_DAZO_RECORDING_RETENTION_HOURS must be a positive integer: +"},
      {{{kRoot, "/r"}, {kHours, "5124095576030431"}}, ""},
      {{{kRoot, "/r"}, {kHours, "5124095576030432"}}, "VIDUZA_DAZO_RECORDING_RETENTION_HOURS is too large"},
      {{{kRoot, "/r"}, {kGib, "17179869183"}}, ""},
      {{{kRoot, "/r"}, {kGib, "17179869184"}}, "VIDUZA_DAZO_RECORDING_MAX_GIB is too large"},
      {{{kRoot, "/r"}, {"VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED", "on"}}, "Invalid audio compression setting"},
  };
  for (const auto& c : cases) {
    auto r = RecordingConfig::from_values(c.values);
    if (c.error.empty()) EXPECT_TRUE(r.ok()) << r.error().text();
    else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  auto plus = RecordingConfig::from_values({{kRoot, "/r"}, {kHours, "+48"}, {"VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED", "YES"}});
  ASSERT_TRUE(plus.ok());
  EXPECT_EQ(plus->retention.count(), 48u * 3600);
  EXPECT_TRUE(plus->audio_compression_enabled);
  auto largest = RecordingConfig::from_values({{kRoot, "/r"}, {kHours, "5124095576030431"}});
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->retention.count(), 5124095576030431ull * 3600);
}

TEST(RecordingConfig, FromPathSettingsLiftsTheQuotaDotenvKeepsIt) {
  TempDir dir;
  auto settings = dir / "p/settings.json";
  write_text(settings, Settings::new_for(dir / "p").to_file_text());
  auto from_settings = RecordingConfig::from_path(settings, platform::Environment{});
  ASSERT_TRUE(from_settings.ok()) << from_settings.error().text();
  EXPECT_EQ(from_settings->max_bytes, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(from_settings->recording_root, dir / "p/recording");
  EXPECT_EQ(from_settings->retention.count(), 72u * 3600);

  // The execution root replaces the root of a settings file too.
  auto exec = RecordingConfig::from_path(settings, env_of({{"VIDUZA_DAZO_RECORDING_EXECUTION_ROOT", "/exec"},
                                                           {"VIDUZA_DAZO_RECORDING_ROOT", "/ignored"}}));
  ASSERT_TRUE(exec.ok());
  EXPECT_EQ(exec->recording_root, "/exec");

  write_text(dir / "dev.env", "VIDUZA_DAZO_RECORDING_ROOT=/file\nVIDUZA_DAZO_RECORDING_MAX_GIB=30\n");
  auto dotenv = RecordingConfig::from_path(dir / "dev.env", env_of({{"VIDUZA_DAZO_RECORDING_ROOT", "/env"}}));
  ASSERT_TRUE(dotenv.ok());
  EXPECT_EQ(dotenv->max_bytes, 32212254720u);
  EXPECT_EQ(dotenv->recording_root, "/env");

  auto missing_file = RecordingConfig::from_path(dir / "none.env", env_of({{"VIDUZA_DAZO_RECORDING_ROOT", "/r"}}));
  ASSERT_TRUE(missing_file.ok());
  EXPECT_EQ(*missing_file, (RecordingConfig{"/r", std::chrono::duration<uint64_t>(72 * 3600), 30ull << 30, false}));
  auto nothing = RecordingConfig::from_path(dir / "none.env", platform::Environment{});
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().text(), "missing required value: VIDUZA_DAZO_RECORDING_ROOT");

  write_text(dir / "bad.env", "VIDUZA_DAZO_RECORDING_ROOT=/r x\n");
  auto bad = RecordingConfig::from_path(dir / "bad.env", platform::Environment{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(),
            "failed to read .env: Error parsing line: 'VIDUZA_DAZO_RECORDING_ROOT=***', error at line index: 30");

  write_text(dir / "q/settings.json", "{\"schema_version\":2}");
  auto invalid = RecordingConfig::from_path(dir / "q/settings.json", platform::Environment{});
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().text().rfind("Invalid settings JSON: missing field", 0), 0u) << invalid.error().text();
}

TEST(ProcessingChoice, SnapshotAndRestore) {
  Config c;
  domain::ProcessingSnapshot snap = c.processing_snapshot();
  EXPECT_EQ(snap.transcription_provider, "cloud");
  EXPECT_EQ(snap.diarization_provider, "cloud");
  EXPECT_EQ(snap.processing_mode, "cloud");
  EXPECT_EQ(snap.requested, domain::ProcessingLocation::Default);

  domain::ProcessingSnapshot local{domain::CloudAsrMode::LiteJa, domain::ProcessingLocation::Local, "apple", "apple",
                                   "community", "byok"};
  ASSERT_TRUE(c.restore_processing(local).ok());
  EXPECT_EQ(c.transcription_provider, ModelProvider::Apple);
  EXPECT_EQ(c.summary_provider, ModelProvider::Apple);
  EXPECT_EQ(c.diarization_provider, DiarizationProvider::Community);
  EXPECT_EQ(c.processing_mode, ProcessingMode::Byok);
  EXPECT_EQ(c.requested, domain::ProcessingLocation::Local);
  EXPECT_EQ(c.cloud_asr_mode, domain::CloudAsrMode::LiteJa);
  EXPECT_EQ(c.processing_snapshot(), local);

  Config before = c.clone();
  domain::ProcessingSnapshot bad = local;
  bad.summary_provider = "community";
  auto r = c.restore_processing(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("unknown variant `community`"), std::string::npos) << r.error().message;
  EXPECT_EQ(c.debug_text(), before.debug_text());
  bad = local;
  bad.processing_mode = "free";
  EXPECT_FALSE(c.restore_processing(bad).ok());
  EXPECT_EQ(c.processing_mode, ProcessingMode::Byok);
}

TEST(ProcessingDestinationJson, StringOrSingleKeyMap) {
  EXPECT_EQ(*json::from_text<ProcessingDestination>(R"("local")"), ProcessingDestination::Local);
  EXPECT_EQ(*json::from_text<ProcessingDestination>(R"({"cloud":null})"), ProcessingDestination::Cloud);
  auto bad_name = json::from_text<ProcessingDestination>(R"("mixed")");
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error().message.rfind("unknown variant `mixed`, expected `local` or `cloud`", 0), 0u)
      << bad_name.error().message;
  // Read from a value tree (as saved runs are): a wrong type names both accepted forms.
  auto bad_type = json::from_value<ProcessingDestination>(json::Value(uint64_t{1}));
  ASSERT_FALSE(bad_type.ok());
  EXPECT_NE(bad_type.error().message.find("string or map"), std::string::npos) << bad_type.error().message;
}

}  // namespace
}  // namespace vd::config
