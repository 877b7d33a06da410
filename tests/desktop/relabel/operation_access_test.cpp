// Operation access over providers x operation x saved conversation x account: the answer, and
// which engine queries it took, against a stub engine that records them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "backend/operation_access.hpp"
#include "backend/readiness.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace backend = desktop::backend;

constexpr const char* kStub = R"(#!/bin/sh
printf '%s\n' "$*" >> "$(dirname "$0")/calls"
case "$*" in
  *"config show"*) printf '%s\n' "$STUB_SETTINGS" ;;
  *"transcript inspect"*) printf '%s\n' "$STUB_INSPECT" ;;
  *local-models*) printf '{"speech":{"state":"ready"},"summary":{"state":"%s"},"diarization":{"state":"ready"},"identification":{"state":"ready"}}\n' "${STUB_SUMMARY:-ready}" ;;
esac
)";

class CountingAccess final : public backend::ProcessingAccess {
 public:
  explicit CountingAccess(std::string state) : state_(std::move(state)) {}
  backend::Result<std::string> processing_access() override {
    ++asked;
    return state_;
  }
  int asked = 0;

 private:
  std::string state_;
};

std::string providers(const char* t, const char* s, const char* d, const char* extra = "") {
  return std::string(R"({"transcription_provider":")") + t + R"(","summary_provider":")" + s +
         R"(","diarization_provider":")" + d + "\"" + extra + "}";
}

struct Case {
  const char* name;
  const char* operation;
  std::optional<std::string> id;
  std::string settings;
  std::string inspect;
  const char* summary_model;  // state of the local summary model
  const char* account;
  std::string expected;  // the answer, or the error's display text
  std::string queries;   // the engine queries, one per line
  bool account_asked;
};

TEST(OperationAccess, DecidesFromProvidersTheSavedChoiceAndTheAccount) {
  const std::string device = providers("apple", "apple", "community", R"(,"transcription_language":"ja")");
  const std::string cloud = providers("cloud", "cloud", "cloud", R"(,"processing_mode":"byok")");
  const std::string show = "config show --json\n";
  const std::string inspect = "transcript inspect --json -- run-1\n";
  const std::string models_ja = "config local-models --language=ja --generation-language=ja\n";
  const Case cases[] = {
      {"auxiliary features are always in the cloud", "name_proposal", std::nullopt, device, "{}", "ready", "ready",
       R"({"location":"cloud","state":"ready"})", show, true},
      {"relabel on the device never asks the account", "relabel", std::nullopt, device, "{}", "ready", "unavailable",
       R"({"location":"local","state":"ready"})", show + models_ja, false},
      {"relabel with a cloud summary is mixed", "relabel", std::nullopt,
       providers("apple", "cloud", "community"), "{}", "ready", "login_required",
       R"({"location":"mixed","state":"login_required"})", show + models_ja, true},
      {"a model not prepared ends the check", "relabel_fixed", std::nullopt, device, "{}", "missing", "ready",
       R"({"location":"local","state":"local_preparation_required"})", show + models_ja, false},
      {"summary judged by the stored choice", "summary", "run-1", cloud,
       R"({"processing":{"transcription_provider":"cloud","summary_provider":"apple","diarization_provider":"cloud","processing_mode":"byok"}})",
       "ready", "unavailable", R"({"location":"local","route":{"audio":"local","text":"local"},"state":"ready"})",
       show + inspect + models_ja, false},
      {"retry of fixed speakers needs no diarization; each saved language once", "retry", "run-1",
       providers("apple", "apple", "cloud"),
       R"({"source_settings":[{"transcription_language":"ja","fixed_speaker":"a"},{"transcription_language":"en","fixed_speaker":"b"},{"transcription_language":"ja","fixed_speaker":"c"}]})",
       "ready", "unavailable", R"({"location":"local","route":{"audio":"local","text":"local"},"state":"ready"})",
       show + inspect + "config local-models --language=en --generation-language=ja\n" +
           "config local-models --language=ja --generation-language=ja\n",
       false},
      {"retry in the cloud with the user's keys", "retry", "run-1", cloud, R"({"source_settings":[]})", "ready",
       "ready", R"({"location":"cloud","route":{"audio":"byok","text":"byok"},"state":"ready"})", show + inspect, true},
      {"a stored record without a provider cannot be read", "retry", "run-1", cloud,
       R"({"processing":{"transcription_provider":"cloud","summary_provider":"cloud"}})", "ready", "ready",
       "invalid type: null", show + inspect, false},
      {"summary needs an id", "summary", std::nullopt, device, "{}", "ready", "ready", "Missing transcript id", show,
       false},
      {"unknown operation", "export", std::nullopt, device, "{}", "ready", "ready", "Unknown processing operation",
       show, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vd::test::TempDir dir;
    const fs::path stub = dir.path() / "engine";
    std::ofstream(stub) << kStub;
    ::chmod(stub.c_str(), 0755);
    backend::Context ctx(dir.path() / "state", {},
                         {"PATH=/usr/bin:/bin", "STUB_SETTINGS=" + c.settings, "STUB_INSPECT=" + c.inspect,
                          std::string("STUB_SUMMARY=") + c.summary_model});
    backend::Connection connection;
    connection.cli_path = stub.string();
    auto account = std::make_shared<CountingAccess>(c.account);
    backend::set_processing_access_provider(account);
    auto answer = backend::operation_access(ctx, connection, c.operation, c.id);
    backend::set_processing_access_provider(nullptr);
    if (answer.ok()) {
      EXPECT_EQ(answer->to_compact(), c.expected);
    } else {
      EXPECT_NE(answer.error().display().find(c.expected), std::string::npos) << answer.error().display();
      EXPECT_EQ(answer.error().kind(), backend::Error::Kind::Invalid);
    }
    std::ifstream in(dir.path() / "calls");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.queries);
    EXPECT_EQ(account->asked > 0, c.account_asked);
  }
}

TEST(OperationAccess, EnsureTurnsStatesIntoCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"login_required", "processing_login_required"},
      {"unavailable", "processing_unavailable"},
      {"signed_in_elsewhere", "processing_unavailable"},
  };
  vd::test::TempDir dir;
  const fs::path stub = dir.path() / "engine";
  std::ofstream(stub) << kStub;
  ::chmod(stub.c_str(), 0755);
  backend::Context ctx(dir.path() / "state", {},
                       {"PATH=/usr/bin:/bin", "STUB_SETTINGS=" + providers("cloud", "cloud", "cloud")});
  backend::Connection connection;
  connection.cli_path = stub.string();
  for (const auto& [state, code] : cases) {
    backend::set_processing_access_provider(std::make_shared<CountingAccess>(state));
    auto ensured = backend::ensure_operation_access(ctx, connection, "candidate", std::nullopt);
    ASSERT_FALSE(ensured.ok());
    EXPECT_EQ(ensured.error().display(), code);
  }
  backend::set_processing_access_provider(std::make_shared<CountingAccess>("ready"));
  EXPECT_TRUE(backend::ensure_operation_access(ctx, connection, "candidate", std::nullopt).ok());
  backend::set_processing_access_provider(nullptr);
}

}  // namespace
