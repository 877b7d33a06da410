#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/parsers.hpp"

namespace vd::config {
namespace {

using K = ConfigKey;

RawConfig raw_of(std::initializer_list<std::pair<K, std::string>> entries, ConfigSource source = ConfigSource::DotEnv) {
  RawConfig raw;
  for (const auto& [k, v] : entries) raw.set(k, RawEntry{v, source});
  return raw;
}

// A record with the storage root and the raw defaults, plus `extra`.
RawConfig base(std::initializer_list<std::pair<K, std::string>> extra) {
  RawConfig raw = raw_of(extra);
  if (!raw.get(K::StorageRoot)) raw.set(K::StorageRoot, {"/srv/data", ConfigSource::DotEnv});
  return raw.merge_missing(RawConfig::defaults());
}

std::string error_text(RawConfig raw) {
  auto r = std::move(raw).validate();
  return r.ok() ? std::string("<ok>") : r.error().text();
}

TEST(RawConfig, FromValuesMergeAndDefaults) {
  auto raw = RawConfig::from_values({{"VIDUZA_DAZO_DEBUG", "1"}, {"NOT_A_KEY", "x"}}, ConfigSource::Settings);
  RawConfig expected;
  expected.set(K::Debug, {"1", ConfigSource::Settings});
  EXPECT_EQ(raw, expected);

  // A present entry is never replaced, even when empty.
  auto merged = raw_of({{K::StorageRoot, ""}}).merge_missing(raw_of({{K::StorageRoot, "/x"}, {K::Debug, "0"}}, ConfigSource::Environment));
  EXPECT_EQ(merged.get(K::StorageRoot), (RawEntry{"", ConfigSource::DotEnv}));
  EXPECT_EQ(merged.get(K::Debug), (RawEntry{"0", ConfigSource::Environment}));

  auto with_defaults = raw_of({{K::CaptureDurationSeconds, "90"}}).merge_missing(RawConfig::defaults());
  EXPECT_EQ(with_defaults.get(K::CaptureDurationSeconds), (RawEntry{"90", ConfigSource::DotEnv}));
  EXPECT_EQ(with_defaults.get(K::RecordingDurationSeconds), (RawEntry{"360", ConfigSource::Default}));
  EXPECT_EQ(with_defaults.get(K::CaptureOverlapSeconds), (RawEntry{"15", ConfigSource::Default}));
  EXPECT_EQ(with_defaults.get(K::SpeakerSampleDurationSeconds), (RawEntry{"6", ConfigSource::Default}));
}

TEST(RawConfigValidate, OnlyStorageRootGivesTheTableDefaults) {
  auto r = base({}).validate();
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Config& c = *r;
  EXPECT_EQ(c.storage_root, "/srv/data");
  EXPECT_EQ(c.audio_storage_root, "/srv/data");
  EXPECT_EQ(c.processing_mode, ProcessingMode::Cloud);
  EXPECT_EQ(c.transcription_provider, ModelProvider::Cloud);
  EXPECT_EQ(c.summary_provider, ModelProvider::Cloud);
  EXPECT_EQ(c.diarization_provider, DiarizationProvider::Cloud);
  EXPECT_EQ(c.openai_api_key, "");
  EXPECT_EQ(c.openai_api_key_source, ConfigSource::Environment);
  EXPECT_FALSE(c.pyannote_api_key);
  EXPECT_EQ(c.recording_duration_seconds, 360u);
  EXPECT_EQ(c.capture_duration_seconds, 480u);
  EXPECT_EQ(c.capture_overlap_seconds, 15u);
  EXPECT_EQ(c.capture_silence_threshold_dbfs, -42.0);
  EXPECT_EQ(c.capture_silence_min_duration_ms, 700u);
  EXPECT_EQ(c.capture_tail_silence_min_duration_ms, 250u);
  EXPECT_EQ(c.speaker_sample_duration_seconds, 6u);
  EXPECT_EQ(c.transcription_language, TranscriptionLanguage::of("ja"));
  EXPECT_EQ(c.transcription_max_duration_seconds, 10800u);
  EXPECT_EQ(c.diarization_max_speakers, std::nullopt);
  EXPECT_EQ(c.merge_min_overlap_chars, 10u);
  EXPECT_EQ(c.merge_alignment_ratio, 0.8);
  EXPECT_EQ(c.merge_trigram_similarity, 0.55);
  EXPECT_EQ(c.display_language, OutputLanguage::Ja);
  EXPECT_EQ(c.generation_language, OutputLanguage::Ja);
  EXPECT_EQ(c.title_generation_model, "gpt-6-luna");
  EXPECT_EQ(c.title_generation_max_input_chars, 120000u);
  EXPECT_FALSE(c.debug_enabled);
  EXPECT_FALSE(c.audio_compression_enabled);
  EXPECT_EQ(c.requested, domain::ProcessingLocation::Default);
  EXPECT_FALSE(c.cloud_asr_mode);
  EXPECT_TRUE(c.transcription_keywords.empty());
}

TEST(RawConfigValidate, ProcessingLocationChoosesProviderDefaults) {
  auto local = base({{K::ProcessingLocation, "local"}}).validate();
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->transcription_provider, ModelProvider::Apple);
  EXPECT_EQ(local->summary_provider, ModelProvider::Apple);
  EXPECT_EQ(local->diarization_provider, DiarizationProvider::Community);

