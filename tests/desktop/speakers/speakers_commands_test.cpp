// The speaker, voice, person-summary and glossary commands through the command table, against a
// stub engine that records every command line and its standard input and answers from files.

#include <gtest/gtest.h>

#include <fstream>

#include "backend/readiness/readiness.hpp"
#include "backend/core/table.hpp"
#include "backend/setup/terms_gate.hpp"
#include "cli/command_tree.hpp"
#include "common/file_lock.hpp"
#include "config/profile.hpp"
#include "desktop/stub_commands.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = vd::json;
using namespace desktop::backend;

// `config show` answers the configuration, every other command "out" with the exit status in
// "exit"; the input commands keep their standard input in "stdin".
constexpr const char* kAnswers = R"SH(case "$*" in
  *"config show"*) cat "$D/config.json"; exit 0 ;;
  *name-proposal*|*term-suggestions*) cat > "$D/stdin" ;;
esac
cat "$D/out" 2>/dev/null
exit "$(cat "$D/exit" 2>/dev/null || echo 0)"
)SH";

class SpeakerCommands : public desktop::test::StubCommands {
 protected:
  SpeakerCommands() : StubCommands(kAnswers) {
    fs::create_directories(profile());
    put("config.json", R"({"transcription_provider":"cloud","summary_provider":"cloud","diarization_provider":"cloud"})");
    put("out", "{}");
    // A real profile: its settings.json, locks and storage roots.
    auto made = vd::config::profile::initialize(profile());
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().text());
    connect(true);
  }
  ~SpeakerCommands() override { set_terms_check(nullptr); }

  fs::path profile() const { return dir_.path() / "profile"; }
  // The recorded command lines, arguments joined by "|" after the configuration option.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto line : recorded()) {
      // Leading "--config <path>" belongs to every line.
      if (!line.empty() && line[0] == "--config") {
        line.erase(line.begin(), line.begin() + std::min<std::size_t>(2, line.size()));
      }
      std::string joined;
      for (const std::string& arg : line) joined += (joined.empty() ? "" : "|") + arg;
      out.push_back(std::move(joined));
    }
    return out;
  }

  void connect(bool managed) {
    Connection c = connection(managed);
    c.config_path = (profile() / "settings.json").string();
    ctx_.set_connection(c);
  }

  std::string error_of(std::string_view name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok()) << name << " " << args;
    return r.ok() ? std::string() : r.error().display();
  }
  std::string answer_of(std::string_view name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << " " << args << ": " << (r.ok() ? "" : r.error().display());
    return r.ok() ? r->to_compact() : std::string();
  }
};

