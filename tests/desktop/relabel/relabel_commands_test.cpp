// The relabel, retry, summary and speaker-correction bodies against a stub engine that records
// every call (and the operation entries of its environment) and answers as each test tells it:
// the command lines they build, the access check each start chooses, the order of refusals, and
// that a refused start leaves no job behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "backend/start/commands_relabel.hpp"
#include "backend/readiness/readiness.hpp"
#include "backend/core/table.hpp"
#include "support/eventually.hpp"
#include "support/fake_processing_access.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace backend = desktop::backend;
using vd::json::Value;

constexpr const char* kStub = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s|op=%s\n' "$*" "$ZOZOVEZOR_OPERATION_ID" >> "$dir/calls"
case "$*" in
  *"config show"*) printf '%s\n' "$STUB_SETTINGS" ;;
  *local-models*) printf '{"speech":{"state":"ready"},"summary":{"state":"ready"},"diarization":{"state":"ready"},"identification":{"state":"ready"}}\n' ;;
  *"transcript inspect"*) printf '%s\n' "$STUB_INSPECT" ;;
  *"relabel-registered"*"--expected-plan"*) sleep "${STUB_SLEEP:-0}" ;;
  *"relabel-registered"*) printf '%s\n' "$STUB_PLAN" ;;
  *"regenerate-summary"*) sleep 1; : > "$dir/summary-done" ;;
  *correct-speaker*|*speaker-matches*) printf '{"saved":true}\n' ;;
  *) sleep "${STUB_SLEEP:-0}" ;;
esac
)";

// Summary on the device, diarization in the cloud: "relabel" needs the account, "relabel_fixed" not.
constexpr const char* kSettings =
    R"({"transcription_provider":"cloud","summary_provider":"apple","diarization_provider":"cloud","transcription_language":"en","generation_language":"en"})";
constexpr const char* kInspect = R"({"relabel_sources":["microphone","application:com.example.Meet"]})";
constexpr const char* kPlan = R"({"method":"diarize","processing":"cloud","target":{"source":"microphone","speaker_id":"alice"}})";

class RelabelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "engine");
    std::ofstream(stub()) << kStub;
    ::chmod(stub().c_str(), 0755);
    use_context({});
  }
  void TearDown() override {
    for (uint64_t pid : started_) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    // The watchers write each exit record; the folder must outlive them.
    for (const std::string& id : jobs_) {
      const fs::path exit_record = dir_.path() / "state" / (id + "-exit.json");
      EXPECT_TRUE(vd::test::eventually([&] { return fs::exists(exit_record); }, std::chrono::seconds(30))) << id;
    }
  }

  // A context whose stub answers with the defaults above unless `env` says otherwise.
  // The account's answer for this and every later context.
  void set_account(std::shared_ptr<backend::ProcessingAccess> account) {
    account_ = account;
    ctx_->account = std::move(account);
  }

  void use_context(std::vector<std::string> env) {
    std::vector<std::string> all{"PATH=/usr/bin:/bin", std::string("STUB_SETTINGS=") + kSettings,
                                 std::string("STUB_INSPECT=") + kInspect, std::string("STUB_PLAN=") + kPlan};
    all.insert(all.end(), env.begin(), env.end());
    ctx_ = std::make_unique<backend::Context>(dir_.path() / "state", backend::Bundle{}, all);
    ctx_->account = account_;
    backend::Connection c;
    c.cli_path = stub().string();
    c.working_directory = dir_.path().string();
    ctx_->set_connection(c);
  }

  backend::Result<backend::Answer> call(std::string_view name, const std::string& args) {
    const backend::Command* command = backend::find_command(name);
    EXPECT_NE(command, nullptr) << name;
    auto parsed = vd::json::parse(args);
    EXPECT_TRUE(parsed.ok()) << args;
    return backend::dispatch(*ctx_, *command, *parsed);
  }
  Value answer(std::string_view name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().display());
    if (!r.ok()) return Value();
    auto v = vd::json::parse(r->to_compact());
    if (v.ok() && v->find("pid") && v->find("pid")->as_u64()) {
      started_.push_back(*v->find("pid")->as_u64());
      jobs_.push_back(*v->find("id")->as_string());
    }
    return v.ok() ? *v : Value();
  }
  std::string refusal(std::string_view name, const std::string& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok()) << name << " answered " << (r.ok() ? r->to_compact() : "");
    return r.ok() ? std::string() : r.error().display();
  }

  std::vector<std::string> calls() const {
    std::ifstream in(stub().parent_path() / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void forget_calls() const { fs::remove(stub().parent_path() / "calls"); }
  bool no_jobs() const { return !fs::exists(dir_.path() / "state" / "jobs") || fs::is_empty(dir_.path() / "state" / "jobs"); }
  fs::path stub() const { return dir_.path() / "engine" / "viduza-dazo"; }

  vd::test::TempDir dir_;
  std::unique_ptr<backend::Context> ctx_;
  std::shared_ptr<backend::ProcessingAccess> account_;
  std::vector<uint64_t> started_;
  std::vector<std::string> jobs_;
};

const std::string kRelabelFixed =
    R"({"request":{"run_id":"run-1","microphone":{"mode":"fixed","speaker_id":"alice"},"application":{"mode":"plain"}}})";
const std::string kRelabelDiarized =
    R"({"request":{"run_id":"run-1","microphone":{"mode":"diarize","max_speakers":null,"output_filter":{"mode":"all"}},"application":{"mode":"plain"}}})";

TEST_F(RelabelCommands, ARelabelChecksTheAccessItsSourcesNeedThenLaunchesTheContractLine) {
  set_account(std::make_shared<desktop::test::FakeAccess>("login_required"));
  // A diarized source needs diarization, which is in the cloud: the account refuses.
  EXPECT_EQ(refusal("start_relabel", kRelabelDiarized), "processing_login_required");
  EXPECT_TRUE(no_jobs());

  // Fixed and plain sources need only the summary, which runs on the device.
  forget_calls();
  const Value job = answer("start_relabel", kRelabelFixed);
  EXPECT_EQ(*job.find("state"), Value("running")) << job.to_compact();
  EXPECT_EQ(job.find("input")->to_compact(), R"({"kind":"relabel","run_id":"run-1"})");
  EXPECT_TRUE(job.find("request")->is_null());
  // The job's progress path stays among the options, before the run id.
  ASSERT_TRUE(vd::test::eventually([&] { return calls().size() == 4; }, std::chrono::seconds(30)));
  const auto asked = calls();
  EXPECT_EQ(asked[0], "transcript inspect --json -- run-1|op=");
  EXPECT_EQ(asked[1], "config show --json|op=");
  EXPECT_EQ(asked[2], "config local-models --language=en --generation-language=en|op=");
  EXPECT_EQ(calls()[3].rfind("relabel --microphone-fixed-speaker=alice --application-no-diarization --progress-json ", 0), 0u)
      << calls()[3];
  EXPECT_NE(calls()[3].find("-progress.json -- run-1|op="), std::string::npos) << calls()[3];
}

TEST_F(RelabelCommands, AnUnreadableInspectAnswerFailsBeforeAnyAccessCheck) {
  for (const char* inspect : {R"({"title":"x"})", R"({"relabel_sources":null})", R"({"relabel_sources":[1]})"}) {
    SCOPED_TRACE(inspect);
    use_context({std::string("STUB_INSPECT=") + inspect});
    forget_calls();
    EXPECT_EQ(refusal("start_relabel", kRelabelFixed).rfind("Invalid CLI response: ", 0), 0u);
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_TRUE(no_jobs());
  }
  // Sources that do not fit the request are the contract's refusal.
  use_context({R"(STUB_INSPECT={"relabel_sources":["microphone"]})"});
  EXPECT_EQ(refusal("start_relabel", kRelabelFixed), "Saved audio sources changed. Reopen Relabel and try again.");
}

TEST_F(RelabelCommands, TheConfirmedPlanMustEqualTheFreshOne) {
  set_account(std::make_shared<desktop::test::FakeAccess>("ready"));
  const std::string target = R"("target":{"source":"microphone","speaker_id":"alice"})";
  auto start = [&](const std::string& plan) {
    return R"({"runId":"run-1",)" + target + R"(,"plan":)" + plan + "}";
  };
  const std::pair<const char*, const char*> refused[] = {
      {"a value differs", R"({"method":"diarize","processing":"cloud","target":{"speaker_id":"bob","source":"microphone"}})"},
      {"a number instead of a text", R"({"method":"diarize","processing":1,"target":{"speaker_id":"alice","source":"microphone"}})"},
      {"a key more", R"({"extra":null,"method":"diarize","processing":"cloud","target":{"speaker_id":"alice","source":"microphone"}})"},
      {"not an object", R"("plan")"},
  };
  for (const auto& [name, plan] : refused) EXPECT_EQ(refusal("start_registered_relabel", start(plan)), "relabel_conditions_changed") << name;
  // Without `target` even an unchanged plan is refused.
  use_context({R"(STUB_PLAN={"method":"diarize"})"});
  EXPECT_EQ(refusal("start_registered_relabel", start(R"({"method":"diarize"})")), "relabel_conditions_changed");
  EXPECT_TRUE(no_jobs());

  // The same plan written in another key order is the same plan; its list ends with it, compact.
  use_context({});
  EXPECT_EQ(answer("registered_relabel_plan", R"({"runId":"run-1",)" + target + "}").to_compact(), Value(*vd::json::parse(kPlan)).to_compact());
  forget_calls();
  const Value job = answer("start_registered_relabel",
                           start(R"({"target":{"source":"microphone","speaker_id":"alice"},"processing":"cloud","method":"diarize"})"));
  EXPECT_EQ(job.find("input")->to_compact(),
            R"({"kind":"relabel","registered_voice":{"source":"microphone","speaker_id":"alice"},"run_id":"run-1"})");
  ASSERT_TRUE(vd::test::eventually([&] { return calls().size() >= 4; }, std::chrono::seconds(30)));
  EXPECT_EQ(calls()[0], "transcript relabel-registered -- run-1 microphone alice|op=");
  EXPECT_EQ(calls()[1], "config show --json|op=") << "a diarizing plan checks access";
  EXPECT_EQ(calls().back().rfind(std::string("transcript relabel-registered --expected-plan=") + kPlan + " --progress-json ", 0), 0u)
      << calls().back();
}

TEST_F(RelabelCommands, APlanFromSavedFeaturesStartsWithoutAnAccessCheck) {
  const std::string plan = R"({"method":"saved_features","target":{"speaker_name":"Alice"}})";
  use_context({"STUB_PLAN=" + plan});
  answer("start_registered_relabel", R"({"runId":"run-1","target":{"source":"microphone","speaker_id":"alice"},"plan":)" + plan + "}");
  for (const std::string& c : calls()) EXPECT_EQ(c.find("config "), std::string::npos) << c;
}

TEST_F(RelabelCommands, EveryStartForABusyConversationStopsAtAdmission) {
  set_account(std::make_shared<desktop::test::FakeAccess>("ready"));
  use_context({"STUB_SLEEP=60"});
  const Value running = answer("start_relabel", kRelabelFixed);
  ASSERT_TRUE(running.is_object());
  // The job writes its own line once it runs, which may be after the start has answered.
  ASSERT_TRUE(vd::test::eventually(
      [&] {
        const auto seen = calls();
        return !seen.empty() && seen.back().find(" --progress-json ") != std::string::npos;
      },
      std::chrono::seconds(60)));
  forget_calls();
  const std::pair<const char*, std::string> starts[] = {
      {"start_relabel", kRelabelFixed},
      {"start_registered_relabel",
       R"({"runId":"run-1","target":{"source":"microphone","speaker_id":"alice"},"plan":)" + std::string(kPlan) + "}"},
      {"retry_transcription", R"({"id":"run-1"})"},
  };
  for (const auto& [name, args] : starts)
    EXPECT_EQ(refusal(name, args), "A job is already running for this conversation.") << name;
  EXPECT_TRUE(calls().empty()) << calls()[0];
}

TEST_F(RelabelCommands, ARetryCarriesItsOperationAndARefusedOneLeavesNoJob) {
  const std::string settings =
      R"(STUB_SETTINGS={"transcription_provider":"cloud","summary_provider":"cloud","diarization_provider":"cloud","processing_mode":"byok"})";
  use_context({settings, R"(STUB_INSPECT={"processing":null,"source_settings":[]})"});
  set_account(std::make_shared<desktop::test::FakeAccess>("unavailable"));
  EXPECT_EQ(refusal("retry_transcription", R"({"id":"run-1"})"), "processing_unavailable");
  EXPECT_TRUE(no_jobs());
  EXPECT_EQ(calls().size(), 2u) << "settings and inspect only";

  set_account(std::make_shared<desktop::test::FakeAccess>("ready"));
  forget_calls();
  const Value job = answer("retry_transcription", R"({"id":"run-1"})");
  EXPECT_EQ(job.find("input")->to_compact(), R"({"kind":"retry","run_id":"run-1"})");
  ASSERT_TRUE(vd::test::eventually([&] { return calls().size() == 3; }, std::chrono::seconds(30)));
  const std::string launched = calls()[2];
  EXPECT_EQ(launched.rfind("transcript retry-failed --progress-json ", 0), 0u) << launched;
  EXPECT_NE(launched.find("-progress.json -- run-1|op="), std::string::npos) << launched;
  EXPECT_GT(launched.size(), launched.find("|op=") + 4) << "the retry carries an operation id";
  // The queries before it carry none.
  EXPECT_EQ(calls()[0], "config show --json|op=");
}

TEST_F(RelabelCommands, ShortQueriesBuildTheirLinesAndReturnTheEngineAnswer) {
  const std::string correction =
      R"({"source":"microphone","start_ms":0,"end_ms":900,"previous_speaker_id":"SPEAKER_00","speaker_id":"alice"})";
  const std::string compact_correction =
      R"({"source":"microphone","start_ms":0,"end_ms":900,"previous_speaker_id":"SPEAKER_00","speaker_id":"alice"})";
  const std::string target = R"({"source":"microphone","start_ms":0,"end_ms":900,"previous_speaker_id":"SPEAKER_00"})";
  struct Case {
    const char* command;
    std::string args;
    std::string line;
  };
  const Case cases[] = {
      {"correct_speaker", R"({"id":"run-1","correction":)" + correction + R"(,"singleUtterance":true})",
       "transcript correct-speaker --correction-json=" + compact_correction + " --json -- run-1"},
      {"correct_speaker", R"({"id":"run-1","correction":)" + correction + R"(,"singleUtterance":false})",
       "transcript correct-speaker --whole-conversation --correction-json=" + compact_correction + " --json -- run-1"},
      {"correct_speaker", R"({"id":"run-1","correction":)" + correction + R"(,"singleUtterance":null})",
       "transcript correct-speaker --whole-conversation --correction-json=" + compact_correction + " --json -- run-1"},
      {"correct_speaker", R"({"id":"run-1","correction":)" + correction + "}",
       "transcript correct-speaker --whole-conversation --correction-json=" + compact_correction + " --json -- run-1"},
      {"speaker_matches", R"({"id":"-x","target":)" + target + R"(,"savedOnly":true})",
       "transcript speaker-matches --target-json=" + target + " --saved-only -- -x"},
      {"speaker_matches", R"({"id":"run-1","target":)" + target + "}",
       "transcript speaker-matches --target-json=" + target + " -- run-1"},
  };
  for (const Case& c : cases) {
    forget_calls();
    EXPECT_EQ(answer(c.command, c.args).to_compact(), R"({"saved":true})") << c.args;
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0], c.line + "|op=");
  }
  EXPECT_EQ(refusal("correct_speaker", R"({"id":"run-1","correction":{"source":"microphone"}})").rfind("invalid args `correction`", 0), 0u);
}

