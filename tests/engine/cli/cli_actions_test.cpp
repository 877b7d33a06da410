// Family records filled from the command line, and the conversion checks.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/action.hpp"
#include "cli/documents.hpp"
#include "engine/cli/parse_words.hpp"

namespace vd::cli {
namespace {

using test::parse;

template <class Family, class Variant>
Variant get(std::vector<std::string> words) {
  auto r = parse(words);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  if (!r.ok()) return Variant{};
  const auto* f = std::get_if<Family>(&r.value().action.value);
  EXPECT_NE(f, nullptr);
  if (!f) return Variant{};
  const auto* v = std::get_if<Variant>(&f->value);
  EXPECT_NE(v, nullptr);
  return v ? *v : Variant{};
}

using T = TranscriptCliCommand;

TEST(CliActions, Transcript) {
  EXPECT_EQ((get<T, T::Search>({"transcript", "search", "q"}).limit), 20u);
  EXPECT_EQ((get<T, T::List>({"transcript", "list"}).limit), std::nullopt);
  EXPECT_EQ((get<T, T::List>({"transcript", "list", "--limit", "+5"}).limit), 5u);
  EXPECT_EQ((get<T, T::Show>({"transcript", "show", "R"})), (T::Show{"R", std::nullopt, std::nullopt, TranscriptShowFormat::Text}));
  EXPECT_EQ((get<T, T::Show>({"transcript", "show", "R", "--offset", "0s", "--duration", "5m", "--format", "absolute-text"})),
            (T::Show{"R", 0u, 300000u, TranscriptShowFormat::AbsoluteText}));
  const auto day = get<T, T::List>({"transcript", "list", "--date", "2026-09-11", "--timezone", "+09:00"});
  ASSERT_TRUE(day.date);
  EXPECT_EQ(day.date->start_unix_ms, 1789052400000u);
  EXPECT_EQ((get<T, T::List>({"transcript", "list", "--date", "2026-09-11", "--timezone", "-05:00"}).date->start_unix_ms),
            1789102800000u);
  EXPECT_EQ(parse({"transcript", "list", "--date", "2026/09/11", "--timezone", "Z"}).error().display(),
            "a character literal was not valid");
  EXPECT_EQ(parse({"transcript", "list", "--date", "2026"}).error().display(), "a character literal was not valid");
  EXPECT_EQ(parse({"transcript", "list", "--date", "2026-09"}).error().display(), "a character literal was not valid");
  // The query test trims Unicode white space (U+3000, U+00A0 here), but the query is carried as typed.
  for (std::string blank : {" ", "\xE3\x80\x80\xC2\xA0", "\t\xE2\x80\xA8"})
    EXPECT_EQ(parse({"transcript", "search", blank, "--date", "bad"}).error().display(),
              "query must not be empty without --speaker or --with-context");
  EXPECT_EQ((get<T, T::Search>({"transcript", "search", "\xE3\x80\x80", "--speaker", "s"}).query), "\xE3\x80\x80");
  EXPECT_EQ((get<T, T::Search>({"transcript", "search", "\xE2\x80\x8B"}).query), "\xE2\x80\x8B");  // not White_Space
  EXPECT_EQ((get<T, T::Search>({"transcript", "search", "", "--speaker", "s", "--run-id", "R9"}).run_id), "R9");
  EXPECT_TRUE((get<T, T::Search>({"transcript", "search", "", "--with-context", "--json"}).with_context));
  EXPECT_EQ((get<T, T::Search>({"transcript", "search", "--", "-dash"}).query), "-dash");
  EXPECT_EQ((get<T, T::RelabelRegistered>({"transcript", "relabel-registered", "R", "microphone", "--candidates-json", "[]",
                                           "--expected-plan", "{}", "--progress-json", "p"})),
            (T::RelabelRegistered{"R", "microphone", std::nullopt, "[]", "{}", "p"}));
  EXPECT_EQ((get<T, T::Rename>({"transcript", "rename", "R", "Two words"}).title), "Two words");
  const std::string target = R"({"source":"microphone","start_ms":1,"end_ms":2,"previous_speaker_id":"u"})";
  EXPECT_EQ((get<T, T::SpeakerMatches>({"transcript", "speaker-matches", "R", "--target-json", target})),
            (T::SpeakerMatches{"R", SpeakerMatchTarget{"microphone", 1, 2, "u"}, false}));
}

TEST(CliActions, SpeakerAndRelabel) {
  using S = SpeakerCliCommand;
  EXPECT_EQ((get<S, S::Add>({"speaker", "add", "alice", "/abs/a.wav", "12"})),
            (S::Add{"alice", "alice", "/abs/a.wav", 12, std::nullopt}));
  EXPECT_EQ(parse({"speaker", "add", "alice", "rel.wav", "12"}).error().display(), "relative path is not allowed: rel.wav");
  EXPECT_EQ((get<S, S::Summary>({"speaker", "summary", "tick"})), (S::Summary{"tick", std::nullopt}));
  EXPECT_EQ((get<S, S::Candidates>({"speaker", "candidates", "R", "--near-ms", "90000", "--json"})),
            (S::Candidates{"R", 90000u, true}));
  auto r = parse({"relabel", "R", "--microphone-speaker", "a", "--microphone-speaker", "b", "--include-speaker",
                  "microphone=alice"});
  ASSERT_TRUE(r.ok());
  const auto& rel = std::get<RelabelCliCommand>(r.value().action.value);
  EXPECT_EQ(rel.run_id, "R");
  EXPECT_EQ(rel.microphone,
            (SourceSpeakerConfig{SourceSpeakerConfig::Diarize{domain::SpeakerCandidates::selected({"a", "b"}), std::nullopt,
                                                              CliSpeakerOutputFilter{CliSpeakerOutputFilter::Include{{"alice"}}}}}));
  EXPECT_EQ(rel.application, SourceSpeakerConfig::default_diarize());
}

TEST(CliActions, SmallFamilies) {
  using C = ConfigCliCommand;
  EXPECT_EQ((get<C, C::LocalModels>({"config", "local-models", "--language", "en"})),
            (C::LocalModels{"en", "ja", std::nullopt, false}));
  EXPECT_EQ((get<C, C::SetAudioCompression>({"config", "set-audio-compression", "--root", "R", "--enabled", "false"})),
            (C::SetAudioCompression{"R", false}));
  EXPECT_EQ((get<C, C::SetProcessingLocation>({"config", "set-processing-location", "--root", "R", "cloud"}).location),
            SavedProcessingLocation::Cloud);
  using P = PresetCliCommand;
  EXPECT_EQ((get<P, P::Update>({"preset", "update", "p1", "--name", "N", "--settings-json", "not json"})),
            (P::Update{"p1", "N", "not json"}));
  using G = GlossaryCliCommand;
  EXPECT_EQ((get<G, G::AddTerm>({"glossary", "add-term", "--request-id", "q", "--name", "n", "--term", "t"})),
            (G::AddTerm{"q", std::nullopt, "n", "t", std::nullopt, std::nullopt}));
  using So = SourcesCliCommand;
  EXPECT_TRUE((get<So, So::Estimate>({"sources", "estimate", "--root", "R", "--request-json", "J", "--refine"}).refine));
  EXPECT_EQ((get<So, So::Inspect>({"sources", "inspect", "S"}).selection), "S");
  using D = DraftCliCommand;
  EXPECT_EQ((get<D, D::Audio>({"draft", "audio", "42"}).id), 42);
  EXPECT_EQ((get<D, D::Retry>({"draft", "retry", "+42"}).id), 42);
  EXPECT_EQ((get<D, D::Watch>({"draft", "watch", "--parent-pid", "4294967295"}).parent_pid), 4294967295u);
  using Rc = RecordingCommand;
  EXPECT_EQ((get<Rc, Rc::Coverage>({"recording", "coverage", "--from-unix-ms", "1", "--to-unix-ms", "2"})),
            (Rc::Coverage{1, 2, CoverageSourceSelection::Mixed, false, false}));
  using R = RecorderCommand;
  EXPECT_TRUE((get<R, R::Status>({"recorder", "status", "--json"}).json));
  auto d = parse({"diagnostics", "--generation", "18446744073709551615", "--code", "cloud-asr-failed"});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(std::get<CliAction::Diagnostics>(d.value().action.value),
            (CliAction::Diagnostics{18446744073709551615u, false, "cloud_asr_failed"}));
  auto panic = parse({"diagnostics", "--code", "engine_panic"});
  ASSERT_TRUE(panic.ok());
  EXPECT_EQ(std::get<CliAction::Diagnostics>(panic.value().action.value).code, "engine_panic");
}

// Keyword rule: trimmed of Unicode white space, refused when empty, then searched for the
// forbidden characters in the fixed order <, >, CR, LF (not in text order).
TEST(CliActions, KeywordChecksInTheirOrder) {
  struct Row {
    std::string value;
    std::string outcome;  // the stored keyword, or the refusal's message
  };
  const std::vector<Row> rows = {
      {"\xC2\xA0term\xE3\x80\x80", "term"},
      {" \t ", "transcription keyword must not be empty"},
      {"\xE3\x80\x80\xE2\x80\xA9", "transcription keyword must not be empty"},
      {"a>b<c", "transcription keyword must not contain forbidden character '<'"},
      {"a\nb\rc>d", "transcription keyword must not contain forbidden character '>'"},
      {"a\nb\rc", "transcription keyword must not contain forbidden character '\\r'"},
      {"a\nb", "transcription keyword must not contain forbidden character '\\n'"},
      {"term\r\n", "term"},  // line ends at the edges are white space
  };
  for (const auto& row : rows) {
    auto r = parse({"transcribe", "--last", "5m", "--keyword", row.value});
    if (r.ok()) {
      const auto& t = std::get<RetroactiveTranscribeCliCommand>(r.value().action.value);
      EXPECT_EQ(t.keywords, std::vector<std::string>{row.outcome}) << row.value;
      continue;
    }
    // The message follows the quoted value, which may hold a line end itself.
    const std::string text = r.error().display();
    EXPECT_NE(text.find("': " + row.outcome + "\n"), std::string::npos) << text;
  }
}

TEST(CliActions, Transcribe) {
  auto r = parse({"--application-bundle-id", "root.app", "--include-speaker", "microphone=a", "transcribe",
                  "--application-bundle-id", "after.app", "--include-speaker", "application=b", "--from-unix-ms", "5",
                  "--to-unix-ms", "9", "--keyword", " k ", "--keyword", "k", "--keyword", "K", "--title", "-dash"});
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& t = std::get<RetroactiveTranscribeCliCommand>(r.value().action.value);
  // The bundle id after `transcribe` wins; the root microphone filter stays beside an application one.
  ASSERT_EQ(t.audio_input.applications.size(), 1u);
  EXPECT_EQ(t.audio_input.applications[0].bundle_id, "after.app");
  EXPECT_EQ(json::to_compact(t.audio_input),
            R"({"microphone":{"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,)"
            R"("output_filter":{"mode":"include","speakers":["a"]}},"applications":[{"bundle_id":"after.app",)"
            R"("speaker":{"mode":"diarize","identification":{"mode":"all"},"max_speakers":null,)"
            R"("output_filter":{"mode":"include","speakers":["b"]}}}]})");
  EXPECT_EQ(t.keywords, (std::vector<std::string>{"k", "K"}));
  EXPECT_EQ(t.title, "-dash");
  EXPECT_EQ(std::get<time_input::Range>(t.input), (time_input::Range{5, 9}));