// A recorded line (joined by "|") as the engine's own parser reads it: the innermost command's
// value of `id`; "help: " or "refused: " and the parser's text when it is not a command to run.
std::string engine_reads(const std::string& line, std::string_view id) {
  std::vector<std::string> words{"viduza-dazo"};
  for (std::size_t at = 0;;) {
    const std::size_t bar = line.find('|', at);
    words.push_back(line.substr(at, bar - at));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  auto parsed = vd::cli::parser::parse(vd::cli::cli_command(), words, "0");
  if (parsed.outcome == vd::cli::parser::Outcome::Error) return "refused: " + parsed.text;
  if (parsed.outcome != vd::cli::parser::Outcome::Parsed) return "help: " + parsed.text;
  const vd::cli::parser::Matches* leaf = &parsed.matches;
  while (leaf->sub) leaf = leaf->sub.get();
  return std::string(leaf->value(id).value_or("(absent)"));
}

TEST_F(SpeakerCommands, EngineCommandLines) {
  struct Case {
    const char* command;
    const char* args;
    const char* line;
    // A free value that looks like an option, and the engine argument that must carry it.
    const char* id = nullptr;
    const char* value = nullptr;
  };
  const Case cases[] = {
      {"rename_speaker", R"({"id":"-a","name":"  Ada  Lovelace\t"})", "speaker|rename|--|-a|Ada  Lovelace"},
      {"remove_speaker", R"({"id":"-a"})", "speaker|remove|--|-a"},
      {"speaker_candidates", R"({"id":"run-1"})", "speaker|candidates|--json|--|run-1"},
      {"speaker_candidates", R"({"id":"run-1","nearMs":null})", "speaker|candidates|--json|--|run-1"},
      {"speaker_candidates", R"({"id":"run-1","nearMs":0})", "speaker|candidates|--json|--near-ms|0|--|run-1"},
      {"voice_registrations", R"({"id":"-run"})", "speaker|registrations|--|-run"},
      {"speaker_summary", R"({"id":"-p","action":"show"})", "speaker|summary|show|--|-p"},
      {"list_glossaries", "{}", "glossary|list"},
      {"save_glossary", R"({"name":"Team","terms":[]})", "glossary|create|--name=Team|--terms-json=[]"},
      {"save_glossary", R"({"name":"Team","terms":["Zoë","a \"b\""],"id":"g1"})",
       R"(glossary|update|--name=Team|--terms-json=["Zoë","a \"b\""]|--|g1)"},
      {"save_glossary", R"({"name":"--version","terms":["-t"],"id":"--help"})",
       R"(glossary|update|--name=--version|--terms-json=["-t"]|--|--help)", "id", "--help"},
      {"add_glossary_term", R"({"requestId":"r1","name":"Team","term":"-x"})",
       "glossary|add-term|--request-id=r1|--name=Team|--term=-x"},
      {"add_glossary_term", R"({"requestId":"r1","id":"g1","name":"","term":"t","eventTitle":"Standup"})",
       "glossary|add-term|--request-id=r1|--name=|--term=t|--id=g1|--title=Standup"},
      {"add_glossary_term",
       R"({"requestId":"r1","name":"N","term":"t","eventKey":"k","eventTitle":"T","id":null})",
       "glossary|add-term|--request-id=r1|--name=N|--term=t|--event-key=k|--title=T"},
      {"glossary_addition_result", R"({"requestId":"-r"})", "glossary|addition-result|--|-r"},
      {"event_glossaries", R"({"eventKey":"k","title":"T","ids":null})", "glossary|resolve|--event-key=k|--title=T"},
      {"event_glossaries", R"({"eventKey":"k","title":"T","ids":[]})",
       "glossary|bind|--event-key=k|--title=T|--ids-json=[]"},
      {"event_glossaries", R"({"eventKey":"-k","title":"--help","ids":["--version"]})",
       R"(glossary|bind|--event-key=-k|--title=--help|--ids-json=["--version"])", "title", "--help"},
      {"event_glossaries", R"({"eventKey":"k","title":"-- planning --"})",
       "glossary|resolve|--event-key=k|--title=-- planning --", "title", "-- planning --"},
  };
  for (const Case& c : cases) {
    fs::remove(engine_dir() / "args");
    answer_of(c.command, c.args);
    const auto recorded = lines();
    ASSERT_EQ(recorded.size(), 1u) << c.command << " " << c.args;
    EXPECT_EQ(recorded[0], c.line) << c.command << " " << c.args;
    // The engine never reads a line as a request for its help; a value that looks like an option
    // reaches the engine argument meant for it.
    const std::string read = engine_reads(recorded[0], c.id != nullptr ? c.id : "json");
    EXPECT_NE(read.rfind("help: ", 0), 0u) << c.command << " " << c.args << ": " << read;
    if (c.id != nullptr) { EXPECT_EQ(read, c.value) << c.command << " " << c.args; }
  }
}

