// The relabel, retry and speaker-correction bodies against the real engine in a temporary
// profile, run in this process as the shell's dispatcher runs them: a registered-voice relabel
// refuses a plan that changed and runs the confirmed one as a job; a plain relabel runs as a job;
// a speaker correction saves and the run's summary.md follows it; a retry job recovers the part
// that the user's own-key provider (a loopback fake) failed to transcribe.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "backend/jobs/jobs_reader.hpp"
#include "backend/readiness/readiness.hpp"
#include "backend/core/table.hpp"
#include "support/eventually.hpp"
#include "support/fake_processing_access.hpp"
#include "support/fake_openai.hpp"
#include "support/responses_answer.hpp"
#include "support/run_tool.hpp"
#include "support/saved_run.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace backend = desktop::backend;
using vd::json::Value;
using vd::test::SavedRun;

constexpr const char* kRun = "20250314T093000_000+0900-4242-1";

std::string text(const Value& v, std::string_view key) {
  const Value* found = v.find(key);
  return found && found->as_string() ? *found->as_string() : "<no " + std::string(key) + ">";
}

class DesktopOnEngine : public ::testing::Test {
 protected:
  std::vector<std::string> base_env() const {
    return {"HOME=" + home().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
            "XDG_DATA_HOME=" + (home() / "xdata").string(), "XDG_CONFIG_HOME=" + (home() / "xconfig").string(),
            "XDG_CACHE_HOME=" + (home() / "xcache").string(), "XDG_STATE_HOME=" + (home() / "xstate").string()};
  }

  vd::Result<backend::Answer, backend::Error> call(std::string_view name, const Value& args) {
    const backend::Command* command = backend::find_command(name);
    EXPECT_NE(command, nullptr) << name;
    return backend::dispatch(*ctx_, *command, args);
  }
  Value answer(std::string_view name, const std::string& args) {
    auto parsed = vd::json::parse(args);
    EXPECT_TRUE(parsed.ok()) << args;
    auto r = call(name, *parsed);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().display());
    if (!r.ok()) return Value();
    return *vd::json::parse(r->to_compact());
  }

  // The job once it has ended and its exit is recorded.
  desktop::desktop_job::Job ended(const Value& started) {
    const std::string id = text(started, "id");
    desktop::desktop_job::Job job;
    const bool done = vd::test::eventually(
        [&] {
          auto listing = desktop::desktop_job::job_snapshots(ctx_->state_directory());
          if (!listing) return false;
          for (const auto& j : listing->jobs) {
            // The process may be gone a moment before its watcher records the exit code.
            if (j.id == id && j.state == desktop::desktop_job::kExited && j.exit_code) {
              job = j;
              return true;
            }
          }
          return false;
        },
        std::chrono::minutes(4), std::chrono::milliseconds(200));
    EXPECT_TRUE(done) << id;
    return job;
  }
  std::string log_of(const desktop::desktop_job::Job& job) const { return SavedRun::slurp(job.log_path); }

  fs::path home() const { return dir_.path(); }
  vd::test::TempDir dir_;
  std::unique_ptr<backend::Context> ctx_;
};

