// Table tests of the command line: argv -> action, or exact error text and exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/action.hpp"
#include "cli/documents.hpp"
#include "cli/time_input.hpp"

namespace vd::cli {
namespace {

constexpr std::string_view kVersion = "1.2.3 (45)";

std::vector<std::string> argv_of(std::initializer_list<std::string> words) {
  std::vector<std::string> v{"/opt/some/other-name"};
  v.insert(v.end(), words);
  return v;
}

Result<CliRequest, CliArgumentError> parse(std::initializer_list<std::string> words) {
  return parse_cli_request(argv_of(words), kVersion);
}

std::string error_of(std::initializer_list<std::string> words) {
  auto r = parse(words);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string("<parsed>") : r.error().display();
}

template <class T>
T action_of(std::initializer_list<std::string> words) {
  auto r = parse(words);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  if (!r.ok()) return T{};
  const T* t = std::get_if<T>(&r.value().action.value);
  EXPECT_NE(t, nullptr);
  return t ? *t : T{};
}

// Rows whose error text starts with a fixed first line (the rest is the usage hint).
struct ErrorRow {
  std::vector<std::string> words;
  std::string first_line;
};

TEST(CliParse, ParserRefusals) {
  const std::vector<ErrorRow> rows = {
      {{"recording", "coverage", "--from-unix-ms", "-5", "--to-unix-ms", "2"},
       "error: a value is required for '--from-unix-ms <FROM_UNIX_MS>' but none was supplied"},
      {{"recording", "coverage", "--from-unix-ms=-5", "--to-unix-ms", "2"},
       "error: invalid value '-5' for '--from-unix-ms <FROM_UNIX_MS>': invalid digit found in string"},
      {{"recording", "coverage", "--to-unix-ms", "2"}, "error: the following required arguments were not provided:"},
      {{"recording", "coverage", "--from-unix-ms", "18446744073709551616", "--to-unix-ms", "2"},
       "error: invalid value '18446744073709551616' for '--from-unix-ms <FROM_UNIX_MS>': number too large to fit in target type"},
      {{"recording", "coverage", "--from-unix-ms", "0x10", "--to-unix-ms", "2"},
       "error: invalid value '0x10' for '--from-unix-ms <FROM_UNIX_MS>': invalid digit found in string"},
      {{"recording", "suggestions", "--from-unix-ms", "1", "--to-unix-ms", "2", "--source", "microphone"},
       "error: unexpected argument '--source' found"},
      {{"recorder", "run", "--json"}, "error: unexpected argument '--json' found"},
      {{"sources", "estimate", "--root", "R", "--request-json", "J", "--refine=true"},
       "error: unexpected value 'true' for '--refine' found; no more were expected"},
      {{"sources", "estimate", "--root", "R", "--request-json", "J", "--refine", "--refine"},
       "error: the argument '--refine' cannot be used multiple times"},
      {{"sources", "save", "--path", "P", "--sources-json", "J"}, "error: the following required arguments were not provided:"},
      {{"transcript", "show", "R1", "extra"}, "error: unexpected argument 'extra' found"},
      {{"transcript", "list", "show"}, "error: unexpected argument 'show' found"},
      {{"Transcribe"}, "error: unrecognized subcommand 'Transcribe'"},
      {{"diagnostics", "--status", "--code", "ui-exception"},
       "error: the argument '--status' cannot be used with '--code <CODE>'"},
      {{"diagnostics", "--generation", "-1"}, "error: a value is required for '--generation <GENERATION>' but none was supplied"},
      {{"calendar-watch", "--directory", "/d"}, "error: the following required arguments were not provided:"},
      {{"draft", "watch", "--parent-pid", "4294967296"},
       "error: invalid value '4294967296' for '--parent-pid <PARENT_PID>': 4294967296 is not in 0..=4294967295"},
      {{"draft", "retry", "-5"}, "error: unexpected argument '-5' found"},
      {{"draft", "list"}, "error: the following required arguments were not provided:"},
      {{"transcript", "list", "--limit", "1.5"}, "error: invalid value '1.5' for '--limit <LIMIT>': invalid digit found in string"},
      {{"transcript", "list", "--limit=-1"}, "error: invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"transcript", "list", "--timezone", "+09:00"}, "error: the following required arguments were not provided:"},
      {{"transcript", "show", "R", "--format", "JSONL"}, "error: invalid value 'JSONL' for '--format <FORMAT>'"},
      {{"transcript", "show", "R", "--duration", "0s"},
       "error: invalid value '0s' for '--duration <DURATION_MS>': duration must be positive and fit milliseconds"},
      {{"transcript", "search", "q", "--with-context"}, "error: the following required arguments were not provided:"},
      {{"transcript", "search", "q", "--source", "microphone"}, "error: the following required arguments were not provided:"},
      {{"transcript", "relabel-registered", "R", "microphone", "alice", "--candidates-json", "[]"},
       "error: the argument '<SPEAKER_ID>' cannot be used with '--candidates-json <CANDIDATES_JSON>'"},
      {{"transcript", "relabel-registered", "R", "microphone"}, "error: the following required arguments were not provided:"},
      {{"transcript", "relabel-registered", "R", "microphone", "a", "--progress-json", "p"},
       "error: the following required arguments were not provided:"},
      {{"transcript", "delete", "R", "--json"}, "error: unexpected argument '--json' found"},
      {{"config", "set-processing-location", "--root", "R", "byok"}, "error: invalid value 'byok' for '<LOCATION>'"},
      {{"config", "set-audio-compression", "--root", "R", "--enabled"},
       "error: a value is required for '--enabled <ENABLED>' but none was supplied"},
      {{"glossary", "add-term", "--request-id", "q", "--name", "n", "--term", "t", "--event-key", "k"},
       "error: the following required arguments were not provided:"},
      {{"speaker", "summary", "explode"}, "error: invalid value 'explode' for '<ACTION>'"},
      {{"relabel", "R", "--microphone-candidate-scope", "some"},
       "error: invalid value 'some' for '--microphone-candidate-scope <MICROPHONE_CANDIDATE_SCOPE>'"},
      {{"relabel", "R", "--include-speaker", "alice"},
       "error: invalid value 'alice' for '--include-speaker <INCLUDE_SPEAKERS>': speaker filter must use SOURCE=SPEAKER_ID"},
      {{"--listening", "speakers", "doctor"}, "error: the following required arguments were not provided:"},
      {{"transcript", "--version"}, "error: unexpected argument '--version' found"},
      {{"transcribe", "--audio-file", "a.m4a"}, "error: the following required arguments were not provided:"},
      {{"transcribe", "--audio-file", "a.m4a", "--recorded-at", "2026-09-11T15:00:00+09:00", "--last", "5m"},
       "error: the argument '--audio-file <AUDIO_FILE>' cannot be used with '--last <LAST>'"},
      {{"transcribe", "--from-unix-ms", "1", "--to-unix-ms", "2", "--last", "5m"},
       "error: the argument '--from-unix-ms <FROM_UNIX_MS>' cannot be used with '--last <LAST>'"},
      {{"transcribe", "--keyword", " a<b "},
       "error: invalid value ' a<b ' for '--keyword <KEYWORDS>': transcription keyword must not contain forbidden character '<'"},
      {{"transcribe", "--generation-language", "fr"}, "error: invalid value 'fr' for '--generation-language <ja|en>': Expected ja or en"},
      {{"transcribe", "--processing-location", "Local"},
       "error: invalid value 'Local' for '--processing-location <default|local|cloud>': processing location must be default, local, or cloud"},
      {{"transcribe", "--desktop-settings-json", "{}"}, "error: the following required arguments were not provided:"},
      {{"transcribe", "--calendar-event-json", "{\"key\":\" \\t\",\"title\":\"T\"}"},
       "error: invalid value '{\"key\":\" \\t\",\"title\":\"T\"}' for '--calendar-event-json <CALENDAR_EVENT_JSON>': Calendar event key must not be empty"},
      {{"transcribe", "--calendar-event-json", "{\"key\":\"k\"}"},
       "error: invalid value '{\"key\":\"k\"}' for '--calendar-event-json <CALENDAR_EVENT_JSON>': Invalid calendar event: missing field `title` at line 1 column 11"},
      {{"transcribe", "--calendar-event-json", "{\"key\":\"k\",\"title\":\"T\",\"attendees\":3}"},
       "error: invalid value '{\"key\":\"k\",\"title\":\"T\",\"attendees\":3}' for '--calendar-event-json <CALENDAR_EVENT_JSON>': Invalid calendar event: invalid type: integer `3`, expected a sequence at line 1 column 36"},
      {{"transcribe", "--config", "a", "--config", "b"}, "error: the argument '--config <CONFIG_PATH>' cannot be used multiple times"},
      {{"recorder", "--config", "x"}, "error: 'zozovezor recorder' requires a subcommand but one was not provided"},
      // Text values must be UTF-8, wherever they stand.
      {{"preset", "create", "--name", "\xff", "--settings-json", "{}"}, "error: invalid UTF-8 was detected"},
      {{"preset", "update", "p\xc3", "--name", "n", "--settings-json", "{}"}, "error: invalid UTF-8 was detected"},
      {{"glossary", "create", "--name", "n", "--terms-json", "[\"\xed\xa0\x80\"]"}, "error: invalid UTF-8 was detected"},
      {{"glossary", "add-term", "--request-id", "r", "--name", "n", "--term", "t\x80"}, "error: invalid UTF-8 was detected"},
      {{"glossary", "resolve", "--event-key", "k", "--title=\xe3\x80"}, "error: invalid UTF-8 was detected"},
      {{"transcript", "search", "\xc0\xaf"}, "error: invalid UTF-8 was detected"},
      {{"transcript", "rename", "R", "\xfe"}, "error: invalid UTF-8 was detected"},
      {{"config", "local-models", "--language", "\xff"}, "error: invalid UTF-8 was detected"},
      // Path values may hold any bytes but must not be empty.
      {{"config", "initialize", "--root", ""}, "error: a value is required for '--root <ROOT>' but none was supplied"},
      {{"config", "storage-status", "--root="}, "error: a value is required for '--root <ROOT>' but none was supplied"},
      {{"config", "storage-plan", "--root", "/r", "--target", "audio", "--parent", ""},
       "error: a value is required for '--parent <PARENT>' but none was supplied"},
      {{"config", "resolve-root", "--support", "", "--identifier", "x"},
       "error: a value is required for '--support <SUPPORT>' but none was supplied"},
      {{"sources", "storage", "--root", ""}, "error: a value is required for '--root <ROOT>' but none was supplied"},
      {{"sources", "list", "--path", ""}, "error: a value is required for '--path <PATH>' but none was supplied"},
      {{"calendar-watch", "--directory", "", "--service", "s"},
       "error: a value is required for '--directory <DIRECTORY>' but none was supplied"},
      {{"--config", "", "preset", "list"}, "error: a value is required for '--config <CONFIG_PATH>' but none was supplied"},
      {{"transcript", "retry-failed", "R", "--progress-json", ""},
       "error: a value is required for '--progress-json <PROGRESS_JSON_PATH>' but none was supplied"},
      {{"speaker", "add", "s", "", "1"}, "error: a value is required for '<WAV_PATH>' but none was supplied"},
      // The panic code is offered in the form the diagnostic code writes.
      {{"diagnostics", "--code", "engine-panic"}, "error: invalid value 'engine-panic' for '--code <CODE>'"},
  };
  for (const auto& row : rows) {
    auto r = parse_cli_request([&] {
      std::vector<std::string> v{"prog"};
      v.insert(v.end(), row.words.begin(), row.words.end());
      return v;
    }(), kVersion);
    std::string joined;
    for (const auto& w : row.words) joined += w + " ";
    ASSERT_FALSE(r.ok()) << joined;
    const std::string text = r.error().display();
    EXPECT_EQ(text.substr(0, text.find('\n')), row.first_line.substr(0, row.first_line.find('\n'))) << joined;
    EXPECT_EQ(text.rfind("For more information, try '--help'.\n"), text.size() - 36) << joined;
  }
}

TEST(CliParse, UnreadableBytesAreAcceptedInPathsAndReplacedInMessages) {
  auto init = parse({"config", "initialize", "--root", "/p/\xff"});
  ASSERT_TRUE(init.ok());
  EXPECT_EQ(std::get<ConfigCliCommand::Initialize>(std::get<ConfigCliCommand>(init.value().action.value).value).root,
            "/p/\xff");
  auto config = parse({"--config", "/p/\xfe.json", "preset", "list"});
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config.value().config_path, "/p/\xfe.json");

  // An argument quoted in an error is shown with U+FFFD for each malformed sequence.
  const auto first_line = [](const std::string& t) { return t.substr(0, t.find('\n')); };
  EXPECT_EQ(first_line(error_of({"transcript", "list", "--json", "--bo\xffgus"})),
            "error: unexpected argument '--bo\xEF\xBF\xBDgus' found");
  EXPECT_EQ(first_line(error_of({"Transcr\xe2\x82ibe"})), "error: unrecognized subcommand 'Transcr\xEF\xBF\xBDibe'");
  EXPECT_EQ(error_of({"transcript", "list", "--limit", "1\xff"}).rfind("error: invalid UTF-8 was detected\n\nUsage: zozovezor transcript list", 0),
            0u);
  const auto report = report_argument_error(CliArgumentError::relative_path("a\xff" "b"), {"prog", "speaker"});
  EXPECT_EQ(report.stderr_text, "relative path is not allowed: a\xEF\xBF\xBD" "b\n");
  const auto json = report_argument_error(CliArgumentError::relative_path("a\xff" "b"), {"prog", "transcribe", "--json"});
  EXPECT_EQ(json.stdout_text,
            "{\"error\":{\"code\":\"invalid_input\",\"message\":\"relative path is not allowed: a\xEF\xBF\xBD" "b\"}}\n");
}

TEST(CliParse, FullErrorTextShowsUsage) {
  EXPECT_EQ(error_of({"calendar-watch", "--directory", "/d"}),
            "error: the following required arguments were not provided:\n  --service <SERVICE>\n\n"
            "Usage: zozovezor calendar-watch [OPTIONS] --directory <DIRECTORY> --service <SERVICE>\n\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(error_of({"config", "set-processing-location", "--root", "R", "byok"}),
            "error: invalid value 'byok' for '<LOCATION>'\n  [possible values: local, cloud]\n\n"
            "For more information, try '--help'.\n");
}

TEST(CliParse, HelpAndVersionArePrintActions) {
  const auto print = [](std::initializer_list<std::string> w) { return action_of<CliAction::Print>(w).text; };
  EXPECT_EQ(print({"--config", "/x/settings.json", "--version"}), "zozovezor 1.2.3 (45)\n");
  EXPECT_EQ(print({"-V"}), "zozovezor 1.2.3 (45)\n");
  const std::string transcribe_help = print({"transcribe", "--help"});
  EXPECT_EQ(print({"help", "transcribe"}), transcribe_help);
  EXPECT_EQ(print({"transcribe", "-h"}), transcribe_help);
  EXPECT_EQ(print({"transcript", "help", "show"}), print({"transcript", "show", "--help"}));
  // Help wins over a missing required argument that comes later.
  EXPECT_NE(print({"transcript", "show", "--help"}).find("Usage: zozovezor transcript show"), std::string::npos);
  EXPECT_EQ(transcribe_help.find("--from-desktop"), std::string::npos);
  EXPECT_EQ(transcribe_help.find("--desktop-settings-json"), std::string::npos);
  const std::string root = print({"--help"});
  EXPECT_EQ(root.find("diagnostics"), std::string::npos);
  EXPECT_NE(root.find("Usage: zozovezor [OPTIONS] [COMMAND]"), std::string::npos);
}

TEST(CliParse, FamilyNamedAloneShowsItsHelpAsError) {
  for (std::string family : {"config", "preset", "glossary", "sources", "draft", "speaker", "transcript", "recorder",
                             "recording"}) {
    auto r = parse_cli_request({"prog", family}, kVersion);
    ASSERT_FALSE(r.ok()) << family;
    auto help = parse_cli_request({"prog", family, "--help"}, kVersion);
    ASSERT_TRUE(help.ok());
    EXPECT_EQ(r.error().display(), std::get<CliAction::Print>(help.value().action.value).text) << family;
    EXPECT_EQ(report_argument_error(r.error(), {"prog", family}).exit_code, 2);
  }
}

TEST(CliParse, RootLevelOutcomes) {
  EXPECT_EQ(error_of({}), "a subcommand is required; use --help");
  EXPECT_EQ(error_of({"--situation", "online"}), "Online situation requires --reference-app or --application-bundle-id");
  EXPECT_EQ(error_of({"--situation", "online", "config", "show"}),
            "Online situation requires --reference-app or --application-bundle-id");
  EXPECT_EQ(error_of({"--microphone-speaker", "a", "sources", "list", "--path", "p"}),
            "audio, speaker, and transcription pipeline options are not accepted by `sources`");
  EXPECT_EQ(error_of({"--microphone", "preset", "list"}),
            "audio, speaker, and transcription pipeline options are not accepted by `preset`");
  EXPECT_EQ(error_of({"--situation", "memo", "preset", "validate", "--settings-json", "{}"}),
            "audio, speaker, and transcription pipeline options are not accepted by `preset`");
  EXPECT_EQ(error_of({"--application-bundle-id", "us.zoom", "glossary", "list"}),
            "audio, speaker, and transcription pipeline options are not accepted by `glossary`");
  EXPECT_EQ(error_of({"--exclude-speaker", "microphone=a", "glossary", "show", "glossary-1"}),
            "audio, speaker, and transcription pipeline options are not accepted by `glossary`");
  EXPECT_EQ(error_of({"--audio-input-json", "{}", "--microphone-max-speakers", "2", "doctor"}),
            "--audio-input-json cannot be combined with individual source options");
  EXPECT_EQ(error_of({"--audio-input-json", "{}", "--reference-app", "x", "doctor"}),
            "Use either --audio-input-json or situation/reference options");
  EXPECT_EQ(error_of({"--situation", "memo", "--microphone-candidate-scope", "selected", "doctor"}),
            "--audio-input-json cannot be combined with individual source options");
  EXPECT_EQ(error_of({"--situation", "in_person", "--microphone-max-speakers", "3", "doctor"}),
            "Situation settings cannot be combined with detailed speaker filters; use --audio-input-json for individual adjustments");
  EXPECT_EQ(error_of({"--situation", "in_person", "--local-presence", "group", "--microphone-fixed-speaker", "me", "doctor"}),
            "A shared microphone cannot have a fixed speaker");
  EXPECT_TRUE(parse({"--situation", "in_person", "--microphone-fixed-speaker", "me", "doctor"}).ok());
  EXPECT_TRUE(parse({"--microphone-speaker", "a", "transcript", "list"}).ok());

  auto with_alias = parse({"--dotenv-path", "/p/.env", "config", "show"});
  ASSERT_TRUE(with_alias.ok());
  EXPECT_EQ(with_alias.value().config_path, "/p/.env");
  auto after = parse({"config", "show", "--config", "/s.json"});
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value().config_path, "/s.json");

  const auto manual = action_of<CliAction::Print>({"--situation", "online", "manual"});
  EXPECT_EQ(manual.text, std::string(manual_document()));
}

}  // namespace
}  // namespace vd::cli
