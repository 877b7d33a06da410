// The engine program run as a process, in a temporary profile.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;

using vd::e2e::Engine;

TEST_F(Engine, VersionAndBuildInfoLines) {
  const auto v = run({"--version"});
  const auto short_v = run({"-V"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.stdout_data, short_v.stdout_data);
  EXPECT_EQ(v.stdout_data.rfind("zozovezor ", 0), 0u);
  EXPECT_EQ(v.stdout_data.back(), '\n');

  const auto b = run({"--build-info"});
  EXPECT_EQ(b.exit_code, 0);
  ASSERT_FALSE(b.stdout_data.empty());
  EXPECT_EQ(b.stdout_data.find('\n'), b.stdout_data.size() - 1);
  auto parsed = vd::json::parse(b.stdout_data);
  ASSERT_TRUE(parsed.ok());
  ASSERT_NE(parsed->find("version"), nullptr);
  // The record's own key order (version, build, revision, verification, identity), not the
  // sorted order of the embedded text.
  EXPECT_EQ(b.stdout_data.rfind("{\"version\":\"", 0), 0u) << b.stdout_data;
  std::size_t last = 0;
  for (const char* key : {"\"version\":", "\"build\":", "\"revision\":", "\"verification\":", "\"identity\":"}) {
    const std::size_t at = b.stdout_data.find(key);
    if (at == std::string::npos) continue;
    EXPECT_GE(at, last) << key << " out of order in " << b.stdout_data;
    last = at;
  }
  EXPECT_TRUE(fs::is_empty(home())) << "--build-info must create no file";
}

TEST_F(Engine, HelpAndFamilyAlone) {
  const auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.stdout_data.find("Usage: zozovezor"), std::string::npos);
  EXPECT_TRUE(help.stderr_data.empty());

  const auto family = run({"transcript"});
  EXPECT_EQ(family.exit_code, 2);
  EXPECT_TRUE(family.stdout_data.empty());
  EXPECT_NE(family.stderr_data.find("Usage: zozovezor transcript"), std::string::npos);
}

TEST_F(Engine, ArgumentErrorsInTextAndJsonForm) {
  // JSON errors need `transcribe` or `transcript` among the arguments; `preset` reports text.
  const auto text = run({"preset", "list", "--bogus"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_TRUE(text.stdout_data.empty());
  EXPECT_EQ(text.stderr_data.rfind("error: unexpected argument '--bogus' found", 0), 0u) << text.stderr_data;

  const auto json = run({"transcript", "list", "--json", "--bogus"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_TRUE(json.stderr_data.empty());
  auto parsed = vd::json::parse(json.stdout_data);
  ASSERT_TRUE(parsed.ok()) << json.stdout_data;
  EXPECT_EQ(*parsed->find("error")->find("code")->as_string(), "invalid_input");
  EXPECT_EQ(json.stdout_data.find('\n'), json.stdout_data.size() - 1);

  // A malformed byte quoted in the message is replaced; the record stays valid UTF-8 JSON.
  const auto bad = run({"transcript", "list", "--json", "--bo\xffgus"});
  EXPECT_EQ(bad.exit_code, 2);
  auto bad_parsed = vd::json::parse(bad.stdout_data);
  ASSERT_TRUE(bad_parsed.ok()) << bad.stdout_data;
  EXPECT_EQ(bad_parsed->find("error")->find("message")->as_string()->rfind(
                "error: unexpected argument '--bo\xEF\xBF\xBDgus' found\n", 0),
            0u);

  // Empty path values are refused before anything runs.
  for (const char* sub : {"initialize", "storage-status", "set-retention"}) {
    const auto empty = run({"config", sub, "--root", "", "--hours", "1"});
    EXPECT_EQ(empty.exit_code, 2) << sub;
    EXPECT_EQ(empty.stderr_data.rfind("error: a value is required for '--root <ROOT>' but none was supplied\n", 0), 0u)
        << empty.stderr_data;
  }
  EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(Engine, ConfigResolveRoot) {
  const auto rel = run({"config", "resolve-root", "--support", "relative/dir", "--identifier", "x.y"});
  EXPECT_EQ(rel.exit_code, 1);
  EXPECT_EQ(rel.stderr_data, "Application Support path must be absolute\n");
  EXPECT_TRUE(rel.stdout_data.empty());

  const auto abs = run({"config", "resolve-root", "--support", "/tmp/support", "--identifier", "x.y"});
  EXPECT_EQ(abs.exit_code, 0) << abs.stderr_data;
  auto parsed = vd::json::parse(abs.stdout_data);
  ASSERT_TRUE(parsed.ok() && parsed->is_string()) << abs.stdout_data;
}

TEST_F(Engine, SpeakerSummaryOptIn) {
  const fs::path config = home() / "engine.env";
  std::ofstream(config) << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n";
  const auto summary = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", config.string(), "speaker", "summary"});
    return run(args);
  };
  const auto enable = summary({"enable"});
  EXPECT_EQ(enable.exit_code, 0) << enable.stdout_data;
  EXPECT_EQ(enable.stdout_data, "{\"enabled\":true}\n");
  std::ifstream settings(home() / "s" / "speaker-summaries" / "settings.json");
  std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"enabled\":true}");
  EXPECT_EQ(summary({"disable"}).stdout_data, "{\"enabled\":false}\n");

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"enable", "alex"}, "global settings do not accept a speaker ID"},
      {{"tick", "alex"}, "tick does not accept a speaker ID"},
      {{"show"}, "speaker ID is required"},
  };
  for (const auto& c : cases) {
    const auto r = summary(c.args);
    EXPECT_EQ(r.exit_code, 1);
    auto parsed = vd::json::parse(r.stdout_data);
    ASSERT_TRUE(parsed.ok()) << r.stdout_data;
    EXPECT_EQ(*parsed->find("error")->find("code")->as_string(), "person_summary_failed");
    EXPECT_EQ(*parsed->find("error")->find("message")->as_string(), c.message);
  }
}

