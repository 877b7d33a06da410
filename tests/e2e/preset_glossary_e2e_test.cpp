// The `preset` and `glossary` families run through the engine program against a fresh
// desktop profile: exact output lines, error texts on standard error, exit statuses.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPlainMic = R"({"pipeline":"default","keywords":[],"microphone":{"mode":"plain"},"applications":[]})";
constexpr const char* kPlainMicPrinted =
    R"({"applications":[],"keywords":[],"microphone":{"mode":"plain"},"pipeline":"default"})";
constexpr const char* kEventKey = R"(["acct","cal","series-1",null])";

class PresetGlossary : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    const auto init = run({"config", "initialize", "--root", (home() / "profile").string()});
    ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
  }

  // Runs one command of the family against the profile.
  vd::SubprocessResult cmd(std::vector<std::string> args) {
    args.push_back("--config");
    args.push_back((home() / "profile" / "settings.json").string());
    return run(std::move(args));
  }

  // Success: exactly one line on standard output, nothing on standard error.
  static std::string ok(const vd::SubprocessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    EXPECT_EQ(r.stderr_data, "");
    EXPECT_EQ(r.stdout_data.find('\n'), r.stdout_data.empty() ? std::string::npos : r.stdout_data.size() - 1)
        << r.stdout_data;
    return r.stdout_data;
  }

  // Failure: the text on standard error, standard output empty, status 1.
  static void failed(const vd::SubprocessResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, message + "\n");
  }

  static std::string id_of(const std::string& line) {
    auto parsed = vd::json::parse(line);
    if (!parsed.ok() || !parsed->find("id") || !parsed->find("id")->as_string()) {
      ADD_FAILURE() << "no id in " << line;
      return {};
    }
    return *parsed->find("id")->as_string();
  }

  bool registry_exists(const std::string& file_name) const {
    for (const auto& e : fs::recursive_directory_iterator(home()))
      if (e.path().filename() == file_name) return true;
    return false;
  }
};

TEST_F(PresetGlossary, PresetLifecycle) {
  EXPECT_EQ(ok(cmd({"preset", "list"})), "[]\n");
  EXPECT_FALSE(registry_exists("transcription.json")) << "listing must create nothing";

  const std::string created = ok(cmd({"preset", "create", "--name", "  Team  ", "--settings-json", kPlainMic}));
  const std::string id = id_of(created);
  ASSERT_FALSE(id.empty());
  const std::string team = R"({"id":")" + id + R"(","name":"Team","settings":)" + kPlainMicPrinted + "}\n";
  EXPECT_EQ(created, team);
  EXPECT_EQ(ok(cmd({"preset", "list"})), "[" + team.substr(0, team.size() - 1) + "]\n");
  EXPECT_EQ(ok(cmd({"preset", "show", id})), team);

  failed(cmd({"preset", "create", "--name", "Team", "--settings-json", kPlainMic}),
         "Preset name already exists: Team. Use update to replace it.");

  const std::string updated =
      ok(cmd({"preset", "update", id, "--name", "Standup", "--settings-json",
              R"({"pipeline":"separated","keywords":["Zeta"],"microphone":{"mode":"plain"},"applications":[]})"}));
  EXPECT_EQ(updated, R"({"id":")" + id +
                         R"(","name":"Standup","settings":{"applications":[],"keywords":["Zeta"],)"
                         R"("microphone":{"mode":"plain"},"pipeline":"separated"}})"
                         "\n");
  EXPECT_EQ(ok(cmd({"preset", "show", id})), updated);

  EXPECT_EQ(ok(cmd({"preset", "delete", id})), R"({"deleted":")" + id + "\"}\n");
  failed(cmd({"preset", "delete", id}), "Preset not found: " + id);
  failed(cmd({"preset", "show", id}), "Preset not found: " + id);
  failed(cmd({"preset", "update", id, "--name", "Again", "--settings-json", kPlainMic}), "Preset not found: " + id);
  EXPECT_EQ(ok(cmd({"preset", "list"})), "[]\n");
}

TEST_F(PresetGlossary, PresetValidateSavesNothing) {
  EXPECT_EQ(ok(cmd({"preset", "validate", "--settings-json", kPlainMic})), std::string(kPlainMicPrinted) + "\n");
  EXPECT_FALSE(registry_exists("transcription.json"));
  EXPECT_EQ(ok(cmd({"preset", "list"})), "[]\n");
}

