#include <gtest/gtest.h>

#include "bootstrap/dispatch.hpp"
#include "bootstrap/entry.hpp"

namespace {
using vd::bootstrap::apply_transcribe_run_settings;
using vd::cli::ProcessingLocationChoice;
using vd::cli::RetroactiveTranscribeCliCommand;
using vd::config::Config;
using vd::config::ModelProvider;
using vd::config::ProcessingMode;

struct Case {
  const char* name;
  std::optional<std::string> language;
  std::optional<vd::domain::CloudAsrMode> asr_mode;
  std::optional<ProcessingLocationChoice> location;
  ProcessingMode mode;
  std::vector<std::string> keywords;
  bool config_language_auto;
  std::string code;  // empty: accepted
  std::string message;
};

TEST(TranscribeRunSettings, Table) {
  const std::string lite = "Vovezeve Dediv Ezev requires hosted cloud processing and Japanese or automatic recognition.";
  const std::string need_language =
      "On-device speech recognition needs an explicit language, and on this computer it recognizes English "
      "only. Select English in settings, or use your own API key or Zozovezor cloud processing.";
  const Case cases[] = {
      {"defaults", {}, {}, {}, ProcessingMode::Cloud, {}, false, "", ""},
      {"lite with english", "en", vd::domain::CloudAsrMode::LiteJa, {}, ProcessingMode::Cloud, {}, false, "invalid_settings", lite},
      {"lite with auto", "auto", vd::domain::CloudAsrMode::LiteJa, {}, ProcessingMode::Cloud, {}, false, "", ""},
      {"lite with byok", {}, vd::domain::CloudAsrMode::LiteJa, {}, ProcessingMode::Byok, {}, false, "invalid_settings", lite},
      {"lite on device", {}, vd::domain::CloudAsrMode::LiteJa, ProcessingLocationChoice::Local, ProcessingMode::Cloud, {}, false,
       "invalid_settings", lite},
      {"local without language", {}, {}, ProcessingLocationChoice::Local, ProcessingMode::Cloud, {}, true,
       "invalid_settings", need_language},
      {"local with keywords", "ja", {}, ProcessingLocationChoice::Local, ProcessingMode::Cloud, {"Kubernetes"}, false,
       "invalid_settings", "On-device speech recognition does not support transcription keywords."},
      {"bad keyword", {}, {}, {}, ProcessingMode::Cloud, {"a<b"}, false, "invalid_input",
       "transcription keyword must not contain forbidden character '<'"},
      {"lite drops keywords", {}, vd::domain::CloudAsrMode::LiteJa, {}, ProcessingMode::Cloud, {"term"}, false, "", ""},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.processing_mode = c.mode;
    if (c.config_language_auto) cfg.transcription_language = vd::config::TranscriptionLanguage::automatic();
    RetroactiveTranscribeCliCommand command;
    command.transcription_language = c.language;
    command.cloud_asr_mode = c.asr_mode;
    command.processing_location = c.location;
    command.keywords = c.keywords;
    auto r = apply_transcribe_run_settings(cfg, command);
    if (c.code.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_EQ(r.error().exit_code, 2) << c.name;
  }
}

TEST(TranscribeRunSettings, LiteRunsInJapaneseWithoutKeywords) {
  Config cfg;
  RetroactiveTranscribeCliCommand command;
  command.transcription_language = "auto";
  command.cloud_asr_mode = vd::domain::CloudAsrMode::LiteJa;
  command.keywords = {"term"};
  ASSERT_TRUE(apply_transcribe_run_settings(cfg, command).ok());
  EXPECT_EQ(cfg.transcription_language.text(), "ja");
  EXPECT_TRUE(cfg.transcription_keywords.empty());

  Config local;
  command = {};
  command.processing_location = ProcessingLocationChoice::Local;
  command.transcription_language = "en";
  ASSERT_TRUE(apply_transcribe_run_settings(local, command).ok());
  EXPECT_EQ(local.transcription_provider, ModelProvider::Apple);
  EXPECT_EQ(local.summary_provider, ModelProvider::Apple);
  EXPECT_EQ(local.diarization_provider, vd::config::DiarizationProvider::Community);
}

TEST(JobIdentity, AcceptedIdentifiers) {
  using vd::bootstrap::is_valid_job_id;
  using vd::bootstrap::is_valid_operation_id;
  EXPECT_TRUE(is_valid_job_id(std::string(89, '7')));
  EXPECT_FALSE(is_valid_job_id(std::string(90, '7')));
  EXPECT_TRUE(is_valid_job_id(""));
  EXPECT_FALSE(is_valid_job_id("12/3"));
  EXPECT_FALSE(is_valid_job_id("12a"));
  EXPECT_TRUE(is_valid_operation_id("attempt-"));
  EXPECT_TRUE(is_valid_operation_id("attempt-12-345-6"));
  EXPECT_FALSE(is_valid_operation_id("attempt-1x"));
  EXPECT_FALSE(is_valid_operation_id("Attempt-1"));
  EXPECT_FALSE(is_valid_operation_id("attempt-" + std::string(82, '1')));
  EXPECT_TRUE(is_valid_operation_id("attempt-" + std::string(81, '1')));
}

}  // namespace
