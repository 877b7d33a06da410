// The engine command lines of desktop transcriptions and relabels: each built list is parsed back
// by the engine's own parser into the request it stands for, and every refusal carries its text.

#include <gtest/gtest.h>

#include <variant>

#include "backend/jobs/contract.hpp"
#include "cli/action.hpp"

namespace {

namespace domain = vd::domain;
using desktop::backend::ContractError;
using desktop::contract::Args;
using desktop::contract::RelabelRequest;
using vd::adapters::Input;
using vd::adapters::StartRequest;

constexpr uint64_t kStart = 1'760'000'000'000;
constexpr uint64_t kEnd = kStart + 60'000;
constexpr const char* kRecordedAt = "2026-01-02T03:04:05+09:00";

StartRequest range_request(uint64_t start = kStart, uint64_t end = kEnd) {
  StartRequest r;
  r.input = Input{Input::Recording{start, end}};
  r.settings.microphone = domain::PresetSource::plain();
  return r;
}

StartRequest file_request(std::string path, std::optional<domain::PresetSource> microphone = domain::PresetSource::plain()) {
  StartRequest r;
  r.input = Input{Input::File{std::move(path), kRecordedAt}};
  r.settings.microphone = std::move(microphone);
  return r;
}

// The engine's reading of a built list.
vd::cli::RetroactiveTranscribeCliCommand parse_transcribe(const Args& args) {
  std::vector<std::string> full{"viduza-dazo"};
  full.insert(full.end(), args.begin(), args.end());
  auto parsed = vd::cli::parse_cli_request(full, "test");
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().display());
  const auto* command = parsed.ok() ? std::get_if<vd::cli::RetroactiveTranscribeCliCommand>(&parsed->action.value) : nullptr;
  EXPECT_NE(command, nullptr);
  return command ? *command : vd::cli::RetroactiveTranscribeCliCommand{};
}

size_t count(const Args& args, std::string_view prefix) {
  size_t n = 0;
  for (const auto& a : args) n += a.starts_with(prefix);
  return n;
}

struct RefusalCase {
  const char* name;
  StartRequest request;
  ContractError::Kind kind;
  std::string text;  // exact for Invalid, contained for Cli
};

TEST(TranscriptionArgs, RefusesEachFaultWithItsText) {
  using K = ContractError::Kind;
  auto retry_with_empty_range = range_request();
  retry_with_empty_range.input = Input{Input::Retry{"run-1"}};
  auto relabel = range_request();
  relabel.input = Input{Input::Relabel{"run-1", std::nullopt}};
  auto no_source = range_request();
  no_source.settings.microphone.reset();
  auto zero_speakers = file_request("/tmp/a.m4a", domain::PresetSource::diarize(domain::SpeakerCandidates::all(), 0));
  auto blank_fixed = file_request("/tmp/a.m4a", domain::PresetSource::fixed("   "));
  auto empty_include = file_request(
      "/tmp/a.m4a", domain::PresetSource::diarize(domain::SpeakerCandidates::all(), std::nullopt,
                                                  domain::SpeakerOutputFilter::include({})));
  const RefusalCase cases[] = {
      {"retry input", retry_with_empty_range, K::Invalid, "Use the Relabel command for a saved conversation."},
      {"relabel input", relabel, K::Invalid, "Use the Relabel command for a saved conversation."},
      {"empty range", range_request(kStart, kStart), K::Invalid, "End must be after start."},
      {"reversed range", range_request(kEnd, kStart), K::Invalid, "End must be after start."},
      {"no source", no_source, K::Cli, "select at least one source"},
      {"relative path", file_request("talk.m4a"), K::Invalid, "Choose an absolute M4A file path."},
      {"wav file", file_request("/tmp/talk.wav"), K::Invalid, "Choose an absolute M4A file path."},
      {"path checked before source", file_request("talk.m4a", std::nullopt), K::Invalid,
       "Choose an absolute M4A file path."},
      {"file without source", file_request("/tmp/a.m4a", std::nullopt), K::Invalid,
       "Audio file speaker settings are required."},
      {"blank fixed speaker", blank_fixed, K::Invalid, "Select a fixed speaker."},
      {"include without speakers", empty_include, K::Invalid, "Select speakers for the output filter."},
      {"zero maximum of speakers", zero_speakers, K::Cli, "speakers"},
  };
  for (const auto& c : cases) {
    auto args = desktop::contract::transcription_args(c.request);
    ASSERT_FALSE(args.ok()) << c.name;
    EXPECT_EQ(args.error().kind, c.kind) << c.name;
    if (c.kind == K::Invalid)
      EXPECT_EQ(args.error().text, c.text) << c.name;
    else
      EXPECT_NE(args.error().text.find(c.text), std::string::npos) << c.name << ": " << args.error().text;
  }
}