// The desktop's own managed profile holding a small saved conversation with voice features, and
// "alice" registered from its microphone.
class SavedConversation : public DesktopOnEngine {
 protected:
  void SetUp() override {
    vd::Subprocess init{.argv = {VD_ENGINE_BINARY, "config", "initialize", "--root", profile().string()},
                        .env = base_env(), .time_limit = std::chrono::seconds(60)};
    auto r = init.run();
    ASSERT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->stderr_data : r.error().text);
    saved_.write();
    saved_.write_voice_library();
    ctx_ = std::make_unique<backend::Context>(home() / "state", backend::Bundle{}, base_env());
    backend::Connection c;
    c.managed = true;
    c.cli_path = VD_ENGINE_BINARY;
    c.config_path = (profile() / "settings.json").string();
    c.working_directory = home().string();
    ctx_->set_connection(c);
  }

  std::vector<Value> lines() const {
    std::vector<Value> out;
    std::istringstream in(SavedRun::slurp(saved_.run_dir() / "transcript.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(*vd::json::parse(line));
    return out;
  }

  fs::path profile() const { return home() / "profile"; }
  SavedRun saved_{profile() / "data", profile() / "audio", kRun};
};

TEST_F(SavedConversation, ARegisteredVoiceRelabelRefusesAChangedPlanAndRunsTheConfirmedOne) {
  const std::string target = R"("target":{"source":"microphone","speaker_id":"alice"})";
  const Value plan = answer("registered_relabel_plan", R"({"runId":")" + std::string(kRun) + "\"," + target + "}");
  ASSERT_EQ(text(plan, "method"), "saved_features") << plan.to_compact();

  Value changed = plan;
  (*(*changed.as_object())["target"].as_object())["speaker_name"] = Value(std::string("Carol"));
  auto args = [&](const Value& p) {
    return *vd::json::parse(R"({"runId":")" + std::string(kRun) + "\"," + target + R"(,"plan":)" + p.to_compact() + "}");
  };
  auto refused = call("start_registered_relabel", args(changed));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "relabel_conditions_changed");
  EXPECT_FALSE(fs::exists(home() / "state" / "jobs") && !fs::is_empty(home() / "state" / "jobs"));

  // The confirmed plan relabels from saved features: no account is needed.
  auto started = call("start_registered_relabel", args(plan));
  ASSERT_TRUE(started.ok()) << started.error().display();
  const auto job = ended(*vd::json::parse(started->to_compact()));
  // This engine command writes no result record: its exit code is the outcome.
  EXPECT_EQ(job.exit_code, std::optional<int32_t>(0)) << log_of(job);
  EXPECT_EQ(log_of(job), "{\"changed\":3}\n");
  EXPECT_EQ(text(lines()[0], "speaker_id"), "alice");
}

TEST_F(SavedConversation, APlainRelabelRunsAsAJob) {
  ctx_->account = (std::make_shared<desktop::test::FakeAccess>());
  const Value started = answer("start_relabel", R"({"request":{"run_id":")" + std::string(kRun) +
                                                    R"(","microphone":{"mode":"fixed","speaker_id":"alice"},"application":{"mode":"plain"}}})");
  ASSERT_TRUE(started.is_object());
  const auto job = ended(started);
  EXPECT_EQ(job.outcome, "succeeded") << log_of(job);
  for (const Value& line : lines()) {
    if (text(line, "source") == "microphone") {
      EXPECT_EQ(text(line, "speaker_id"), "alice") << line.to_compact();
    }
  }
}

TEST_F(SavedConversation, ACorrectedSpeakerIsSavedAndTheSummaryFollows) {
  const auto before = lines();
  ASSERT_GE(before.size(), 2u);
  const Value& line = before[0];
  const std::string previous = text(line, "speaker_id");
  ASSERT_NE(previous, "carol");
  const std::string correction = R"({"source":")" + text(line, "source") + R"(","start_ms":)" +
                                 line.find("start_ms")->to_compact() + R"(,"end_ms":)" +
                                 line.find("end_ms")->to_compact() + R"(,"previous_speaker_id":")" + previous +
                                 R"(","speaker_id":"carol"})";
  const Value saved = answer("correct_speaker", R"({"id":")" + std::string(kRun) + R"(","correction":)" + correction +
                                                    R"(,"singleUtterance":true})");
  ASSERT_TRUE(saved.is_object()) << saved.to_compact();
  EXPECT_EQ(text(lines()[0], "speaker_id"), "carol");
  const std::string summary = SavedRun::slurp(saved_.run_dir() / "summary.md");
  EXPECT_NE(summary.find("Carol"), std::string::npos) << summary;

  // An utterance that no longer matches is the engine's refusal.
  auto stale = call("correct_speaker", *vd::json::parse(R"({"id":")" + std::string(kRun) + R"(","correction":)" +
                                                        correction + "}"));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().display().rfind("CLI failed: ", 0), 0u) << stale.error().display();
}