  auto replaced = parse({"--include-speaker", "microphone=a", "transcribe", "--exclude-speaker", "microphone=b",
                         "--last", "1m"});
  ASSERT_TRUE(replaced.ok());
  const auto& in = std::get<RetroactiveTranscribeCliCommand>(replaced.value().action.value).audio_input;
  ASSERT_TRUE(in.microphone);
  EXPECT_EQ(std::get<SourceSpeakerConfig::Diarize>(in.microphone->value).output_filter,
            (CliSpeakerOutputFilter{CliSpeakerOutputFilter::Exclude{{"b"}}}));

  EXPECT_EQ(parse({"transcribe", "--from-unix-ms", "5", "--to-unix-ms", "5"}).error().display(), "start must be before end");
  EXPECT_EQ(parse({"transcribe"}).error().display(), "specify --from/--to, --last, or --from-unix-ms/--to-unix-ms");
  EXPECT_EQ(parse({"transcribe", "--audio-file", "a.m4a", "--recorded-at", "2026-09-11T15:00:00Z", "--application-bundle-id", "x"})
                .error()
                .display(),
            "audio file input cannot use application options");
  EXPECT_EQ(parse({"transcribe", "--preset", "p", "--last", "5m", "--application-speaker", "x"}).error().display(),
            "--preset cannot be combined with individual application options; use --audio-input-json to replace the source selection");
}

TEST(CliActions, ErrorRouting) {
  const auto err = CliArgumentError::message("bad \"thing\"");
  auto json = report_argument_error(err, {"prog", "transcript", "list", "--json", "--bogus"});
  EXPECT_EQ(json.stdout_text, "{\"error\":{\"code\":\"invalid_input\",\"message\":\"bad \\\"thing\\\"\"}}\n");
  EXPECT_TRUE(json.stderr_text.empty());
  EXPECT_EQ(json.exit_code, 2);
  auto text = report_argument_error(err, {"prog", "sources", "list", "--json", "--bogus"});
  EXPECT_TRUE(text.stdout_text.empty());
  EXPECT_EQ(text.stderr_text, "bad \"thing\"\n");
  EXPECT_TRUE(json_output_requested({"prog", "transcript", "show", "R", "--format", "jsonl"}));
  EXPECT_TRUE(json_output_requested({"prog", "transcribe", "--format=jsonl"}));
  EXPECT_FALSE(json_output_requested({"prog", "transcribe", "--format", "text"}));
  EXPECT_FALSE(json_output_requested({"prog", "--json"}));
  EXPECT_EQ(CliArgumentError::not_positive("--microphone-max-speakers", 0).display(),
            "--microphone-max-speakers must be greater than zero: 0");
}

TEST(CliActions, DocumentsAreEmbeddedUnchanged) {
  EXPECT_EQ(agent_skill_document().substr(0, 20), "---\nname: zozovezor\n");
  EXPECT_EQ(manual_document().substr(0, 14), "# CLI manual\n\n");
  EXPECT_EQ(manual_document().back(), '\n');
  auto skill = parse({"manual", "--agent-skill"});
  ASSERT_TRUE(skill.ok());
  EXPECT_EQ(std::get<CliAction::Print>(skill.value().action.value).text, agent_skill_document());
  EXPECT_EQ(skill.value().config_path, std::nullopt);
}

// The heading lines ("#", "##", "###") of a Markdown text, in order, outside fenced blocks
// (whose "# " lines are shell comments).
std::vector<std::string> headings(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) fenced = !fenced;
    if (!fenced && line.starts_with("#")) out.push_back(line);
  }
  return out;
}