TEST_F(SpeakerCommands, RegistrationRequestIsOneArgument) {
  const std::string request =
      R"({"origin":{"sample_duration_ms":6000,"sample_start_in_run_ms":10,"source":"microphone","run_id":"r"},)"
      R"("display_name":"A \"quoted\"\nname"})";
  answer_of("register_voice_candidate", R"({"request":)" + request + "}");
  const auto recorded = lines();
  ASSERT_EQ(recorded.size(), 1u);
  // The name's line break splits the recorded line; the request is still one argument, written
  // in the record's own key order, without an absent anchor and with an absent speaker as null.
  EXPECT_EQ(recorded[0],
            "speaker|register-candidate|--request-json|"
            R"({"speaker_id":null,"display_name":"A \"quoted\"\nname",)"
            R"("origin":{"run_id":"r","source":"microphone","sample_start_in_run_ms":10,"sample_duration_ms":6000}})");
}

TEST_F(SpeakerCommands, ListAnswersItsEntriesWhateverTheirType) {
  put("out", R"({"entries":[{"id":"a","display_name":"A","sample_path":"/x"}],"more":1})");
  EXPECT_EQ(answer_of("list_speakers"), R"([{"display_name":"A","id":"a","sample_path":"/x"}])");
  put("out", R"({"entries":"odd"})");
  EXPECT_EQ(answer_of("list_speakers"), R"("odd")");
  put("out", R"({"speakers":[]})");
  EXPECT_EQ(answer_of("list_speakers"), "null");
}

TEST_F(SpeakerCommands, RefusedBeforeAnyEngineRun) {
  ctx_.set_connection(std::nullopt);
  const fs::path fifo = dir_.path() / "sample.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* command;
    std::string args;
    const char* error;
  };
  const Case cases[] = {
      {"rename_speaker", R"({"id":"a","name":" \n "})", "Display name is required."},
      {"save_speaker", R"({"request":{"id":"a","display_name":"A","path":"a.wav","start_second":0,"duration_ms":1,"replace":false}})",
       "Select an absolute WAV file path."},
      // The page names the file: a FIFO (or a device) would stall the engine.
      {"save_speaker",
       R"({"request":{"id":"a","display_name":"A","path":")" + fifo.string() +
           R"(","start_second":0,"duration_ms":1,"replace":false}})",
       "Select an absolute WAV file path."},
      {"save_speaker",
       R"({"request":{"id":"a","display_name":"A","path":")" + dir_.path().string() +
           R"(/none.wav","start_second":0,"duration_ms":1,"replace":false}})",
       "Select an absolute WAV file path."},
      {"speaker_summary", R"({"id":"a","action":"Show"})", "Unsupported person summary action"},
      {"preview_voice_candidate",
       R"({"origin":{"run_id":"r","source":"microphone","sample_start_in_run_ms":0,"sample_duration_ms":60001}})",
       "Sample duration must be between 0.001 and 60 seconds."},
      {"voice_candidate_waveform",
       R"({"origin":{"run_id":"r","source":"application:","sample_start_in_run_ms":0,"sample_duration_ms":1}})",
       "source must be microphone, file, or application:<bundle ID>"},
      {"speaker_name_proposal", R"({"input":{"name":" ","email":""}})", "Enter a name of at most 512 UTF-8 bytes."},
      {"speaker_name_proposal", R"({"input":{"name":")" + std::string(513, 'a') + R"(","email":""}})",
       "Enter a name of at most 512 UTF-8 bytes."},
      {"speaker_name_proposal", R"({"input":{"name":"Ada","email":"a\tb"}})", "Enter a name of at most 512 UTF-8 bytes."},
      {"term_suggestions", R"({"input":{"transcript":" \n ","request_id":"r"}})",
       "Select a nonempty transcript of at most 60000 UTF-8 bytes."},
      {"term_suggestions", R"({"input":{"transcript":"ok\u0007","request_id":"r"}})",
       "Select a nonempty transcript of at most 60000 UTF-8 bytes."},
      {"term_suggestions", R"({"input":{"transcript":"ok","request_id":"a.b"}})",
       "Select a nonempty transcript of at most 60000 UTF-8 bytes."},
      // Past the request checks, the missing connection is what stops them.
      {"speaker_name_proposal", R"({"input":{"name":")" + std::string(512, 'a') + R"(","email":""}})",
       "Connect the CLI to continue."},
      {"term_suggestions",
       R"({"input":{"transcript":")" + std::string(60000, 'x') + R"(","request_id":")" + std::string(128, 'r') + R"("}})",
       "Connect the CLI to continue."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args;
  EXPECT_FALSE(fs::exists(engine_dir() / "args"));
}