// An imported file transcribed with the user's own OpenAI key against a loopback fake that
// answers one capture with nothing usable: the run is saved with one failed part.
class PartialFailure : public DesktopOnEngine {
 protected:
  void SetUp() override {
    std::ofstream(home() / "engine.env") << "VIDUZA_DAZO_STORAGE_ROOT=" << (home() / "s").string() << "\n"
                                         << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home() / "a").string() << "\n"
                                         << "VIDUZA_DAZO_RECORDING_ROOT=" << (home() / "r").string() << "\n"
                                         << "VIDUZA_DAZO_PROCESSING_MODE=byok\n"
                                         << "VIDUZA_DAZO_CAPTURE_DURATION_SECONDS=4\n"
                                         << "VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS=1\n";
    fs::create_directories(home() / "a" / "speakers");
    fs::create_directories(home() / "s" / "speakers");
    std::ofstream(home() / "a" / "speakers" / "Me.wav") << "RIFF";
    std::ofstream(home() / "s" / "speakers" / "Me.embedding.json") << R"({"speaker_id":"Me","model":"m","vector":[1]})";
    const fs::path speech = home() / "speech.wav";
    vd::test::run_tool({"/usr/bin/espeak-ng", "-v", "en", "-s", "120", "-w", speech.string(),
                        "The quarterly review starts at nine. Please bring the budget figures. We will discuss "
                        "hiring, the launch plan and the office move, and then we will close with questions."});
    vd::test::run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", speech.string(), "-c:a", "aac",
                        "-b:a", "96k", (home() / "speech.m4a").string()});
    openai_.server().route("POST", "/v1/responses", [](const vd::test::ReceivedRequest&, httplib::Response& res) {
      vd::test::reply_json(res, 200,
                           vd::test::responses_text(
                               R"({"title":"Quarterly review","summary":"Budget and hiring.","outline":[{"segment_index":0,"heading":"Review"}]})"));
    });

    std::vector<std::string> env = base_env();
    env.push_back("OPENAI_API_KEY=sk-test");
    env.push_back("VIDUZA_DAZO_OPENAI_BASE_URL=" + openai_.base_url());
    ctx_ = std::make_unique<backend::Context>(home() / "state", backend::Bundle{}, env);
    backend::Connection c;
    c.cli_path = VD_ENGINE_BINARY;
    c.config_path = (home() / "engine.env").string();
    c.working_directory = home().string();
    ctx_->set_connection(c);
  }

  vd::test::FakeOpenAi openai_;
};

TEST_F(PartialFailure, ARetryJobRecoversTheFailedPart) {
  std::atomic<int> requests{0};
  openai_.answer_transcription([&](const vd::test::ReceivedRequest&, httplib::Response& res) {
    if (++requests == 2) return vd::test::reply_json(res, 200, R"({"unexpected":true})");
    vd::test::reply_json(res, 200, R"({"text":"part"})");
  });
  vd::Subprocess transcribe{
      .argv = {VD_ENGINE_BINARY, "--dotenv-path", (home() / "engine.env").string(), "transcribe", "--audio-file",
               (home() / "speech.m4a").string(), "--recorded-at", "2026-03-01T10:00:00+09:00",
               "--transcription-language", "en", "--generation-language", "en", "--microphone-fixed-speaker", "Me",
               "--json"},
      .env = ctx_->environment(),
      .time_limit = std::chrono::minutes(3),
      .pass_api_keys = true};
  auto first = transcribe.run();
  ASSERT_TRUE(first.ok());
  auto result = vd::json::parse(first->stdout_data);
  ASSERT_TRUE(result.ok()) << first->stdout_data << first->stderr_data;
  ASSERT_EQ(text(*result, "status"), "partial_failure") << first->stdout_data << first->stderr_data;
  const std::string run_id = text(*result, "run_id");
  const fs::path captures = fs::path(text(*result, "path")) / "sources" / "file" / "captures";
  auto failures = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(captures)) n += e.path().filename().string().ends_with(".failure.json");
    return n;
  };
  ASSERT_EQ(failures(), 1);

  // Without the account's access the retry is refused and no job exists.
  auto refused = call("retry_transcription", *vd::json::parse(R"({"id":")" + run_id + "\"}"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "processing_login_required");
  EXPECT_FALSE(fs::exists(home() / "state" / "jobs") && !fs::is_empty(home() / "state" / "jobs"));

  ctx_->account = (std::make_shared<desktop::test::FakeAccess>());
  openai_.answer_transcription(200, R"({"text":"recovered part"})");
  const Value started = answer("retry_transcription", R"({"id":")" + run_id + "\"}");
  ASSERT_TRUE(started.is_object());
  EXPECT_EQ(started.find("input")->to_compact(), R"({"kind":"retry","run_id":")" + run_id + "\"}");
  const auto job = ended(started);
  EXPECT_EQ(job.outcome, "succeeded") << log_of(job);
  EXPECT_EQ(failures(), 0);
  EXPECT_NE(SavedRun::slurp(fs::path(text(*result, "path")) / "transcript.jsonl").find("recovered part"),
            std::string::npos);
}

}  // namespace