TEST_F(RelabelCommands, ASummaryIsCheckedThenAwaited) {
  set_account(std::make_shared<desktop::test::FakeAccess>("login_required"));
  use_context({R"(STUB_INSPECT={"processing":{"transcription_provider":"cloud","summary_provider":"cloud","diarization_provider":"cloud"}})"});
  EXPECT_EQ(refusal("regenerate_summary", R"({"id":"run-1"})"), "processing_login_required");
  EXPECT_FALSE(fs::exists(stub().parent_path() / "summary-done"));

  // The stored choice keeps the summary on the device, whatever today's settings say.
  use_context({R"(STUB_INSPECT={"processing":{"transcription_provider":"cloud","summary_provider":"apple","diarization_provider":"cloud"}})",
               R"(STUB_SETTINGS={"transcription_provider":"cloud","summary_provider":"cloud","diarization_provider":"cloud"})"});
  // However long the model requests take: the summary is never stopped at the status reads' limit.
  ctx_->query_time_limit = std::chrono::milliseconds(100);
  auto done = call("regenerate_summary", R"({"id":"run-1"})");
  ASSERT_TRUE(done.ok()) << done.error().display();
  EXPECT_EQ(done->to_compact(), "null");
  EXPECT_TRUE(fs::exists(stub().parent_path() / "summary-done")) << "returned before the engine ended";
}

}  // namespace