  auto mixed = base({{K::ProcessingLocation, "local"}, {K::SummaryProvider, "cloud"}}).validate();
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(mixed->summary_provider, ModelProvider::Cloud);
  EXPECT_EQ(mixed->transcription_provider, ModelProvider::Apple);
}

// Every parser's failure text, one row each, reported through the full validation.
TEST(RawConfigValidate, ParserMessages) {
  const std::string kProviders =
      " (expected local or cloud for processing location, cloud or byok for processing mode, cloud or apple for "
      "ASR/summary, cloud or community for diarization)";
  struct Case {
    K key;
    std::string value;
    std::string expected;  // "" means accepted
  } cases[] = {
      {K::Debug, "True", "invalid config: invalid boolean value for VIDUZA_DAZO_DEBUG from .env: True"},
      {K::Debug, " true", "invalid config: invalid boolean value for VIDUZA_DAZO_DEBUG from .env:  true"},
      {K::Debug, "YES", ""},
      {K::Debug, "  ", "invalid config: empty value for VIDUZA_DAZO_DEBUG from .env"},
      {K::AudioCompressionEnabled, "on",
       "invalid config: invalid boolean value for VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED from .env: on"},
      {K::MergeMinOverlapChars, "+5", ""},
      {K::MergeMinOverlapChars, "0",
       "invalid config: invalid positive integer value for VIDUZA_DAZO_MERGE_MIN_OVERLAP_CHARS from .env: 0"},
      {K::MergeMinOverlapChars, "-3",
       "invalid config: invalid positive integer value for VIDUZA_DAZO_MERGE_MIN_OVERLAP_CHARS from .env: -3"},
      {K::MergeMinOverlapChars, "5 ",
       "invalid config: invalid positive integer value for VIDUZA_DAZO_MERGE_MIN_OVERLAP_CHARS from .env: 5 "},
      {K::MergeMinOverlapChars, "+",
       "invalid config: invalid positive integer value for VIDUZA_DAZO_MERGE_MIN_OVERLAP_CHARS from .env: +"},
      {K::MergeMinOverlapChars, "18446744073709551615", ""},
      {K::MergeMinOverlapChars, "18446744073709551616",
       "invalid config: invalid positive integer value for VIDUZA_DAZO_MERGE_MIN_OVERLAP_CHARS from .env: "
       "18446744073709551616"},
      {K::CaptureSilenceThresholdDbfs, "0",
       "invalid config: invalid negative dBFS value for VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS from .env: 0"},
      {K::CaptureSilenceThresholdDbfs, "-0",
       "invalid config: invalid negative dBFS value for VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS from .env: -0"},
      {K::CaptureSilenceThresholdDbfs, "-inf",
       "invalid config: invalid negative dBFS value for VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS from .env: -inf"},
      {K::CaptureSilenceThresholdDbfs, "-1e-3", ""},
      {K::CaptureSilenceThresholdDbfs, "", "invalid config: empty value for VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS from .env"},
      {K::MergeAlignmentRatio, "1", ""},
      {K::MergeAlignmentRatio, "0", ""},
      {K::MergeAlignmentRatio, "1.01",
       "invalid config: invalid unit interval value for VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO from .env: 1.01"},
      {K::MergeAlignmentRatio, "NaN",
       "invalid config: invalid unit interval value for VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO from .env: NaN"},
      // Digits beyond any double read as infinity, whatever the sign or exponent, and fail the
      // range; digits far below the smallest double read as zero.
      {K::MergeAlignmentRatio, "1" + std::string(399, '0'),
       "invalid config: invalid unit interval value for VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO from .env: 1" +
           std::string(399, '0')},
      {K::MergeAlignmentRatio, "+1" + std::string(399, '0'),
       "invalid config: invalid unit interval value for VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO from .env: +1" +
           std::string(399, '0')},
      {K::MergeAlignmentRatio, "1" + std::string(399, '0') + "e-5",
       "invalid config: invalid unit interval value for VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO from .env: 1" +
           std::string(399, '0') + "e-5"},
      {K::MergeAlignmentRatio, "0.00" + std::string(397, '9') + "e400",
       "invalid config: invalid unit interval value for VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO from .env: 0.00" +
           std::string(397, '9') + "e400"},
      {K::MergeAlignmentRatio, "0." + std::string(399, '0') + "1", ""},
      {K::MergeAlignmentRatio, "1e-400", ""},
      {K::MergeTrigramSimilarity, "-1" + std::string(399, '0'),
       "invalid config: invalid unit interval value for VIDUZA_DAZO_MERGE_TRIGRAM_SIMILARITY from .env: -1" +
           std::string(399, '0')},
      {K::CaptureSilenceThresholdDbfs, "-1" + std::string(399, '0'),
       "invalid config: invalid negative dBFS value for VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS from .env: -1" +
           std::string(399, '0')},
      {K::CaptureSilenceThresholdDbfs, "-1e-400",
       "invalid config: invalid negative dBFS value for VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS from .env: -1e-400"},
      {K::MergeTrigramSimilarity, "0x1",
       "invalid config: invalid unit interval value for VIDUZA_DAZO_MERGE_TRIGRAM_SIMILARITY from .env: 0x1"},
      {K::AudioStorageRoot, "data",
       "invalid config: relative path is not allowed for VIDUZA_DAZO_AUDIO_STORAGE_ROOT from .env: data"},
      {K::AudioStorageRoot, " ", "invalid config: empty value for VIDUZA_DAZO_AUDIO_STORAGE_ROOT from .env"},
      {K::DisplayLanguage, " en ", ""},
      {K::DisplayLanguage, "fr",
       "invalid config: invalid transcription language mode value for VIDUZA_DAZO_DISPLAY_LANGUAGE from .env: fr"},
      {K::TranscriptionLanguage, " en ", ""},
      {K::TranscriptionLanguage, "auto", ""},
      {K::TranscriptionLanguage, "de",
       "invalid config: invalid transcription language mode value for VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE from .env: de"},
      {K::TranscriptionLanguage, "", "invalid config: empty value for VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE from .env"},
      {K::TranscriptionPipeline, "legacy", ""},
      {K::TranscriptionPipeline, "fast",
       "invalid config: invalid transcription pipeline value for VIDUZA_DAZO_TRANSCRIPTION_PIPELINE from .env: fast"},
      {K::TranscriptionProvider, "Apple",
       "invalid config: invalid model provider for VIDUZA_DAZO_TRANSCRIPTION_PROVIDER: Apple" + kProviders},
      {K::DiarizationProvider, "apple",
       "invalid config: invalid model provider for VIDUZA_DAZO_DIARIZATION_PROVIDER: apple" + kProviders},
      {K::ProcessingMode, " byok", "invalid config: invalid model provider for VIDUZA_DAZO_PROCESSING_MODE:  byok" + kProviders},
      {K::ProcessingLocation, "Local",
       "invalid config: invalid model provider for VIDUZA_DAZO_PROCESSING_LOCATION: Local" + kProviders},
      {K::PyannoteApiKey, " ", "invalid config: empty value for PYANNOTE_API_KEY from .env"},
      {K::TitleGenerationModel, "\t", "invalid config: empty value for VIDUZA_DAZO_TITLE_GENERATION_MODEL from .env"},
  };
  for (const auto& c : cases) {
    std::string got = error_text(base({{c.key, c.value}}));
    EXPECT_EQ(got, c.expected.empty() ? "<ok>" : c.expected) << name_of(c.key) << "=" << c.value;
  }
}

TEST(RawConfigValidate, AcceptedValuesParse) {
  auto r = base({{K::TranscriptionLanguage, " en "},
                 {K::CaptureSilenceThresholdDbfs, "-1e-3"},
                 {K::Debug, "YES"},
                 {K::MergeMinOverlapChars, "+5"},
                 {K::PyannoteApiKey, " key "}})
               .validate();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->transcription_language, TranscriptionLanguage::of("en"));
  EXPECT_EQ(r->capture_silence_threshold_dbfs, -0.001);
  EXPECT_TRUE(r->debug_enabled);
  EXPECT_EQ(r->merge_min_overlap_chars, 5u);
  EXPECT_EQ(r->pyannote_api_key, " key ");
  auto autodetect = base({{K::TranscriptionLanguage, "auto"}}).validate();
  ASSERT_TRUE(autodetect.ok());
  EXPECT_TRUE(autodetect->transcription_language.is_automatic());
}

