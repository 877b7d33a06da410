// Starting a transcription through the headless probe, as the interface does with no window: the
// real engine transcribes an espeak-ng M4A on the device as a desktop job followed by
// `current_jobs`. The engine is a copy beside a wrapper of the on-device helper that reports the
// on-device summary as prepared (this machine has none) and runs the real helper for everything else.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "desktop/start/local_engine_home.hpp"
#include "support/eventually.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vd::desktop_test::file_request;
using vd::json::Value;

const Value& at(const Value& v, std::string_view key) {
  static const Value null;
  const Value* found = v.find(key);
  return found ? *found : null;
}
std::string str(const Value& v) { return v.as_string() ? *v.as_string() : std::string("<not a string>"); }

class StartTranscription : public ::testing::Test {
 protected:
  void SetUp() override {
    vd::desktop_test::prepare_local_engine_home(home());
    fs::create_directories(state());
    std::ofstream(state() / "connection.json") << R"({"managed":false,"cli_path":")" << engine().string()
                                               << R"(","config_path":")" << (home() / "engine.env").string() << "\"}";
  }

  vd::SubprocessResult probe(const std::string& command, const std::string& args = "") {
    std::vector<std::string> argv{VD_PROBE_BINARY, command};
    if (!args.empty()) argv.push_back(args);
    std::vector<std::string> env = vd::desktop_test::home_environment(home());
    env.push_back("VIDUZA_DAZO_DESKTOP_STATE_DIR=" + state().string());
    vd::Subprocess p{.argv = argv, .env = env, .working_dir = home(), .time_limit = std::chrono::minutes(3)};
    auto r = p.run();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : vd::SubprocessResult{};
  }

  Value listed(const std::string& id) {
    auto r = probe("current_jobs");
    EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
    auto list = vd::json::parse(r.stdout_data);
    if (list.ok() && list->is_array()) {
      for (const Value& job : *list->as_array())
        if (str(at(job, "id")) == id) return job;
    }
    return Value();
  }

  fs::path home() const { return dir_.path(); }
  fs::path engine() const { return vd::desktop_test::local_engine(home()); }
  fs::path state() const { return home() / "desktop-state"; }
  vd::test::TempDir dir_;
};

TEST_F(StartTranscription, AnImportedM4aRunsAsAJobThatSucceeds) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/espeak-ng")) GTEST_SKIP() << "ffmpeg or espeak-ng missing";
  const fs::path wav = home() / "speech.wav";
  const fs::path m4a = home() / "speech.m4a";
  vd::test::run_tool({"/usr/bin/espeak-ng", "-v", "en", "-w", wav.string(),
                      "The quarterly review starts at nine. Please bring the budget figures."});
  vd::test::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", "-b:a",
                      "96k", m4a.string()});

  const auto started = probe("start_transcription", file_request(m4a.string()));
  ASSERT_EQ(started.exit_code, 0) << started.stderr_data;
  auto job = vd::json::parse(started.stdout_data);
  ASSERT_TRUE(job.ok() && job->is_object()) << started.stdout_data;
  const std::string id = str(at(*job, "id"));
  EXPECT_EQ(str(at(*job, "state")), "running");
  EXPECT_EQ(str(at(at(*job, "input"), "kind")), "file");

  const bool ended = vd::test::eventually([&] { return str(at(listed(id), "state")) == "exited"; },
                                          std::chrono::minutes(4), std::chrono::milliseconds(250));
  ASSERT_TRUE(ended);
  const Value done = listed(id);
  EXPECT_EQ(str(at(done, "outcome")), "succeeded") << done.to_compact();
  EXPECT_FALSE(str(at(at(done, "progress"), "run_id")).empty()) << done.to_compact();
}