TEST_F(Engine, JobResultIsWrittenAroundTheCommand) {
  const fs::path progress = home() / "jobs" / "job-1" / "progress.json";
  const auto r = run({"transcribe", "--from-unix-ms", "1000", "--to-unix-ms", "2000", "--progress-json",
                      progress.string()},
                     {"ZOZOVEZOR_JOB_ID=123-456", "ZOZOVEZOR_OPERATION_ID=attempt-1-2"});
  EXPECT_NE(r.exit_code, 0);
  std::ifstream in(home() / "jobs" / "job-1" / "progress.result.json");
  ASSERT_TRUE(in.good()) << r.stderr_data;
  std::string line;
  std::getline(in, line);
  auto parsed = vd::json::parse(line);
  ASSERT_TRUE(parsed.ok()) << line;
  EXPECT_EQ(*parsed->find("schema_version")->as_u64(), 1u);
  EXPECT_EQ(*parsed->find("exit_code")->as_u64(), static_cast<uint64_t>(r.exit_code));
  EXPECT_EQ(*parsed->find("outcome")->as_string(), "failed");

  // The path is used up: a second job on it is refused.
  const auto again = run({"transcribe", "--from-unix-ms", "1000", "--to-unix-ms", "2000", "--progress-json",
                          progress.string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.stderr_data, "Could not start persistent job: Progress path must be unique for each job\n");
}

// Which commands run as jobs: the result file holds the command's own exit code; dry runs,
// command lines that do not parse and other commands write none.
TEST_F(Engine, JobResultPathByCommand) {
  const fs::path root = home() / "profile";
  ASSERT_EQ(run({"config", "initialize", "--root", root.string()}).exit_code, 0);
  const std::string config = (root / "settings.json").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;  // the progress path and --config follow
    int exit_code;
    bool job;
  };
  const std::vector<Case> cases{
      {"relabel", {"relabel", "R"}, 1, true},
      {"retry", {"transcript", "retry-failed", "R"}, 1, true},
      {"invalid-settings",
       {"transcribe", "--last", "5m", "--cloud-asr-mode", "lite_ja", "--processing-location", "local"}, 2, true},
      {"dry-run", {"transcribe", "--last", "5m", "--dry-run"}, 1, false},
      {"parse-error", {"transcribe", "--last", "5m", "--bogus"}, 2, false},
      {"relabel-registered",
       {"transcript", "relabel-registered", "R", "microphone", "--candidates-json", "[]", "--expected-plan", "{}"}, 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path progress = home() / "jobs" / c.name / "progress.json";
    std::vector<std::string> args = c.args;
    for (const std::string& extra : {std::string("--progress-json"), progress.string(), std::string("--config"), config})
      args.push_back(extra);
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.stderr_data;
    const fs::path result = home() / "jobs" / c.name / "progress.result.json";
    ASSERT_EQ(fs::exists(result), c.job);
    if (!c.job) continue;
    std::ifstream in(result);
    std::string line;
    std::getline(in, line);
    auto parsed = vd::json::parse(line);
    ASSERT_TRUE(parsed.ok()) << line;
    EXPECT_EQ(*parsed->find("exit_code")->as_u64(), static_cast<uint64_t>(c.exit_code));
    EXPECT_EQ(*parsed->find("outcome")->as_string(), "failed");
  }
}

TEST_F(Engine, SecondProcessOnHeldProgressPathFailsAtOnce) {
  const fs::path progress = home() / "p.json";
  const int fd = ::open((home() / "p.job.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto r = run({"transcribe", "--from-unix-ms", "1000", "--to-unix-ms", "2000", "--progress-json",
                      progress.string()});
  ::close(fd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr_data.rfind("Could not start persistent job: ", 0), 0u) << r.stderr_data;
  EXPECT_FALSE(fs::exists(home() / "p.result.json"));
}

TEST_F(Engine, ClosedOrBrokenStdoutIsAWriteErrorNotASignal) {
  // The exit code and standard error of the engine run by `setup` and `run` (Python).
  auto outcome = [&](const std::string& setup, const std::string& run) {
    vd::Subprocess p{.argv = {"/usr/bin/python3", "-c",
                              "import os,subprocess,sys\n" + setup +
                                  "\np=subprocess.run([sys.argv[1]," + run +
                                  ",stderr=subprocess.PIPE)\nprint(p.returncode, p.stderr)",
                              VD_ENGINE_BINARY},
                     .env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin"},
                     .time_limit = std::chrono::seconds(30)};
    auto r = p.run();
    EXPECT_TRUE(r.ok() && r->exited) << (r.ok() ? r->stderr_data : r.error().text);
    return r.ok() ? r->stdout_data : std::string();
  };
  // Standard output closed: the help text cannot be written, and the error says why.
  EXPECT_EQ(outcome("", "'--help'],preexec_fn=lambda: os.close(1)"), "1 b'Bad file descriptor (os error 9)\\n'\n");
  // A pipe whose reader is gone (`zozovezor manual | head`): SIGPIPE is ignored, and the output
  // ends quietly. A printed text still succeeds; a command's result was not delivered (1).
  struct Case {
    const char* args;
    const char* outcome;
  };
  const Case cases[] = {{"'--help'", "0 b''\n"},
                        {"'manual'", "0 b''\n"},
                        {"'manual','--agent-skill'", "0 b''\n"},
                        {"'transcript','list','--json'", "1 b''\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(outcome("r,w=os.pipe(); os.close(r)", std::string(c.args) + "],stdout=w"), c.outcome);
  }
}

}  // namespace

