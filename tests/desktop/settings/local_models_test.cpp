// On-device model preparation: one at a time, its progress folder removed afterwards, and the
// last failure kept per configuration and language pair.

#include <signal.h>

#include <chrono>
#include <thread>

#include "backend/settings/local_models.hpp"
#include "desktop/settings/settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::settings_test::Desktop;

class Preparation : public Desktop {
 protected:
  // Logs the progress path, says it started, waits for RELEASE, then fails when FAIL exists.
  void stub_engine() {
    managed();
    const std::string h = home().string();
    write(ctx_.bundle().resource_directory / "viduza-dazo",
          "#!/bin/sh\n[ \"$1\" = --config ] && shift 2\necho \"$*\" > '" + h + "/args'\n: > '" + h +
              "/started'\nn=0\nwhile [ ! -e '" + h + "/RELEASE' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
              "if [ -e '" + h + "/FAIL' ]; then echo 'model download failed' >&2; exit 1; fi\n",
          0755);
  }
  bool wait_for(const fs::path& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(p)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

TEST_F(Preparation, OneAtATimeAndFailuresKeptByKey) {
  stub_engine();
  auto& record = desktop::backend::preparation();
  const std::string key = (profile() / "settings.json").string() + ":en:ja";
  record.failures[key] = "an earlier failure";

  std::optional<desktop::backend::Result<desktop::backend::Answer>> first;
  std::thread worker([&] { first = call("prepare_local_models", R"({"languageOverrides":{"transcription_language":"en"}})"); });
  ASSERT_TRUE(wait_for(home() / "started"));
  EXPECT_EQ(failure("prepare_local_models"), "Local preparation is already running.");
  {
    std::lock_guard lock(record.failures_lock);
    EXPECT_FALSE(record.failures.contains(key));  // cleared as the preparation began
  }
  write(home() / "FAIL", "");
  write(home() / "RELEASE", "");
  worker.join();
  ASSERT_TRUE(first && !first->ok());
  EXPECT_EQ(first->error().display(), "CLI failed: model download failed\n");
  EXPECT_EQ(record.failures[key], "CLI failed: model download failed\n");
  EXPECT_FALSE(record.active);

  const std::string args = read(home() / "args");
  EXPECT_EQ(args.rfind("config local-models --language en --generation-language ja --prepare --progress-path ", 0), 0u) << args;
  const fs::path progress = args.substr(args.rfind(' ') + 1, args.size() - args.rfind(' ') - 2);
  EXPECT_EQ(progress.filename(), "progress.json");
  EXPECT_FALSE(fs::exists(progress.parent_path()));

  // The next preparation of another language runs at once and succeeds.
  fs::remove(home() / "FAIL");
  EXPECT_EQ(ok("prepare_local_models"), "null");
  EXPECT_EQ(record.failures.count((profile() / "settings.json").string() + ":ja:ja"), 0u);
}

// An engine whose preparation writes its progress, starts a worker of its own and waits; its
// report says everything is missing.
class PreparationProgress : public Preparation {
 protected:
  void stub_engine() {
    managed();
    const std::string h = home().string();
    write(ctx_.bundle().resource_directory / "viduza-dazo",
          "#!/bin/sh\n[ \"$1\" = --config ] && shift 2\n"
          "case \"$*\" in *--prepare*)\n"
          "  for a; do p=\"$a\"; done\n"
          "  printf '{\"phase\":\"runtime\",\"received_bytes\":10,\"total_bytes\":40}' > \"$p\"\n"
          "  sleep 300 & echo $! > '" + h + "/worker'\n"
          "  echo 'preparation stopped' >&2\n"
          "  : > '" + h + "/started'\n"
          "  wait; exit 1;;\n"
          "esac\n"
          "echo '{\"speech\":{\"state\":\"ready\"},\"summary\":{\"state\":\"unavailable\"},"
          "\"diarization\":{\"state\":\"missing\"},\"identification\":{\"state\":\"missing\"}}'\n",
          0755);
  }
};

TEST_F(PreparationProgress, StatusFollowsTheRunningPreparationAndQuittingStopsItsWorkers) {
  stub_engine();
  std::optional<desktop::backend::Result<desktop::backend::Answer>> prepared;
  std::thread worker([&] { prepared = call("prepare_local_models"); });
  ASSERT_TRUE(wait_for(home() / "started"));

  const std::string status = ok("local_model_status");
  auto report = vd::json::parse(status);
  ASSERT_TRUE(report.ok()) << status;
  EXPECT_EQ(report->find("running")->to_compact(), "true");
  EXPECT_EQ(report->find("phase")->to_compact(), "\"runtime\"");
  EXPECT_EQ(report->find("diarization")->find("state")->to_compact(), "\"preparing\"");
  EXPECT_EQ(report->find("identification")->find("state")->to_compact(), "\"preparing\"");
  EXPECT_EQ(report->find("speech")->find("state")->to_compact(), "\"ready\"");
  EXPECT_EQ(report->find("received_bytes")->to_compact(), "10");
  EXPECT_EQ(report->find("total_bytes")->to_compact(), "40");
  // Other languages see that something runs, but not its progress.
  const std::string other = ok("local_model_status", R"({"languageOverrides":{"transcription_language":"en"}})");
  EXPECT_EQ(vd::json::parse(other)->find("phase"), nullptr) << other;

  // Quitting stops the engine and the worker it started.
  const int worker_pid = std::stoi(read(home() / "worker"));
  desktop::backend::stop_local_preparation();
  worker.join();
  ASSERT_TRUE(prepared && !prepared->ok());
  EXPECT_EQ(prepared->error().display(), "CLI failed: preparation stopped\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::kill(worker_pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::kill(worker_pid, 0), 0);

  // The failure is shown for these languages until everything is ready.
  const std::string after = ok("local_model_status");
  EXPECT_EQ(vd::json::parse(after)->find("error")->to_compact(), "\"CLI failed: preparation stopped\\n\"") << after;
  EXPECT_EQ(vd::json::parse(after)->find("running"), nullptr) << after;
  // The failure belongs to its language pair: the same transcription language with another
  // generation language has none.
  const std::string other_pair = ok("local_model_status", R"({"languageOverrides":{"generation_language":"en"}})");
  EXPECT_EQ(vd::json::parse(other_pair)->find("error"), nullptr) << other_pair;
}

}  // namespace
