// Local capability status and speech preparation against fake helpers: the runtime statuses
// merged into the helper's answer, preparation only when speech needs it, and the failures.

#include "adapters/local_models/local_models.hpp"

#include <gtest/gtest.h>

#include "../apple_models/fake_helper.hpp"
#include "common/files.hpp"
#include "support/files.hpp"

namespace vd::adapters::local_models {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

json::Object runtime_ready() {
  return json::Object{{"diarization", capability({})}, {"identification", capability({})}};
}

Inspection with(const std::filesystem::path& helper) {
  Inspection how;
  how.helper = helper;
  how.runtime_status = runtime_ready;
  how.prepare_runtime = [](const std::optional<std::filesystem::path>&) { return Result<void, Error>{}; };
  return how;
}

// Status answers speech in state "<speech state file's text>"; preparation makes it ready.
std::string preparing_helper() {
  return "STATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'speech-state')\n"
         "def answer(request):\n"
         "    if request['mode'] == 'prepare_speech':\n"
         "        open(STATE, 'w').write('ready')\n"
         "        return {'ready': True}, 0\n"
         "    state = open(STATE).read()\n"
         "    return {'speech': {'state': state}, 'summary': {'state': 'unavailable'}, 'diarization': 'helper'}, 0\n";
}

TEST(LocalModels, StatusMergesTheRuntimeIntoTheHelpersAnswer) {
  TempDir dir;
  ASSERT_TRUE(vd::test::write_file(dir / "speech-state", "ready").ok());
  auto status = inspect("en", "ja", false, std::nullopt, with(test::python_helper(dir, preparing_helper())));
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(status->to_compact(),
            R"({"diarization":{"state":"ready"},"identification":{"state":"ready"},"speech":{"state":"ready"},)"
            R"("summary":{"state":"unavailable"}})");
  const auto requests = test::logged_requests(dir);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].to_compact(),
            R"({"generation_language":"ja","language":"en","mode":"status","progress_path":null})");
}

TEST(LocalModels, WhatCannotRunHereNamesWhatWorksInstead) {
  struct Case {
    const char* name;
    std::string helper_status;  // the helper's "speech" and "summary"
    std::string speech_detail;  // empty: none expected
    std::string summary_detail;
  };
  const Case cases[] = {
      {"a language without a model", R"('speech': {'state': 'unsupported', 'reason': 'language'}, 'summary': {'state': 'ready'})",
       kSpeechLanguageUnsupported, ""},
      {"no recognizer, no language model",
       R"('speech': {'state': 'unsupported', 'reason': 'device'}, 'summary': {'state': 'unsupported', 'reason': 'device'})",
       kSpeechUnsupported, kSummaryUnsupported},
      {"a detail of the helper is kept", R"('speech': {'state': 'unsupported', 'detail': 'own'}, 'summary': {'state': 'unavailable'})",
       "own", ""},
      {"states that can change get none", R"('speech': {'state': 'download_required'}, 'summary': {'state': 'preparing'})", "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string helper = "def answer(request):\n    return {" + c.helper_status + "}, 0\n";
    auto status = inspect("ja", "ja", false, std::nullopt, with(test::python_helper(dir, helper)));
    ASSERT_TRUE(status.ok()) << status.error().text;
    for (const auto& [key, expected] : {std::pair{"speech", c.speech_detail}, std::pair{"summary", c.summary_detail}}) {
      const json::Value* detail = status->find(key)->find("detail");
      if (expected.empty()) EXPECT_EQ(detail, nullptr) << key;
      else EXPECT_EQ(detail != nullptr ? detail->to_compact() : "", json::Value(expected).to_compact()) << key;
    }
  }
}

TEST(LocalModels, PreparesSpeechOnlyWhenItIsNeitherReadyNorUnsupported) {
  struct Case {
    const char* state;
    std::vector<std::string> modes;
    bool progress_written;
  };
  const Case cases[] = {
      {"download_required", {"status", "prepare_speech", "status"}, true},
      {"unsupported", {"status"}, false},
      {"ready", {"status"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    TempDir dir;
    ASSERT_TRUE(vd::test::write_file(dir / "speech-state", c.state).ok());
    const std::string progress = (dir / "progress.json").string();
    auto status = inspect("en", "en", true, progress, with(test::python_helper(dir, preparing_helper())));
    ASSERT_TRUE(status.ok()) << status.error().text;
    const std::string expected_state = c.progress_written ? "ready" : c.state;
    EXPECT_EQ(*status->find("speech")->find("state"), json::Value(expected_state));
    std::vector<std::string> modes;
    for (const auto& r : test::logged_requests(dir)) {
      modes.push_back(*r.find("mode")->as_string());
      if (modes.back() == "prepare_speech") {
        EXPECT_EQ(*r.find("progress_path"), json::Value(progress));
      }
    }
    EXPECT_EQ(modes, c.modes);
    EXPECT_EQ(read_file(progress).ok(), c.progress_written);
    if (c.progress_written) {
      EXPECT_EQ(read_file(progress).value_or(""), R"({"phase":"speech"})");
    }
  }
}

TEST(LocalModels, HelperFailuresFailTheInspection) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {"hangs", "exec sleep 60", kTimedOut},
      {"fails without text", "printf '{\"speech\":{}}' > \"$2\"; exit 1", kFailed},
      {"fails with text", "printf '{\"error\":\"Invalid model request.\"}' > \"$2\"; exit 1", "Invalid model request."},
      {"no response", "exit 0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Inspection how = with(test::shell_helper(dir, c.script));
    how.status_limit = 1s;
    auto status = inspect("en", "ja", false, std::nullopt, how);
    ASSERT_FALSE(status.ok());
    if (c.error.empty()) {
      EXPECT_EQ(status.error().kind, Error::Kind::Io);
      EXPECT_NE(status.error().text.find("response.json: No such file or directory"), std::string::npos)
          << status.error().text;
    } else {
      EXPECT_EQ(status.error().text, c.error);
    }
  }
}

TEST(LocalModels, RealHelperReportsEnglishSpeechReadyAndJapaneseAndSummariesUnsupported) {
  auto en = inspect("en", "en", false, std::nullopt);
  ASSERT_TRUE(en.ok()) << en.error().text;
  EXPECT_EQ(en->find("speech")->to_compact(), R"({"state":"ready"})");
  // No on-device language model exists here: not something to prepare.
  EXPECT_EQ(*en->find("summary")->find("state"), json::Value("unsupported"));
  EXPECT_EQ(*en->find("summary")->find("reason"), json::Value("device"));
  // With no runtime configured, the source tree's own diarizer, model and embedder serve.
  EXPECT_EQ(*en->find("diarization")->find("state"), json::Value("ready"));
  EXPECT_EQ(*en->find("identification")->find("state"), json::Value("ready"));
  auto ja = inspect("ja", "ja", true, std::nullopt);
  ASSERT_TRUE(ja.ok()) << ja.error().text;
  EXPECT_EQ(*ja->find("speech")->find("state"), json::Value("unsupported"));
  EXPECT_EQ(*ja->find("speech")->find("detail"), json::Value(kSpeechLanguageUnsupported));
}

}  // namespace
}  // namespace vd::adapters::local_models