namespace {

TEST_F(Engine, StorageCommandsWaitForNoMigration) {
  const fs::path root = home() / "profile";
  const auto init = run({"config", "initialize", "--root", root.string()});
  ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
  const std::string config = (root / "settings.json").string();
  const std::string busy = "Storage is in use. Wait for conversation processing or migration to finish.";
  const std::string target = R"({"source":"microphone","start_ms":1,"end_ms":2,"previous_speaker_id":"u"})";
  const std::string correction =
      R"({"source":"microphone","start_ms":1,"end_ms":2,"previous_speaker_id":"u","speaker_id":"s"})";

  // A storage migration holds the usage lock exclusively: every command that uses stored data
  // fails at once; the read-only ones do not take the lock.
  struct Case {
    std::vector<std::string> args;
    bool takes_lock;
  };
  const std::vector<Case> cases{
      {{"preset", "list"}, true},
      {{"glossary", "list"}, true},
      {{"relabel", "R"}, true},
      {{"speaker", "list"}, true},
      {{"speaker", "summary", "show"}, true},
      {{"transcribe", "--last", "5m"}, true},
      {{"transcript", "delete", "R"}, true},
      {{"transcript", "rename", "R", "T"}, true},
      {{"transcript", "export-summary", "R"}, true},
      {{"transcript", "regenerate-summary", "R"}, true},
      {{"transcript", "retry-failed", "R"}, true},
      {{"transcript", "relabel-registered", "R", "microphone", "alice"}, true},
      {{"transcript", "speaker-matches", "R", "--target-json", target}, true},
      {{"transcript", "display-alignment", "R"}, true},
      {{"transcript", "retime", "R"}, true},
      {{"transcript", "correct-speaker", "R", "--correction-json", correction}, true},
      {{"transcript", "list"}, false},
      {{"transcript", "show", "R"}, false},
      {{"transcript", "path", "R"}, false},
      {{"transcript", "inspect", "R"}, false},
      {{"transcript", "search", "q"}, false},
      {{"config", "show"}, false},
      {{"doctor"}, false},
  };
  const int fd = ::open((root / "storage-use.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--config");
    args.push_back(config);
    SCOPED_TRACE(args[0] + " " + args[1]);
    const auto r = run(args);
    if (c.takes_lock) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.stderr_data, busy + "\n");
    } else {
      EXPECT_EQ(r.stderr_data.find(busy), std::string::npos) << r.stderr_data;
    }
  }
  // With the JSON switch the failure is the error record.
  const auto json = run({"transcript", "correct-speaker", "R", "--correction-json", correction, "--json", "--config", config});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.stdout_data, R"({"error":{"code":"storage_busy","message":")" + busy + "\"}}\n");
  ::close(fd);

  const auto status = run({"config", "storage-status", "--root", root.string()});
  EXPECT_EQ(status.exit_code, 0) << status.stderr_data;
  EXPECT_EQ(status.stdout_data, "null\n");
}

