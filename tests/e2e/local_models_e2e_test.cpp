// `config local-models` of the built engine: one compact JSON line on standard output with
// the on-device helper's speech status for the asked language, and the summary that no
// on-device language model here can make.

#include <sys/wait.h>
#include <unistd.h>

#include "common/json.hpp"
#include "engine_fixture.hpp"

namespace vd::e2e {
namespace {

using LocalModels = Engine;

TEST_F(LocalModels, ReportsEnglishSpeechReadyAndJapaneseUnsupported) {
  struct Case {
    const char* language;
    std::string speech;
  };
  // What this computer cannot do names the roads that work instead of a preparation.
  const std::string summary =
      R"({"detail":"Not available on this computer: no on-device language model is installed here, so summaries )"
      R"(are not generated on the device. Use your own API key or Zozovezor cloud processing for summaries.",)"
      R"("reason":"device","state":"unsupported"})";
  const Case cases[] = {
      {"en", R"({"state":"ready"})"},
      {"ja", R"({"detail":"Not available on this computer: on-device speech recognition here is English only. )"
             R"(Select English, or use your own API key or Zozovezor cloud processing for other languages.",)"
             R"("reason":"language","state":"unsupported"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const auto r = run({"config", "local-models", "--language", c.language, "--generation-language", "en"});
    ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
    EXPECT_EQ(r.stderr_data, "");
    ASSERT_TRUE(r.stdout_data.ends_with("}\n"));
    EXPECT_EQ(r.stdout_data.find('\n'), r.stdout_data.size() - 1) << "one compact line";
    auto status = json::parse(r.stdout_data);
    ASSERT_TRUE(status.ok()) << r.stdout_data;
    EXPECT_EQ(status->find("speech")->to_compact(), c.speech);
    EXPECT_EQ(status->find("summary")->to_compact(), summary);
    for (const char* member : {"diarization", "identification"}) {
      ASSERT_NE(status->find(member), nullptr) << member;
      EXPECT_TRUE(status->find(member)->find("state")->is_string()) << member;
    }
  }
  // Preparing English speech finds it ready and prints the same status.
  const auto prepared = run({"config", "local-models", "--language", "en", "--prepare", "--progress-path",
                             (home() / "progress.json").string()});
  ASSERT_EQ(prepared.exit_code, 0) << prepared.stderr_data;
  EXPECT_EQ(json::parse(prepared.stdout_data)->find("speech")->to_compact(), R"({"state":"ready"})");
}

// Every command that makes temporary folders collects the ones that killed processes left
// behind, not only `transcribe`; a folder of a running process stays.
TEST_F(LocalModels, TheFirstTemporaryFolderOfACommandSweepsThoseOfKilledProcesses) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::filesystem::path tmp = home() / "tmp";
  const std::filesystem::path stale = tmp / ("viduza-dazo-speech-" + std::to_string(gone) + "-Ab12Cd");
  const std::filesystem::path live = tmp / ("viduza-dazo-speech-" + std::to_string(::getpid()) + "-Ab12Cd");
  for (const auto& dir : {stale, live}) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "audio.wav") << "RIFF";
  }
  const auto r = run({"config", "local-models", "--language", "en"}, {"TMPDIR=" + tmp.string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live / "audio.wav"));
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp)) ++left;
  EXPECT_EQ(left, 1u) << "the command's own folders are gone too";
}

}  // namespace
}  // namespace vd::e2e