// With the real on-device helper: English speech runs on this computer although no on-device
// summary can, and Japanese speech is not available here (no preparation is offered for it).
TEST_F(StartTranscription, TheRealHelperAdmitsEnglishWithoutSummariesAndNamesJapaneseNotAvailable) {
  const fs::path helper = home() / "engine" / "viduza-dazo-apple-models";
  fs::remove(helper);
  fs::create_symlink(VD_APPLE_MODELS_HELPER, helper);
  const std::string settings =
      R"({"processing_location":"local","pipeline":"default","keywords":[],"microphone":{"mode":"fixed","speaker_id":"Me"},"applications":[]})";
  for (const auto& [language, state] : {std::pair{"en", "ready"}, std::pair{"ja", "local_unavailable"}}) {
    const auto r = probe("transcription_readiness", R"({"settings":)" + settings +
                                                        R"(,"languageOverrides":{"transcription_language":")" +
                                                        language + R"("}})");
    ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
    auto answer = vd::json::parse(r.stdout_data);
    ASSERT_TRUE(answer.ok()) << r.stdout_data;
    EXPECT_EQ(str(at(*answer, "state")), state) << language;
    EXPECT_EQ(str(at(*answer, "location")), "local") << language;
  }
  std::string japanese = file_request((home() / "talk.m4a").string());
  const std::string english = R"("transcription_language":"en")";
  japanese.replace(japanese.find(english), english.size(), R"("transcription_language":"ja")");
  const auto refused = probe("start_transcription", japanese);
  EXPECT_EQ(refused.exit_code, 1) << refused.stdout_data;
  EXPECT_NE(refused.stderr_data.find("local_processing_unavailable"), std::string::npos) << refused.stderr_data;

  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/espeak-ng")) GTEST_SKIP() << "ffmpeg or espeak-ng missing";
  const fs::path wav = home() / "speech.wav";
  const fs::path m4a = home() / "speech.m4a";
  vd::test::run_tool({"/usr/bin/espeak-ng", "-v", "en", "-w", wav.string(), "Please bring the budget figures."});
  vd::test::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", "-b:a",
                      "96k", m4a.string()});
  const auto started = probe("start_transcription", file_request(m4a.string()));
  ASSERT_EQ(started.exit_code, 0) << started.stderr_data;
  const std::string id = str(at(*vd::json::parse(started.stdout_data), "id"));
  ASSERT_TRUE(vd::test::eventually([&] { return str(at(listed(id), "state")) == "exited"; }, std::chrono::minutes(4),
                                   std::chrono::milliseconds(250)));
  const Value done = listed(id);
  EXPECT_EQ(str(at(done, "outcome")), "succeeded") << done.to_compact();
  // The summary was not generated on the device, which is no failure of the run.
  const std::string run_id = str(at(at(done, "progress"), "run_id"));
  std::ifstream in(home() / "s" / "runs" / run_id / "metadata.json");
  auto metadata = vd::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(metadata.ok()) << run_id;
  const Value& generation = at(*metadata, "title_generation");
  EXPECT_EQ(str(at(generation, "method")), "not_generated") << generation.to_compact();
  EXPECT_EQ(str(at(generation, "error_message")).rfind("local_summary_unavailable: ", 0), 0u) << generation.to_compact();
}

TEST_F(StartTranscription, RefusalsLeaveNoJob) {
  const std::pair<std::string, std::string> cases[] = {
      {file_request("talk.m4a"), "Choose an absolute M4A file path."},
      // The engine's dry run refuses a file that is not there.
      {file_request((home() / "missing.m4a").string()), "CLI failed"},
  };
  for (const auto& [args, text] : cases) {
    const auto r = probe("start_transcription", args);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_data;
    EXPECT_NE(r.stderr_data.find(text), std::string::npos) << r.stderr_data;
  }
  const auto jobs = probe("current_jobs");
  EXPECT_EQ(jobs.stdout_data.substr(0, 2), "[]") << jobs.stdout_data;
}

// A stub engine: its settings keep everything on the device with every local model ready and a
// duration limit of one minute; it accepts every dry run, its recorder is paused, and it answers a
// snapshot. It records each call with the recording root the engine was given.
constexpr const char* kStubEngine = R"(#!/bin/sh
printf 'root=%s %s\n' "$VIDUZA_DAZO_RECORDING_EXECUTION_ROOT" "$*" >> "$(dirname "$0")/calls"
case "$*" in
  *"config show"*) printf '{"transcription_provider":"apple","summary_provider":"apple","diarization_provider":"community","transcription_max_duration_seconds":60}\n' ;;
  *local-models*) printf '{"speech":{"state":"ready"},"summary":{"state":"ready"},"diarization":{"state":"ready"},"identification":{"state":"ready"}}\n' ;;
  *"recorder status"*) printf '{"status":{"state":"paused","sources":[{"source":{"source":"microphone"},"state":{"kind":"active"}}]}}\n' ;;
  *"sources snapshot"*) printf '{"recording_root":"/snapshots/one"}\n' ;;
  *) printf '{}\n' ;;
esac
)";

class StubbedStart : public StartTranscription {
 protected:
  // Points the desktop at the stub; `extra` are further keys of the connection record.
  void use_stub(const std::string& config_path, const std::string& extra = "", const char* script = kStubEngine) {
    fs::create_directories(stub().parent_path());
    std::ofstream(stub()) << script;
    ::chmod(stub().c_str(), 0755);
    std::ofstream(state() / "connection.json") << R"({"managed":false,"cli_path":")" << stub().string()
                                               << R"(","config_path":")" << config_path << "\"" << extra << "}";
  }
  static std::string range(uint64_t start, uint64_t end) {
    return R"({"request":{"settings":{"processing_location":"local","pipeline":"default","keywords":[],)"
           R"("microphone":{"mode":"plain"},"applications":[]},"input":{"kind":"recording","start_ms":)" +
           std::to_string(start) + R"(,"end_ms":)" + std::to_string(end) + R"(},"language_overrides":{}}})";
  }
  static uint64_t now_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  }
  std::string calls() const {
    std::ifstream in(stub().parent_path() / "calls");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void forget_calls() const { fs::remove(stub().parent_path() / "calls"); }
  fs::path stub() const { return home() / "stub" / "viduza-dazo"; }
};