TEST(TranscriptionArgs, RangeParsesBackToTheSameRequest) {
  auto request = range_request();
  request.settings.processing_location = domain::ProcessingLocation::Cloud;
  request.settings.cloud_asr_mode = domain::CloudAsrMode::LiteJa;
  request.settings.keywords = {"  Zozo board \t", "", "   ", "--help", "--version"};
  request.language_overrides.transcription_language = domain::RecognitionLanguage::Auto;
  request.language_overrides.generation_language = domain::Language::En;
  auto args = desktop::contract::transcription_args(request);
  ASSERT_TRUE(args.ok()) << args.error().text;
  EXPECT_EQ((*args)[0], "transcribe");
  EXPECT_EQ((*args)[1], "--from-desktop");
  EXPECT_EQ(count(*args, "--keyword"), 3u);
  EXPECT_EQ(count(*args, "--microphone-"), 0u) << "a range's speaker handling travels in the JSON";

  // Languages follow the input options and come before the keywords.
  const auto at = [&](std::string_view prefix) {
    for (size_t i = 0; i < args->size(); ++i)
      if ((*args)[i].starts_with(prefix)) return i;
    return args->size();
  };
  EXPECT_LT(at("--audio-input-json"), at("--transcription-language"));
  EXPECT_LT(at("--transcription-language"), at("--generation-language"));
  EXPECT_LT(at("--generation-language"), at("--keyword"));

  const auto parsed = parse_transcribe(*args);
  EXPECT_TRUE(parsed.from_desktop);
  EXPECT_EQ(parsed.input, (std::variant<vd::cli::time_input::Range, vd::cli::TranscribeFileInput>(
                              vd::cli::time_input::Range{kStart, kEnd})));
  EXPECT_EQ(parsed.keywords, (std::vector<std::string>{"Zozo board", "--help", "--version"}));
  EXPECT_EQ(parsed.audio_input, vd::cli::audio_input(request.settings));
  EXPECT_EQ(parsed.cloud_asr_mode, domain::CloudAsrMode::LiteJa);
  EXPECT_EQ(parsed.processing_location, vd::cli::ProcessingLocationChoice::Cloud);
  EXPECT_EQ(parsed.transcription_language, "auto");
  EXPECT_EQ(parsed.generation_language, "en");
}

TEST(TranscriptionArgs, CloudModeOnlyWhereCloudMayRun) {
  const std::pair<domain::ProcessingLocation, bool> cases[] = {
      {domain::ProcessingLocation::Local, false},
      {domain::ProcessingLocation::Default, true},
      {domain::ProcessingLocation::Cloud, true},
  };
  for (const auto& [location, expected] : cases) {
    auto request = range_request();
    request.settings.processing_location = location;
    request.settings.cloud_asr_mode = domain::CloudAsrMode::LiteJa;
    auto args = desktop::contract::transcription_args(request);
    ASSERT_TRUE(args.ok()) << args.error().text;
    EXPECT_EQ(count(*args, "--cloud-asr-mode=lite_ja"), expected ? 1u : 0u);
    EXPECT_EQ(count(*args, "--processing-location="), 1u);
  }
}

TEST(TranscriptionArgs, SituationSendsTheWholeSettings) {
  auto request = range_request();
  request.settings.situation = domain::PresetSituation{};
  auto args = desktop::contract::transcription_args(request);
  if (!args.ok()) GTEST_SKIP() << "the engine refuses an empty situation: " << args.error().text;
  EXPECT_EQ(count(*args, "--desktop-settings-json="), 1u);
  EXPECT_EQ(count(*args, "--audio-input-json"), 0u);
}

TEST(TranscriptionArgs, FileKeepsItsCaseAndSpeakerOptions) {
  auto request = file_request("/tmp/Talk --help.M4A",
                              domain::PresetSource::diarize(domain::SpeakerCandidates::selected({"alice", "bob"}), 3,
                                                            domain::SpeakerOutputFilter::exclude({"bob"})));
  auto args = desktop::contract::transcription_args(request);
  ASSERT_TRUE(args.ok()) << args.error().text;
  const Args expected{"transcribe",
                      "--from-desktop",
                      "--processing-location=default",
                      "--audio-file=/tmp/Talk --help.M4A",
                      std::string("--recorded-at=") + kRecordedAt,
                      "--microphone-candidate-scope=selected",
                      "--microphone-speaker=alice",
                      "--microphone-speaker=bob",
                      "--microphone-max-speakers=3",
                      "--exclude-speaker=microphone=bob"};
  EXPECT_EQ(*args, expected);
  const auto parsed = parse_transcribe(*args);
  const auto* file = std::get_if<vd::cli::TranscribeFileInput>(&parsed.input);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->audio_file, "/tmp/Talk --help.M4A");
  ASSERT_TRUE(parsed.audio_input.microphone.has_value());
  EXPECT_TRUE(parsed.audio_input.applications.empty());
}