TEST(RawConfigValidate, RelationChecks) {
  struct Case {
    std::initializer_list<std::pair<K, std::string>> entries;
    std::string expected;
  } cases[] = {
      {{{K::CaptureOverlapSeconds, "480"}},
       "invalid config: VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS from .env must be smaller than "
       "VIDUZA_DAZO_CAPTURE_DURATION_SECONDS: overlap_seconds=480 capture_duration_seconds=480"},
      {{{K::CaptureOverlapSeconds, "479"}}, "<ok>"},
      // An invalid capture duration reports only its own error.
      {{{K::CaptureDurationSeconds, "x"}, {K::CaptureOverlapSeconds, "900"}},
       "invalid config: invalid positive integer value for VIDUZA_DAZO_CAPTURE_DURATION_SECONDS from .env: x"},
      {{{K::CaptureSilenceMinDurationMs, "300"}, {K::CaptureTailSilenceMinDurationMs, "300"}}, "<ok>"},
      {{{K::CaptureSilenceMinDurationMs, "300"}, {K::CaptureTailSilenceMinDurationMs, "301"}},
       "invalid config: VIDUZA_DAZO_CAPTURE_TAIL_SILENCE_MIN_DURATION_MS from .env must be smaller than or equal to "
       "VIDUZA_DAZO_CAPTURE_SILENCE_MIN_DURATION_MS: tail_silence_duration_ms=301 silence_duration_ms=300"},
      // The default tail of 250 exceeds a silence minimum of 200.
      {{{K::CaptureSilenceMinDurationMs, "200"}},
       "invalid config: VIDUZA_DAZO_CAPTURE_TAIL_SILENCE_MIN_DURATION_MS from default must be smaller than or equal "
       "to VIDUZA_DAZO_CAPTURE_SILENCE_MIN_DURATION_MS: tail_silence_duration_ms=250 silence_duration_ms=200"},
      // A relative storage root without an audio root: one error only.
      {{{K::StorageRoot, "data"}}, "invalid config: relative path is not allowed for VIDUZA_DAZO_STORAGE_ROOT from .env: data"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(base(c.entries)), c.expected);
}

TEST(RawConfigValidate, ErrorsJoinedInWalkOrder) {
  // Given in reverse walk order on purpose.
  RawConfig raw = raw_of({{K::TitleGenerationModel, " "},
                          {K::MergeAlignmentRatio, "2"},
                          {K::Debug, "maybe"},
                          {K::CaptureDurationSeconds, "0"},
                          {K::ProcessingMode, "BYOK"}});
  EXPECT_EQ(error_text(raw),
            "invalid config: invalid model provider for VIDUZA_DAZO_PROCESSING_MODE: BYOK (expected local or cloud for "
            "processing location, cloud or byok for processing mode, cloud or apple for ASR/summary, cloud or "
            "community for diarization); missing required value: VIDUZA_DAZO_RECORDING_DURATION_SECONDS; invalid "
            "positive integer value for VIDUZA_DAZO_CAPTURE_DURATION_SECONDS from .env: 0; missing required value: "
            "VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS; invalid boolean value for VIDUZA_DAZO_DEBUG from .env: maybe; "
            "missing required value: VIDUZA_DAZO_SPEAKER_SAMPLE_DURATION_SECONDS; missing required value: "
            "VIDUZA_DAZO_STORAGE_ROOT; invalid unit interval value for VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO from .env: 2; "
            "empty value for VIDUZA_DAZO_TITLE_GENERATION_MODEL from .env");
}

TEST(Config, DebugTextNeverShowsApiKeys) {
  auto r = base({{K::OpenaiApiKey, "sk-live-SECRET1"}, {K::PyannoteApiKey, "py-SECRET2"}, {K::RivirezoApiKey, "rv-SECRET3"}})
               .validate();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->openai_api_key, "sk-live-SECRET1");
  EXPECT_EQ(r->openai_api_key_source, ConfigSource::DotEnv);
  Config copy = r->clone();
  std::string text = copy.debug_text();
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("openai_api_key: <redacted>"), std::string::npos) << text;
  EXPECT_NE(text.find("pyannote_api_key: Some(<redacted>)"), std::string::npos) << text;
  EXPECT_NE(text.find("storage_root: \"/srv/data\""), std::string::npos) << text;
}

}  // namespace
}  // namespace vd::config