TEST_F(SpeakerCommands, OwnVoiceSetting) {
  put("out", R"({"entries":[{"id":"alice","display_name":"A","sample_path":"/x"},{"id":7}]})");
  EXPECT_EQ(answer_of("own_speaker"), R"({"editable":true,"id":null})");
  EXPECT_EQ(error_of("save_own_speaker", R"({"id":"Alice"})"), "Choose a registered speaker.");
  EXPECT_EQ(error_of("save_own_speaker", R"({"id":"7"})"), "Choose a registered speaker.");
  answer_of("save_own_speaker", R"({"id":"alice"})");
  EXPECT_EQ(answer_of("own_speaker"), R"({"editable":true,"id":"alice"})");

  // Clearing asks the engine nothing.
  fs::remove(engine_dir() / "args");
  answer_of("save_own_speaker", R"({"id":null})");
  EXPECT_FALSE(fs::exists(engine_dir() / "args"));
  EXPECT_EQ(answer_of("own_speaker"), R"({"editable":true,"id":null})");

  // Another settings change holds the lock: the call fails and the file stays as it was.
  answer_of("save_own_speaker", R"({"id":"alice"})");
  const std::string before = file("../profile/settings.json");
  {
    auto held = vd::FileLock::open(profile() / "settings.lock");
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(held->try_exclusive().ok());
    EXPECT_EQ(error_of("save_own_speaker", "{}"), "Invalid desktop profile: another settings update is in progress");
  }
  EXPECT_EQ(file("../profile/settings.json"), before);

  connect(false);
  fs::remove(engine_dir() / "args");
  EXPECT_EQ(answer_of("own_speaker"), R"({"editable":false,"id":null})");
  EXPECT_EQ(error_of("save_own_speaker", R"({"id":"alice"})"), "This connection cannot edit your voice setting.");
  EXPECT_FALSE(fs::exists(engine_dir() / "args"));
}

TEST_F(SpeakerCommands, SpeakerAudioReadsOnlyTheListedRegularFile) {
  const fs::path sample = dir_.path() / "sample.wav";
  std::ofstream(sample, std::ios::binary) << std::string("RIFF\0\xff", 6);
  const fs::path fifo = dir_.path() / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  put("out", R"({"entries":[{"id":"a","sample_path":")" + sample.string() + R"("},{"id":"b","sample_path":1},)"
             R"({"id":"c","sample_path":")" + fifo.string() + R"("},{"id":"d","sample_path":"/none.wav"}]})");
  EXPECT_EQ(answer_of("speaker_audio", R"({"id":"a"})"), "[82,73,70,70,0,255]");
  EXPECT_EQ(error_of("speaker_audio", R"({"id":"A"})"), "Speaker is no longer registered.");
  EXPECT_EQ(error_of("speaker_audio", R"({"id":"b"})"), "Missing sample path.");
  // A FIFO is refused at once instead of blocking the worker.
  EXPECT_NE(error_of("speaker_audio", R"({"id":"c"})").find("Invalid argument"), std::string::npos);
  EXPECT_NE(error_of("speaker_audio", R"({"id":"d"})").find("No such file"), std::string::npos);
}