// In a home where no profile was ever set up, a command that uses stored data says, as every
// other command does, that the settings cannot be read, and creates nothing: no profile folder,
// no lock file, no storage or lock folder.
TEST_F(Engine, StorageCommandsInAHomeWithoutAProfileSayTheSettingsCannotBeRead) {
  vd::test::TempDir elsewhere;
  const std::string audio = (elsewhere.path() / "meeting.m4a").string();
  std::ofstream(audio) << "not audio yet";
  const std::string unread = "Could not read settings: No such file or directory";
  const std::vector<std::vector<std::string>> cases{
      {"transcribe", "--audio-file", audio, "--recorded-at", "2026-03-01T10:00:00+09:00"},
      {"transcribe", "--audio-file", audio, "--recorded-at", "2026-03-01T10:00:00+09:00", "--processing-location",
       "local"},
      {"relabel", "R", "--microphone-speaker", "alice"},
      {"speaker", "list"},
      {"preset", "list"},
      {"transcript", "delete", "R"},
      {"transcript", "relabel-registered", "R", "microphone", "alice"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_data, "");
    EXPECT_EQ(r.stderr_data, unread + "\n");
    EXPECT_TRUE(fs::is_empty(home()));
  }
  const auto json = run({"transcribe", "--audio-file", audio, "--recorded-at", "2026-03-01T10:00:00+09:00", "--json"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.stdout_data, R"({"error":{"code":"configuration_error","message":")" + unread + "\"}}\n");
  EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(Engine, SettingsWriteRemovesTemporariesOfKilledWrites) {
  const fs::path root = home() / "profile";
  ASSERT_EQ(run({"config", "initialize", "--root", root.string()}).exit_code, 0);
  // A writer that was killed between creating and renaming its temporary file.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path stale = root / (".settings.json.tmp-" + std::to_string(child) + "-3-5a5a-0");
  const fs::path foreign = root / ".settings.json.tmp-notes";
  std::ofstream(stale) << "{";
  std::ofstream(foreign) << "mine";
  const auto r = run({"config", "set-retention", "--root", root.string(), "--hours", "48"});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(foreign));
}

}  // namespace