TEST_F(StubbedStart, AFutureRangeNeedsTheRecorderFollowingItsSources) {
  use_stub("");
  const uint64_t now = now_ms();
  // Reaching an hour into the future, the paused recorder refuses it after the dry run.
  const auto future = probe("start_transcription", range(now - 60'000, now + 3'600'000));
  EXPECT_EQ(future.exit_code, 1);
  EXPECT_EQ(future.stderr_data, "Enable the selected sources in Recording settings and start recording.\n");
  EXPECT_NE(calls().find("--dry-run --json"), std::string::npos) << calls();
  EXPECT_NE(calls().find("recorder status --json"), std::string::npos) << calls();
  EXPECT_EQ(probe("current_jobs").stdout_data.substr(0, 2), "[]");

  // A range that ended is launched without asking the recorder.
  forget_calls();
  const auto ended = probe("start_transcription", range(now - 120'000, now - 60'000));
  EXPECT_EQ(ended.exit_code, 0) << ended.stderr_data;
  EXPECT_EQ(calls().find("recorder status"), std::string::npos) << calls();
  auto job = vd::json::parse(ended.stdout_data);
  ASSERT_TRUE(job.ok()) << ended.stdout_data;
  EXPECT_EQ(str(at(at(*job, "input"), "kind")), "recording");
}

TEST_F(StubbedStart, AVerificationStartRunsOnASnapshotWithinTheLimit) {
  fs::create_directories(home() / "profile");
  use_stub((home() / "profile" / "engine.env").string(), R"(,"recording_reference_root":"/reference")");
  const uint64_t now = now_ms();
  const uint64_t end = now - 10'000;

  auto r = probe("start_transcription", range(now, now + 60'000));
  EXPECT_EQ(r.stderr_data, "Select an already saved recording range.\n");
  r = probe("start_transcription", range(end - 60'001, end));
  EXPECT_EQ(r.stderr_data, "Selected range exceeds the transcription duration limit.\n");
  EXPECT_EQ(calls().find("sources snapshot"), std::string::npos) << calls();

  r = probe("start_transcription", range(end - 60'000, end));
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  const std::string asked = calls();
  EXPECT_NE(asked.find("sources snapshot --root=/reference --destination-parent=" +
                       (home() / "profile" / "recording-snapshots").string()),
            std::string::npos)
      << asked;
  const size_t dry_run = asked.find("--dry-run");
  ASSERT_NE(dry_run, std::string::npos) << asked;
  EXPECT_EQ(asked.compare(asked.rfind('\n', dry_run) + 1, 20, "root=/snapshots/one "), 0)
      << "the dry run reads the snapshot: " << asked;
  EXPECT_TRUE(fs::is_directory(home() / "profile" / "recording-snapshots"));
  // The desktop's own connection keeps no snapshot root.
  std::ifstream stored(state() / "connection.json");
  const std::string kept{std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>()};
  EXPECT_EQ(kept.find("/snapshots/one"), std::string::npos) << kept;
}

// The dry run runs beside the readiness queries, yet a start still answers what the first failed
// check says: readiness before the dry run.
constexpr const char* kRefusingStub = R"(#!/bin/sh
case "$*" in
  *"config show"*) printf '{"transcription_provider":"apple","summary_provider":"apple","diarization_provider":"community","transcription_max_duration_seconds":60}\n' ;;
  *local-models*) cat "$(dirname "$0")/models.json" ;;
  *--dry-run*) sleep 1; echo 'The audio file cannot be read.' >&2; exit 2 ;;
  *) printf '{}\n' ;;
esac
)";

TEST_F(StubbedStart, ReadinessIsAnsweredBeforeTheDryRun) {
  use_stub("", "", kRefusingStub);
  const auto models = [&](const char* speech) {
    std::ofstream(stub().parent_path() / "models.json")
        << R"({"speech":{"state":")" << speech
        << R"("},"summary":{"state":"ready"},"diarization":{"state":"ready"},"identification":{"state":"ready"}})";
  };
  const uint64_t now = now_ms();
  models("download_required");
  auto r = probe("start_transcription", range(now - 120'000, now - 60'000));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr_data, "local_preparation_required\n");

  models("ready");
  r = probe("start_transcription", range(now - 120'000, now - 60'000));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stderr_data.find("The audio file cannot be read."), std::string::npos) << r.stderr_data;
  EXPECT_EQ(probe("current_jobs").stdout_data.substr(0, 2), "[]");
}

}  // namespace