TEST_F(SpeakerCommands, InputCommandsWriteTheRequestAndHideEngineFailures) {
  put("out", R"({"suggested_id":"ada"})");
  EXPECT_EQ(answer_of("speaker_name_proposal", R"({"input":{"email":"","name":"Ada"}})"), R"({"suggested_id":"ada"})");
  EXPECT_EQ(file("stdin"), R"({"name":"Ada","email":""})");
  put("out", R"({"candidates":[]})");
  EXPECT_EQ(answer_of("term_suggestions", R"({"input":{"request_id":"r-1","transcript":"a\tb\r\nc"}})"),
            R"({"candidates":[]})");
  EXPECT_EQ(file("stdin"), R"({"transcript":"a\tb\r\nc","request_id":"r-1"})");
  EXPECT_EQ(lines().back(), "term-suggestions");

  put("out", R"({"error":{"code":"x","message":"secret detail"}})");
  put("exit", "1");
  EXPECT_EQ(error_of("speaker_name_proposal", R"({"input":{"email":"","name":"Ada"}})"),
            "Could not suggest a name. Continue manually or try again.");
  EXPECT_EQ(error_of("term_suggestions", R"({"input":{"request_id":"r","transcript":"t"}})"),
            "Term suggestions could not be confirmed. A retry may incur another charge. Continue manually or "
            "explicitly retry.");
  put("out", "");
  put("exit", "0");
  EXPECT_EQ(error_of("term_suggestions", R"({"input":{"request_id":"r","transcript":"t"}})").rfind("Invalid CLI response: ", 0),
            0u);

  // Without processing access neither request starts.
  access_->state = "login_required";
  fs::remove(engine_dir() / "args");
  EXPECT_EQ(error_of("term_suggestions", R"({"input":{"request_id":"r","transcript":"t"}})"), "processing_login_required");
  EXPECT_EQ(error_of("speaker_name_proposal", R"({"input":{"email":"","name":"Ada"}})"), "processing_login_required");
  for (const std::string& line : lines()) EXPECT_EQ(line.rfind("config|show", 0), 0u) << line;
}

TEST_F(SpeakerCommands, PersonSummarySwitch) {
  // The store lies under the profile's storage root, which the engine's configuration names.
  EXPECT_EQ(answer_of("person_summary_settings"), "false");
  EXPECT_EQ(error_of("person_summary_settings", R"({"enabled":true})"), "terms_acceptance_required");
  set_terms_check([](const Context&) -> Result<void> { return vd::fail(Error::invalid("initial_diagnostics_required")); });
  EXPECT_EQ(error_of("person_summary_settings", R"({"enabled":true})"), "initial_diagnostics_required");
  EXPECT_EQ(answer_of("person_summary_settings"), "false");
  set_terms_check([](const Context&) -> Result<void> { return {}; });
  EXPECT_EQ(answer_of("person_summary_settings", R"({"enabled":true})"), "true");
  EXPECT_EQ(answer_of("person_summary_settings", R"({"enabled":null})"), "true");
  EXPECT_EQ(answer_of("person_summary_settings", R"({"enabled":false})"), "false");
  EXPECT_EQ(answer_of("person_summary_settings"), "false");
}

}  // namespace

namespace {

TEST_F(SpeakerCommands, StorageMigrationRefusesStoreReadersInsteadOfWaiting) {
  auto migration = vd::FileLock::open(profile() / "storage-use.lock");
  ASSERT_TRUE(migration.ok());
  ASSERT_TRUE(migration->try_exclusive().ok());
  const std::string origin =
      R"({"origin":{"run_id":"r","source":"microphone","sample_start_in_run_ms":0,"sample_duration_ms":1000}})";
  const char* busy = "Storage is in use. Wait for conversation processing or migration to finish.";
  EXPECT_EQ(error_of("preview_voice_candidate", origin), busy);
  EXPECT_EQ(error_of("voice_candidate_waveform", origin), busy);
  EXPECT_EQ(error_of("person_summary_settings", "{}"), busy);
}

}  // namespace