TEST_F(PresetGlossary, PresetFailuresAreTextOnStandardError) {
  const std::string fixed_alice =
      R"({"pipeline":"default","keywords":[],"microphone":{"mode":"fixed","speaker_id":"alice"},"applications":[]})";
  const std::string no_source = R"({"pipeline":"default","keywords":[],"microphone":null,"applications":[]})";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"preset", "validate", "--settings-json", fixed_alice}, "Speaker is not registered: alice"},
      {{"preset", "create", "--name", "A", "--settings-json", fixed_alice}, "Speaker is not registered: alice"},
      {{"preset", "validate", "--settings-json", no_source}, "Select at least one audio source."},
      {{"preset", "create", "--name", "   ", "--settings-json", kPlainMic}, "Preset name is required."},
      {{"preset", "validate", "--settings-json", "{"}, "Preset JSON: EOF while parsing an object at line 1 column 1"},
      {{"preset", "create", "--name", "A", "--settings-json", R"({"pipeline":"default"})"},
       "Preset JSON: missing field `keywords` at line 1 column 22"},
      // The settings are read before the name is looked at; the four leading members may be
      // left out of the array form.
      {{"preset", "create", "--name", "   ", "--settings-json", "[]"},
       "Preset JSON: invalid length 4, expected struct PresetSettings with 8 elements at line 1 column 2"},
      {{"preset", "show", "nope"}, "Preset not found: nope"},
      {{"preset", "delete", "nope"}, "Preset not found: nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    failed(cmd(c.args), c.message);
  }
  EXPECT_FALSE(registry_exists("transcription.json"));
}

TEST_F(PresetGlossary, GlossaryLifecycle) {
  EXPECT_EQ(ok(cmd({"glossary", "list"})), "[]\n");
  EXPECT_FALSE(registry_exists("glossaries.json"));

  // Saving trims and drops repeats; validating prints the terms exactly as given.
  const std::string terms = R"(["alpha"," alpha ","beta"])";
  EXPECT_EQ(ok(cmd({"glossary", "validate", "--terms-json", terms})), std::string(terms) + "\n");
  EXPECT_EQ(ok(cmd({"glossary", "validate", "--terms-json", "[]"})), "[]\n");
  EXPECT_FALSE(registry_exists("glossaries.json"));

  const std::string created = ok(cmd({"glossary", "create", "--name", " Words ", "--terms-json", terms}));
  const std::string id = id_of(created);
  ASSERT_FALSE(id.empty());
  const std::string words = R"({"id":")" + id + R"(","name":"Words","terms":["alpha","beta"]})" "\n";
  EXPECT_EQ(created, words);
  EXPECT_EQ(ok(cmd({"glossary", "list"})), "[" + words.substr(0, words.size() - 1) + "]\n");
  EXPECT_EQ(ok(cmd({"glossary", "show", id})), words);

  failed(cmd({"glossary", "create", "--name", "Words", "--terms-json", "[]"}),
         "Glossary name already exists: Words. Use update to replace it.");

  const std::string updated = ok(cmd({"glossary", "update", id, "--name", "Names", "--terms-json", R"(["Zeta"])"}));
  EXPECT_EQ(updated, R"({"id":")" + id + R"(","name":"Names","terms":["Zeta"]})" "\n");
  EXPECT_EQ(ok(cmd({"glossary", "show", id})), updated);

  EXPECT_EQ(ok(cmd({"glossary", "delete", id})), R"({"deleted":")" + id + "\"}\n");
  failed(cmd({"glossary", "delete", id}), "Glossary not found: " + id);
  failed(cmd({"glossary", "show", id}), "Glossary not found: " + id);
  EXPECT_EQ(ok(cmd({"glossary", "list"})), "[]\n");
}

TEST_F(PresetGlossary, GlossaryFailuresAreTextOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"glossary", "create", "--name", "  ", "--terms-json", "[]"}, "Glossary name is required."},
      {{"glossary", "create", "--name", "A", "--terms-json", R"(["a",1])"},
       "Glossary JSON: invalid type: integer `1`, expected a string at line 1 column 6"},
      {{"glossary", "create", "--name", "A", "--terms-json", R"({"a":1})"},
       "Glossary JSON: invalid type: map, expected a sequence at line 1 column 0"},
      {{"glossary", "validate", "--terms-json", "not json"},
       "Glossary JSON: expected ident at line 1 column 2"},
      {{"glossary", "resolve", "--event-key", "[1]", "--title", "T"},
       "Glossary JSON: invalid type: integer `1`, expected a string at line 1 column 2"},
      {{"glossary", "show", "nope"}, "Glossary not found: nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    failed(cmd(c.args), c.message);
  }
  EXPECT_FALSE(registry_exists("glossaries.json"));

  // An empty term fails with the keyword's own message, whatever its position.
  const auto empty = cmd({"glossary", "validate", "--terms-json", R"(["ok",""])"});
  failed(empty, "transcription keyword must not be empty");
  const auto saved_empty = cmd({"glossary", "create", "--name", "E", "--terms-json", R"([""])"});
  EXPECT_EQ(saved_empty.stderr_data, empty.stderr_data);
}

