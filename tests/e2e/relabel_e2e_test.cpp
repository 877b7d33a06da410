// The relabel commands run as the engine program over a saved run built in the test:
// `relabel` prints one line per source and one for the final output, and a failure in a later
// source still leaves the final transcript and title rebuilt from what the sources hold;
// `transcript relabel-registered` inspects, applies the confirmed plan, refuses a changed plan
// and stops silently with 130 when its job was canceled.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "support/saved_run.hpp"

namespace {

namespace fs = std::filesystem;
using vd::test::SavedRun;

constexpr const char* kRun = "20250314T093000_000+0900-4242-1";

class Relabel : public vd::e2e::Engine {
 protected:
  void SetUp() override {
    const auto init = run({"config", "initialize", "--root", profile().string()});
    ASSERT_EQ(init.exit_code, 0) << init.stderr_data;
    ::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", locks().c_str(), 1);
    saved_.write();
    saved_.write_voice_library();
  }
  void TearDown() override { ::unsetenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT"); }

  fs::path profile() const { return home() / "profile"; }
  fs::path locks() const { return home() / "locks"; }

  vd::SubprocessResult engine(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.push_back("--config");
    args.push_back((profile() / "settings.json").string());
    env.push_back("VIDUZA_DAZO_RUNTIME_LOCK_ROOT=" + locks().string());
    return run(std::move(args), std::move(env), std::chrono::seconds(120));
  }
  std::vector<vd::json::Value> final_lines() const {
    std::vector<vd::json::Value> out;
    const std::string text = SavedRun::slurp(saved_.run_dir() / "transcript.jsonl");
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end = text.find('\n', pos);
      out.push_back(*vd::json::parse(text.substr(pos, end - pos)));
      pos = end + 1;
    }
    return out;
  }
  static std::string speaker_of(const vd::json::Value& line) { return *line.find("speaker_id")->as_string(); }
  static std::string source_of(const vd::json::Value& line) { return *line.find("source")->as_string(); }
  vd::json::Value metadata() const { return *vd::json::parse(SavedRun::slurp(saved_.run_dir() / "metadata.json")); }