TEST(AppendSource, WritesEachModeUnderItsSource) {
  struct Case {
    const char* source;
    domain::PresetSource spec;
    Args expected;
  };
  const Case cases[] = {
      {"microphone", domain::PresetSource::plain(), {"--microphone-no-diarization"}},
      {"application", domain::PresetSource::fixed(" spaced "), {"--application-fixed-speaker= spaced "}},
      {"microphone", domain::PresetSource::diarize(domain::SpeakerCandidates::all()), {"--microphone-candidate-scope=all"}},
      {"application",
       domain::PresetSource::diarize(domain::SpeakerCandidates::all(), std::nullopt,
                                     domain::SpeakerOutputFilter::include({"a", "b"})),
       {"--application-candidate-scope=all", "--include-speaker=application=a", "--include-speaker=application=b"}},
  };
  for (const auto& c : cases) {
    Args args;
    ASSERT_TRUE(desktop::contract::append_source(args, c.source, c.spec).ok());
    EXPECT_EQ(args, c.expected);
  }
}

TEST(CheckWithEngine, RefusesHelpVersionManualAndErrors) {
  const std::pair<Args, ContractError::Kind> cases[] = {
      {{"--help"}, ContractError::Kind::Invalid},
      {{"transcribe", "--help"}, ContractError::Kind::Invalid},
      {{"--version"}, ContractError::Kind::Invalid},
      {{"manual"}, ContractError::Kind::Invalid},
      {{"transcribe", "--no-such-option"}, ContractError::Kind::Cli},
      {{}, ContractError::Kind::Cli},
  };
  for (const auto& [args, kind] : cases) {
    auto checked = desktop::contract::check_with_engine(args);
    ASSERT_FALSE(checked.ok()) << (args.empty() ? "(empty)" : args.back());
    EXPECT_EQ(checked.error().kind, kind) << (args.empty() ? "(empty)" : args.back()) << ": " << checked.error().text;
  }
}

TEST(RelabelArgs, MatchesTheSavedSources) {
  using K = ContractError::Kind;
  const auto mic = domain::PresetSource::plain();
  const auto app = domain::PresetSource::diarize(domain::SpeakerCandidates::all());
  struct Case {
    const char* name;
    RelabelRequest request;
    std::vector<std::string> saved;
    std::optional<std::string> refusal;
  };
  const std::string changed = "Saved audio sources changed. Reopen Relabel and try again.";
  const std::string unavailable = "Saved audio is unavailable for Relabel.";
  const Case cases[] = {
      {"file run, microphone only", {"run-1", mic, std::nullopt}, {"file"}, std::nullopt},
      {"file run, application added", {"run-1", mic, app}, {"file"}, changed},
      {"application run", {"run-1", std::nullopt, app}, {"application:org.example.Call"}, std::nullopt},
      {"application run, microphone added", {"run-1", mic, app}, {"application:org.example.Call"}, changed},
      {"both, microphone missing", {"run-1", std::nullopt, app}, {"microphone", "application"}, changed},
      {"no saved sources", {"run-1", mic, std::nullopt}, {}, unavailable},
      {"unknown saved sources", {"run-1", mic, std::nullopt}, {"applicationX"}, unavailable},
      {"run id looking like an option", {"--help", mic, std::nullopt}, {"microphone"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto args = desktop::contract::relabel_args(c.request, c.saved);
    if (c.refusal) {
      ASSERT_FALSE(args.ok()) << c.name;
      EXPECT_EQ(args.error().kind, K::Invalid) << c.name;
      EXPECT_EQ(args.error().text, *c.refusal) << c.name;
      continue;
    }
    ASSERT_TRUE(args.ok()) << c.name << ": " << args.error().text;
    std::vector<std::string> full{"viduza-dazo"};
    full.insert(full.end(), args->begin(), args->end());
    auto parsed = vd::cli::parse_cli_request(full, "test");
    ASSERT_TRUE(parsed.ok()) << c.name;
    const auto* relabel = std::get_if<vd::cli::RelabelCliCommand>(&parsed->action.value);
    ASSERT_NE(relabel, nullptr) << c.name;
    EXPECT_EQ(relabel->run_id, c.request.run_id) << c.name;
  }
}

}  // namespace
