// The probe's contract, the managed connection that start-up writes, the error texts of failed
// engine runs (from a stub engine that prints and exits as told), and the checks of `connect`.

#include <gtest/gtest.h>

#include "probe_fixture.hpp"

namespace {

using vd::desktop_test::kStubEngine;
using vd::desktop_test::Probe;
namespace fs = std::filesystem;

TEST_F(Probe, ExitCodesSayAnswerErrorOrUnknownCommand) {
  const auto unknown = probe("no_such_command");
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.stdout_data, "");
  EXPECT_FALSE(fs::exists(state())) << "an unknown command touches nothing";

  EXPECT_EQ(probe("connection", "[1]").exit_code, 2) << "arguments must be one object";
  // The shell's own commands need the window's shell: the probe does not hold them.
  for (const char* shell_own : {"app_info", "transcript_link", "update_media_controls"}) {
    EXPECT_EQ(probe(shell_own, "{}").exit_code, 2) << shell_own;
  }
  EXPECT_EQ(failure("rename_transcript", R"({"id":"x","title":"   "})"), "Title must not be empty.");
}

TEST_F(Probe, StartUpWritesTheManagedConnectionPrivately) {
  const auto answer = ok("connection");
  EXPECT_EQ(*answer.find("managed"), vd::json::Value(true));
  EXPECT_EQ(*answer.find("cli_path"), vd::json::Value((resources() / "viduza-dazo").string()));
  EXPECT_EQ(*answer.find("config_path"), vd::json::Value((profile() / "settings.json").string()));
  EXPECT_EQ(*answer.find("dependency_directory"), vd::json::Value(resources().string()));
  EXPECT_TRUE(answer.find("recording_reference_root")->is_null());
  EXPECT_TRUE(fs::is_regular_file(profile() / "settings.json")) << "the engine made the profile";

  const std::string file = read(state() / "connection.json");
  EXPECT_EQ(file, "{\n  \"managed\": true,\n  \"recording_reference_root\": null,\n  \"cli_path\": \"" +
                      (resources() / "viduza-dazo").string() + "\",\n  \"dependency_directory\": \"" +
                      resources().string() + "\",\n  \"config_path\": \"" + (profile() / "settings.json").string() +
                      "\"\n}");
  EXPECT_EQ(mode_of(state() / "connection.json"), 0600u);
  EXPECT_EQ(mode_of(state() / "execution"), 0700u);

  // The next start reads the stored connection and answers the same.
  EXPECT_EQ(ok("connection"), answer);
}

TEST_F(Probe, DefaultStateFolderIsTheApplicationsConfigFolder) {
  std::vector<std::string> argv{VD_PROBE_BINARY, "connection"};
  vd::Subprocess p{.argv = argv,
                   .env = {"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
                           "XDG_CONFIG_HOME=" + (home() / "config").string(), "PATH=/usr/bin:/bin",
                           "VIDUZA_DAZO_RESOURCE_ROOT=" + resources().string()},
                   .time_limit = std::chrono::seconds(120)};
  auto r = p.run();
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->exit_code, 0) << r->stderr_data;
  const fs::path folder = home() / "config" / "com.vidazir.zozovezor.prd";
  EXPECT_TRUE(fs::is_regular_file(folder / "connection.json"));
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(Probe, StartPreferencesAreSavedInTheManagedProfileAndBootstrapShowsThem) {
  const auto before = ok("bootstrap");
  EXPECT_TRUE(before.find("start_preferences")->is_null());
  EXPECT_EQ(*before.find("default_pipeline"), vd::json::Value("separated"));
  EXPECT_TRUE(before.find("presets")->is_array());

  EXPECT_TRUE(ok("save_start_preferences", R"({"preferences":{"last_kind":"memo","situations":{}}})").is_null());
  const auto after = ok("bootstrap");
  EXPECT_EQ(after.find("start_preferences")->to_compact(), R"({"last_kind":"memo","situations":{}})");
  EXPECT_NE(read(profile() / "settings.json").find("\"memo\""), std::string::npos);
  EXPECT_EQ(failure("save_start_preferences", R"({"preferences":{"last_kind":"memo"}})").rfind("invalid args `preferences`: ", 0), 0u);
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> env;
  std::string text;
};

TEST_F(Probe, FailedEngineRunsGiveTheirExactTexts) {
  store_unmanaged(write_script("stub-engine", kStubEngine));
  const std::string error_object = R"({"error":{"code":"invalid_input","message":"bad"}})";
  const ErrorCase cases[] = {
      {"exit 2, error object only", {"STUB_EXIT=2", "STUB_STDOUT=" + error_object + "\n"}, "CLI failed: \n" + error_object},
      {"both streams trimmed", {"STUB_EXIT=1", "STUB_STDERR=  boom \n", "STUB_STDOUT=\n out \n"}, "CLI failed: boom\nout"},
      {"killed after printing JSON", {"STUB_SIGNAL=9", "STUB_STDOUT={\"entries\":[]}"},
       "CLI failed: the engine stopped before it answered (signal: 9 (SIGKILL)). Try again; if it keeps stopping, the "
       "system log tells what ended it.\n{\"entries\":[]}"},
      {"not JSON", {"STUB_STDOUT=not json"}, "Invalid CLI response: expected ident at line 1 column 2"},
      {"two values", {"STUB_STDOUT={}\n{}"}, "Invalid CLI response: trailing characters at line 2 column 1"},
      {"invalid UTF-8 on success", {"STUB_STDOUT=\"\xff\""}, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure("list_transcripts", std::nullopt, c.env), c.text) << c.name;
  }
  // No connection at all: nothing runs.
  std::ofstream(state() / "connection.json") << "null";
  EXPECT_EQ(failure("list_transcripts"), "Connect the CLI to continue.");
  EXPECT_TRUE(ok("connection").is_null());
  store_unmanaged(home() / "stub-engine");

  // One value with blank lines around it reads; an answer without "entries" lists nothing.
  EXPECT_TRUE(ok("list_transcripts", std::nullopt, {"STUB_STDOUT=\n {\"other\":1} \n\n"}).is_null());
}