TEST_F(PresetGlossary, TermAdditionsAndEventBindings) {
  EXPECT_EQ(ok(cmd({"glossary", "addition-result", "never-used"})), "null\n");

  // Without an event the term is added and nothing is bound.
  const std::string added = ok(cmd({"glossary", "add-term", "--request-id", "r1", "--name", "Project", "--term", "Zeta"}));
  const std::string project_id = id_of(added);
  ASSERT_FALSE(project_id.empty());
  EXPECT_EQ(added, R"({"id":")" + project_id + R"(","name":"Project","terms":["Zeta"]})" "\n");
  EXPECT_EQ(ok(cmd({"glossary", "addition-result", "r1"})), added);
  EXPECT_EQ(ok(cmd({"glossary", "resolve", "--event-key", kEventKey, "--title", "Weekly"})), "[]\n");

  // With an event the glossary is bound to it.
  const std::string other = ok(cmd({"glossary", "add-term", "--request-id", "r2", "--name", "Other", "--term", "Eta",
                                    "--event-key", kEventKey, "--title", "Weekly"}));
  const std::string other_id = id_of(other);
  EXPECT_EQ(ok(cmd({"glossary", "resolve", "--event-key", kEventKey, "--title", "Weekly"})),
            "[" + other.substr(0, other.size() - 1) + "]\n");

  // A malformed id list binds nothing.
  failed(cmd({"glossary", "bind", "--event-key", kEventKey, "--title", "Weekly", "--ids-json", R"({"id":"x"})"}),
         "Glossary JSON: invalid type: map, expected a sequence at line 1 column 0");
  failed(cmd({"glossary", "bind", "--event-key", "[]", "--title", "Weekly", "--ids-json", "[]"}),
         "Glossary JSON: invalid length 0, expected a tuple of size 4 at line 1 column 2");
  EXPECT_EQ(ok(cmd({"glossary", "resolve", "--event-key", kEventKey, "--title", "Weekly"})),
            "[" + other.substr(0, other.size() - 1) + "]\n");

  // Binding replaces the event's glossaries, in the order given.
  EXPECT_EQ(ok(cmd({"glossary", "bind", "--event-key", kEventKey, "--title", "Weekly", "--ids-json",
                    "[\"" + project_id + "\",\"" + other_id + "\"]"})),
            "{\"saved\":true}\n");
  EXPECT_EQ(ok(cmd({"glossary", "resolve", "--event-key", kEventKey, "--title", "Weekly"})),
            "[" + added.substr(0, added.size() - 1) + "," + other.substr(0, other.size() - 1) + "]\n");
}