  SavedRun saved_{profile() / "data", profile() / "audio", kRun};
};

TEST_F(Relabel, EachSourceGetsItsLineThenTheFinalTranscriptIsRebuilt) {
  const auto r = engine({"relabel", kRun, "--microphone-fixed-speaker", "alice", "--application-no-diarization"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_TRUE(std::regex_match(r.stdout_data, std::regex("relabeled captures=2 merged_segments=[1-9][0-9]*\n"
                                                         "relabeled captures=1 merged_segments=1\n"
                                                         "relabeled final merged_segments=[1-9][0-9]*\n")))
      << r.stdout_data;
  for (const auto& line : final_lines())
    EXPECT_EQ(speaker_of(line), source_of(line) == "microphone" ? "alice" : "") << line.to_compact();
  const vd::json::Value m = metadata();
  EXPECT_EQ(m.find("corrections")->as_array()->size(), 2u);
  EXPECT_EQ(*m.find("title"), vd::json::Value());  // regenerated; no title service is reachable here
  EXPECT_NE(m.find("title_generation"), nullptr);
  const std::string capture = SavedRun::slurp(saved_.source_dir("microphone") / "captures/capture-000001.json");
  EXPECT_NE(capture.find("\"speaker_id\": \"alice\""), std::string::npos) << capture;
}

TEST_F(Relabel, AFailureInTheSecondSourceStillLeavesTheFinalOutputInStepWithTheFirst) {
  SavedRun::put(saved_.source_dir(saved_.app_dir()) / "captures/capture-000001.json", "{ broken");
  const auto r = engine({"relabel", kRun, "--microphone-fixed-speaker", "alice", "--application-fixed-speaker", "bob"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stderr_data.find("failed to parse capture file: "), std::string::npos) << r.stderr_data;
  EXPECT_TRUE(std::regex_match(r.stdout_data, std::regex("relabeled captures=2 merged_segments=[1-9][0-9]*\n"
                                                         "relabeled final merged_segments=[1-9][0-9]*\n")))
      << r.stdout_data;
  // The microphone lines carry the new speaker, the application keeps its old one.
  bool saw_app = false;
  for (const auto& line : final_lines()) {
    if (source_of(line) == "microphone") EXPECT_EQ(speaker_of(line), "alice");
    else saw_app = speaker_of(line) == "SPEAKER_00";
  }
  EXPECT_TRUE(saw_app);
  const vd::json::Value m = metadata();
  EXPECT_NE(*m.find("title"), vd::json::Value("Old title"));
  // Only the relabelled source's settings changed.
  EXPECT_EQ(m.find("corrections")->as_array()->size(), 1u);
}

TEST_F(Relabel, ARunWithoutRelabellableSourcesChangesNothing) {
  fs::remove_all(profile() / "audio" / "runs");
  const std::string before = SavedRun::slurp(saved_.run_dir() / "transcript.jsonl");
  const auto r = engine({"relabel", kRun, "--microphone-no-diarization"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stderr_data, std::string("no relabel sources found for run: ") + kRun + "\n");
  EXPECT_EQ(SavedRun::slurp(saved_.run_dir() / "transcript.jsonl"), before);
}

// Diarizing again follows the profile's processing location. Where that is the cloud and this
// build cannot reach it, the relabel says why and how to process on this computer (not a bare
// error code), changes nothing, and works on this computer once the remedy is applied.
TEST_F(Relabel, CloudDiarizationThisBuildCannotReachNamesTheRemedyAndChangesNothing) {
  auto relabel = [&] {
    return engine({"relabel", kRun, "--microphone-speaker", "alice"}, {"VIDUZA_DAZO_CLOUD_API_BASE="});
  };
  const std::string before = SavedRun::slurp(saved_.run_dir() / "transcript.jsonl");
  const auto r = relabel();
  if (r.stderr_data.find("asr_login_required") != std::string::npos) GTEST_SKIP() << "this build has an account service";
  EXPECT_EQ(r.exit_code, 1);
  const std::string remedy = "`zozovezor config set-processing-location --root " + profile().string() + " local`";
  EXPECT_TRUE(r.stderr_data.ends_with(
      "asr_unavailable: this relabel uses Zozovezor cloud processing, which this build cannot reach: no account "
      "service is configured in this build. Process on this computer with " + remedy +
      ", or use your own API keys (processing mode byok).\n"))
      << r.stderr_data;
  EXPECT_EQ(r.stdout_data, "");
  EXPECT_EQ(SavedRun::slurp(saved_.run_dir() / "transcript.jsonl"), before);

  const auto applied = run({"config", "set-processing-location", "--root", profile().string(), "local"});
  ASSERT_EQ(applied.exit_code, 0) << applied.stderr_data;
  const auto local = relabel();
  EXPECT_EQ(local.exit_code, 0) << local.stderr_data;
  EXPECT_TRUE(local.stdout_data.ends_with("\nrelabeled final merged_segments=4\n")) << local.stdout_data;
}

TEST_F(Relabel, RegisteredVoiceInspectThenApplyTheSamePlan) {
  const auto inspect = engine({"transcript", "relabel-registered", kRun, "microphone", "alice"});
  ASSERT_EQ(inspect.exit_code, 0) << inspect.stderr_data;
  auto plan = vd::json::parse(inspect.stdout_data);
  ASSERT_TRUE(plan.ok()) << inspect.stdout_data;
  EXPECT_EQ(*plan->find("processing"), vd::json::Value("local"));
  EXPECT_EQ(*plan->find("method"), vd::json::Value("saved_features"));
  EXPECT_EQ(*plan->find("target")->find("speaker_name"), vd::json::Value("Alice"));

  const std::string plan_text = inspect.stdout_data.substr(0, inspect.stdout_data.size() - 1);
  const auto apply = engine({"transcript", "relabel-registered", kRun, "microphone", "alice", "--expected-plan", plan_text});
  ASSERT_EQ(apply.exit_code, 0) << apply.stdout_data << apply.stderr_data;
  EXPECT_EQ(apply.stdout_data, "{\"changed\":3}\n");
  const auto lines = final_lines();
  EXPECT_EQ(speaker_of(lines[0]), "alice");
  EXPECT_EQ(speaker_of(lines[1]), "SPEAKER_00");  // the application line is not touched
  EXPECT_TRUE(fs::exists(saved_.run_dir() / "summary.md"));

  // The transcript changed since that plan was shown: the old plan is refused.
  const std::string after = SavedRun::slurp(saved_.run_dir() / "transcript.jsonl");
  const auto stale = engine({"transcript", "relabel-registered", kRun, "microphone", "alice", "--expected-plan", plan_text});
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_EQ(stale.stdout_data,
            R"({"error":{"code":"conditions_changed","message":"Saved conditions changed. Review the plan again."}})" "\n");
  EXPECT_EQ(SavedRun::slurp(saved_.run_dir() / "transcript.jsonl"), after);
}

TEST_F(Relabel, RegisteredVoiceCanceledJobExitsSilentlyWith130) {
  const auto inspect = engine({"transcript", "relabel-registered", kRun, "microphone", "alice"});
  ASSERT_EQ(inspect.exit_code, 0) << inspect.stderr_data;
  const fs::path progress = home() / "job" / "progress.json";
  SavedRun::put(home() / "job" / "progress.cancel", "");
  const std::string before = SavedRun::slurp(saved_.run_dir() / "transcript.jsonl");
  const auto r = engine({"transcript", "relabel-registered", kRun, "microphone", "alice", "--expected-plan",
                         inspect.stdout_data.substr(0, inspect.stdout_data.size() - 1), "--progress-json",
                         progress.string()});
  EXPECT_EQ(r.exit_code, 130) << r.stdout_data << r.stderr_data;
  EXPECT_EQ(r.stdout_data, "");
  EXPECT_EQ(SavedRun::slurp(saved_.run_dir() / "transcript.jsonl"), before);
}

TEST_F(Relabel, RegisteredVoiceBlockedInspectionAndRefusedApplication) {
  const auto blocked = engine({"transcript", "relabel-registered", kRun, "speaker", "alice"});
  EXPECT_EQ(blocked.exit_code, 0);
  EXPECT_EQ(blocked.stdout_data, "{\"blocked\":\"settings_unknown\"}\n");
  const auto refused = engine({"transcript", "relabel-registered", kRun, "speaker", "alice", "--expected-plan", "{}"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.stdout_data, R"({"error":{"code":"settings_unknown","message":"settings_unknown"}})" "\n");
  const auto candidates = engine({"transcript", "relabel-registered", kRun, "microphone", "--candidates-json",
                                  R"({"mode":"selected","speakers":["dave"]})"});
  EXPECT_EQ(candidates.stdout_data, "{\"blocked\":\"candidate_unavailable\"}\n");
}

}  // namespace
