// The engine program run as a process, in a temporary profile.

#include <fcntl.h>
#include <sys/file.h>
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

TEST_F(Engine, UnbuiltFamiliesAnswerWithFailureForm) {
  const auto r = run({"transcript", "list", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  auto parsed = vd::json::parse(r.stdout_data);
  ASSERT_TRUE(parsed.ok()) << r.stdout_data;
  EXPECT_EQ(*parsed->find("error")->find("code")->as_string(), "command_unavailable");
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
  // Standard output closed: the help text cannot be written.
  EXPECT_EQ(python_exit("import os,subprocess,sys\n"
                        "p=subprocess.run([sys.argv[1],'--help'],preexec_fn=lambda: os.close(1),"
                        "stderr=subprocess.DEVNULL)\nprint(p.returncode)"),
            1);
  // A pipe whose reader is gone: SIGPIPE is ignored, the write fails, exit 1.
  EXPECT_EQ(python_exit("import os,subprocess,sys\n"
                        "r,w=os.pipe(); os.close(r)\n"
                        "p=subprocess.run([sys.argv[1],'--help'],stdout=w,stderr=subprocess.DEVNULL)\n"
                        "print(p.returncode)"),
            1);
}

}  // namespace

namespace {

TEST_F(Engine, StorageCommandsWaitForNoMigration) {
  const fs::path root = home() / "profile";
  const auto init = run({"config", "initialize", "--root", root.string()});
  ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
  ASSERT_TRUE(fs::exists(root / "settings.json"));

  // A storage migration holds the usage lock exclusively: storage commands fail at once.
  const int fd = ::open((root / "storage-use.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto busy = run({"transcript", "delete", "run-1", "--config", (root / "settings.json").string()});
  ::close(fd);
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_EQ(busy.stderr_data, "Storage is in use. Wait for conversation processing or migration to finish.\n");

  // Read-only transcript commands do not take the lock.
  const int fd2 = ::open((root / "storage-use.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(fd2, LOCK_EX | LOCK_NB), 0);
  const auto list = run({"transcript", "list", "--json", "--config", (root / "settings.json").string()});
  ::close(fd2);
  EXPECT_EQ(list.stdout_data.find("storage_busy"), std::string::npos) << list.stdout_data;

  const auto status = run({"config", "storage-status", "--root", root.string()});
  EXPECT_EQ(status.exit_code, 0) << status.stderr_data;
  EXPECT_EQ(status.stdout_data, "null\n");
}

}  // namespace