TEST_F(PresetGlossary, TextThatIsNotUtf8IsAnArgumentErrorAndSavesNothing) {
  const std::vector<std::vector<std::string>> cases{
      {"preset", "create", "--name", "\xff", "--settings-json", kPlainMic},
      {"preset", "validate", "--settings-json", "{\"keywords\":[\"\xc3\"]}"},
      {"glossary", "create", "--name", "G\xfe", "--terms-json", "[]"},
      {"glossary", "create", "--name", "G", "--terms-json", "[\"\xed\xa0\x80\"]"},
      {"glossary", "add-term", "--request-id", "r1", "--name", "N", "--term", "t\x80"},
      {"glossary", "add-term", "--request-id", "r2", "--name", "N", "--term", "t", "--event-key", kEventKey,
       "--title", "\xe3\x80"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    const auto r = cmd(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data.rfind("error: invalid UTF-8 was detected\n", 0), 0u) << r.stderr_data;
  }
  EXPECT_FALSE(registry_exists("transcription.json"));
  EXPECT_FALSE(registry_exists("glossaries.json"));
  EXPECT_EQ(ok(cmd({"preset", "list"})), "[]\n");
  EXPECT_EQ(ok(cmd({"glossary", "list"})), "[]\n");
}

TEST_F(PresetGlossary, ClosedStandardOutputNeverReachesALockFile) {
  // The commands hold the profile's lock files while they answer; with standard output closed
  // the answer is a write error, and the lock files stay empty.
  const std::string config = (home() / "profile" / "settings.json").string();
  const auto glossary = run_without_stdout({"glossary", "create", "--name", "G", "--terms-json", "[\"t\"]", "--config", config});
  EXPECT_EQ(glossary.exit_code, 1);
  EXPECT_EQ(glossary.stderr_data, "Bad file descriptor (os error 9)\n");
  const auto preset = run_without_stdout({"preset", "create", "--name", "P", "--settings-json", kPlainMic, "--config", config});
  EXPECT_EQ(preset.exit_code, 1);
  EXPECT_EQ(preset.stderr_data, "Bad file descriptor (os error 9)\n");
  for (const auto& e : fs::recursive_directory_iterator(home())) {
    if (e.path().extension() == ".lock") {
      EXPECT_EQ(fs::file_size(e.path()), 0u) << e.path();
    }
  }
  EXPECT_EQ(id_of(ok(cmd({"glossary", "show", "glossary-1"}))), "glossary-1");
  EXPECT_NE(ok(cmd({"preset", "list"})).find("\"name\":\"P\""), std::string::npos);
}

TEST_F(PresetGlossary, UnreadableSettingsAreAConfigurationError) {
  fs::create_directories(home() / "broken");
  {
    std::FILE* f = std::fopen((home() / "broken" / "settings.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("{not json", f);
    std::fclose(f);
  }
  const auto r = run({"preset", "list", "--config", (home() / "broken" / "settings.json").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_data, "");
  EXPECT_EQ(r.stderr_data.rfind("Invalid settings JSON: ", 0), 0u) << r.stderr_data;
  EXPECT_EQ(r.stderr_data.back(), '\n');

  // A settings path that is not a regular file is refused at once, never read without end.
  ASSERT_EQ(::mkfifo((home() / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", home() / "zero.json");
  for (const char* name : {"fifo.json", "zero.json"}) {
    const auto refused = run({"glossary", "list", "--config", (home() / name).string()});
    EXPECT_EQ(refused.exit_code, 1) << name;
    EXPECT_EQ(refused.stdout_data, "") << name;
    EXPECT_EQ(refused.stderr_data, "Could not read settings: Invalid argument\n") << name;
  }
}

// `transcribe --preset` finds the saved preset before the configuration is loaded and merges it
// into the command; a missing or unreadable preset is a "preset_error" and a preset that cannot
// apply to the command an "invalid_input", exit 2.
TEST_F(PresetGlossary, TranscribeResolvesItsPreset) {
  const std::string settings =
      R"({"pipeline":"default","keywords":["Zozo"],"microphone":{"mode":"plain"},"applications":[]})";
  const std::string id = id_of(ok(cmd({"preset", "create", "--name", "Notes", "--settings-json", settings})));
  ASSERT_FALSE(id.empty());

  const std::string diarized =
      R"({"pipeline":"default","keywords":[],"microphone":{"mode":"diarize","max_speakers":2,"output_filter":{"mode":"all"}},"applications":[]})";
  const std::string two = id_of(ok(cmd({"preset", "create", "--name", "Pair", "--settings-json", diarized})));
  ASSERT_FALSE(two.empty());

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases{
      {"missing", {"transcribe", "--preset", "nope", "--last", "1m", "--json"}, "preset_error",
       "Preset not found: nope"},
      // Found: the preset's keyword reaches the run settings, which on-device speech refuses.
      {"found", {"transcribe", "--preset", id, "--last", "1m", "--processing-location", "local",
                 "--transcription-language", "en", "--json"},
       "invalid_settings", "On-device speech recognition does not support transcription keywords."},
      {"fixed over a maximum", {"transcribe", "--preset", two, "--last", "1m", "--microphone-fixed-speaker", "bob",
                                "--json"},
       "invalid_input", "--microphone-fixed-speaker cannot be used with --microphone-speaker or --microphone-max-speakers"},
      {"no such source", {"transcribe", "--preset", id, "--source", "application", "--last", "1m", "--json"},
       "invalid_input", "select at least one source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = cmd(c.args);
    EXPECT_EQ(r.exit_code, 2) << r.stderr_data;
    EXPECT_EQ(r.stdout_data,
              R"({"error":{"code":")" + c.code + R"(","message":")" + c.message + "\"}}\n");
  }

  // Without --json the message goes to standard error; an unreadable registry is the store's error.
  const auto missing = cmd({"transcribe", "--preset", "nope", "--last", "1m"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.stdout_data, "");
  EXPECT_EQ(missing.stderr_data, "Preset not found: nope\n");
  for (const auto& e : fs::recursive_directory_iterator(home()))
    if (e.path().filename() == "transcription.json") std::ofstream(e.path()) << "{";
  const auto unreadable = cmd({"transcribe", "--preset", id, "--last", "1m"});
  EXPECT_EQ(unreadable.exit_code, 2);
  EXPECT_EQ(unreadable.stderr_data.rfind("Preset JSON: ", 0), 0u) << unreadable.stderr_data;
}

}  // namespace