TEST(CliActions, DocumentsFollowTheirOutline) {
  const std::vector<std::string> manual = {
      "# CLI manual",
      "## Getting started",
      "## Choosing a command",
      "## Reading saved conversations",
      "### Display alignment from saved drafts",
      "### Previewing fixed-speaker speech timing",
      "## Transcribing recordings",
      "### Language overrides for one transcription",
      "## Processing location per run",
      "## Transcribing external audio files",
      "## Multiple explicit audio sources",
      "### Manually correcting a speaker",
      "## Pausing continuous recording",
      "### The recording index and the chunk files",
      "## Registering a voice from a conversation",
      "## Replacing a speaker sample",
      "## Reassigning speakers in saved conversations",
      "## Regenerating titles and summaries",
      "## Retrying failed transcription parts",
      "## Output and exit codes",
      "## Managing presets, speakers, and conversations",
      "### Online meetings heard through speakers",
      "## Using the CLI from agents and automation",
      "### Set up Claude Code or Codex",
      "### Call the CLI directly",
      "## Compressed audio storage",
      "## Desktop-managed profiles",
      "### Languages",
      "## Troubleshooting",
      "### Selecting processing providers",
      "## Connecting to external models",
      "## Cloud summary execution",
      "### Cloud ASR authentication and recovery",
      "### Cloud transcription congestion and recovery",
      "## Calendar agent",
      "### Reading failures with no transcript text",
      "## Continuous local drafts",
      "### Recording activity suggestions",
      "## Suggest conversation settings",
      "## Change saved conversation storage",
      "## Diagnostic delivery status",
      "## Local performance traces",
      "## Local model preparation",
      "### Search context for desktop clients",
      "## Reference audio duration",
      "### Speaker identity proposals",
      "## Speaker registration name proposals",
      "## Glossaries",
      "### Explicit terminology suggestions",
      "## Person summaries (prototype)",
  };
  EXPECT_EQ(headings(manual_document()), manual);

  const std::vector<std::string> skill = {
      "# Zozovezor", "## Find and read conversations", "## Start transcription",
      "## Help improve future transcriptions", "### Speakers", "### Terms"};
  EXPECT_EQ(headings(agent_skill_document()), skill);
  EXPECT_TRUE(agent_skill_document().starts_with(
      "---\nname: zozovezor\ndescription: Search and summarize Zozovezor conversations, transcribe a recording "
      "or audio file, and improve future transcriptions by reviewing unknown speakers and adding confirmed terms "
      "to glossaries. Use when a user asks to work with their Zozovezor recordings, transcripts, speakers, or "
      "vocabulary.\n---\n"));
}

}  // namespace
}  // namespace vd::cli