TEST_F(Probe, FreeValuesNeverReachTheEngineAsOptions) {
  store_unmanaged(write_script("stub-engine", kStubEngine));
  const fs::path args = home() / "args.txt";
  const std::vector<std::string> env{"STUB_ARGS_FILE=" + args.string(), "STUB_STDOUT={}"};
  ok("search_transcripts", R"({"query":"--help","speaker":"-s","source":null,"runId":"--version"})", env);
  EXPECT_NE(read(args).find("--speaker=-s\n--run-id=--version\n--\n--help\n"), std::string::npos) << read(args);

  EXPECT_TRUE(ok("rename_transcript", R"({"id":"run-1","title":" --help "})", env).is_null());
  EXPECT_NE(read(args).find("transcript\nrename\n--\nrun-1\n--help\n"), std::string::npos) << read(args);

  // Ids outside the engine's run-id grammar start nothing.
  fs::remove(args);
  for (const char* id : {"../x", "a/b", "..", ""}) {
    EXPECT_EQ(failure("transcript_detail", std::string(R"({"id":")") + id + "\"}", env), std::string("invalid run id: ") + id);
  }
  EXPECT_FALSE(fs::exists(args));
}

TEST_F(Probe, AudioFileActionsUseOnlyPathsTheEngineListed) {
  store_unmanaged(write_script("stub-engine", kStubEngine));
  const fs::path listed = home() / "sample.wav";
  std::ofstream(listed) << "RIFF";
  const std::string answer = R"({"entries":[{"preview_path":")" + listed.string() + R"("}],"audio_files":[)" +
                             R"({"source":"microphone","capture_index":1.0,"path":"/etc/passwd"},)" +
                             R"({"source":"microphone","capture_index":2,"path":null},)" +
                             R"({"source":"microphone","capture_index":3,"path":")" + home().string() + R"("}]})";
  const std::vector<std::string> env{"STUB_STDOUT=" + answer};
  auto action = [&](const std::string& target, const char* act = "copy") {
    return R"({"id":"run-1","target":)" + target + R"(,"action":")" + act + "\"}";
  };
  EXPECT_EQ(ok("audio_file_action", action(R"({"kind":"candidate","path":")" + listed.string() + "\"}"), env),
            vd::json::Value(listed.string()));
  EXPECT_EQ(failure("audio_file_action", action(R"({"kind":"candidate","path":"/etc/passwd"})", "open"), env),
            "Audio file is no longer available.");
  EXPECT_EQ(failure("audio_file_action", action(R"({"kind":"original","source":"microphone","capture_index":1})"), env),
            "Audio file is no longer available.")
      << "a capture index written as a fraction never matches";
  EXPECT_EQ(failure("audio_file_action", action(R"({"kind":"original","source":"microphone","capture_index":2})"), env),
            "Audio file is no longer available.");
  EXPECT_EQ(failure("audio_file_action", action(R"({"kind":"original","source":"microphone","capture_index":3})"), env),
            "Audio file is missing or has an invalid path.")
      << "a folder is not an audio file";
  EXPECT_EQ(failure("transcript_audio", R"({"id":"run-1","source":"microphone","captureIndex":2})", env),
            "Missing audio path");
}

TEST_F(Probe, ConnectRunsOnlyAProgramNoOneElseCanChange) {
  ok("connection");  // the managed connection
  const std::string managed = read(state() / "connection.json");
  const fs::path dotenv = home() / "dev.env";
  std::ofstream(dotenv) << "X=1\n";
  auto request = [&](const fs::path& cli) {
    return R"({"connection":{"cli_path":")" + cli.string() + R"(","dotenv_path":")" + dotenv.string() + R"("}})";
  };

  const fs::path writable = write_script("shared-engine", kStubEngine, 0775);
  EXPECT_EQ(failure("connect", request(writable), {"STUB_STDOUT={}"}), "The CLI must not be writable by other users.");
  EXPECT_EQ(failure("connect", request(home() / "missing")), "CLI path must point to an executable file.");

  const fs::path stub = write_script("stub-engine", kStubEngine);
  EXPECT_EQ(failure("connect", request(stub), {"STUB_STDOUT=Usage: ..."}),
            "Invalid CLI response: expected value at line 1 column 1");
  EXPECT_EQ(read(state() / "connection.json"), managed) << "a failed probe stores nothing";

  EXPECT_TRUE(ok("connect", request(stub), {"STUB_STDOUT={}"}).is_null());
  const auto stored = ok("connection", std::nullopt, {"STUB_STDOUT={}"});
  EXPECT_EQ(*stored.find("managed"), vd::json::Value(false));
  EXPECT_EQ(*stored.find("cli_path"), vd::json::Value(stub.string()));
  EXPECT_EQ(*stored.find("config_path"), vd::json::Value(dotenv.string()));
  EXPECT_EQ(*stored.find("dependency_directory"), vd::json::Value(home().string()));
  EXPECT_EQ(mode_of(state() / "connection.json"), 0600u);
}

}  // namespace
