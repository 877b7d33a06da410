// The helper's file protocol through the built program: arguments, request decoding, exit
// statuses, exact result bytes, atomic replacement of the result file and the parent watch.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "helper_run.hpp"
#include "support/files.hpp"
#include "support/wav_bytes.hpp"

namespace vd::test {
namespace {

const std::string kExplicit =
    "On-device speech recognition needs an explicit language, and on this computer it recognizes English only. "
    "Select English instead of Automatic, or use your own API key or Zozovezor cloud processing.";
const std::string kEnglishOnly =
    "On-device speech recognition on this computer supports English only. Select English, or transcribe this "
    "language with your own API key or Zozovezor cloud processing.";

std::string failure(const std::string& error, const std::string& code) {
  return "{\"error\":\"" + error + "\",\"error_code\":\"" + code + "\"}";
}

TEST(HelperArguments, WrongArgumentCountExitsTwoAndWritesNothing) {
  TempDir dir;
  ASSERT_TRUE(vd::test::write_file(dir / "request.json", R"({"mode":"status","language":"en"})").ok());
  const auto result = dir / "result.json";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {(dir / "request.json").string()},
        {(dir / "request.json").string(), result.string(), "extra"}}) {
    const HelperRun run = run_helper_args(args, result);
    EXPECT_EQ(run.exit_code, 2) << args.size();
    EXPECT_FALSE(run.result.has_value());
    EXPECT_EQ(run.output, "");
  }
}

struct ExactCase {
  const char* name;
  std::string request;
  int exit_code;
  std::string result;
};

TEST(HelperRequests, AnswersWithExactCompactResults) {
  const std::string unavailable_llm =
      "On-device summaries are not available on this computer: no on-device language model is installed here. "
      "Summaries run with your own API key or Zozovezor cloud processing.";
  const std::vector<ExactCase> cases = {
      {"status en", R"({"mode":"status","language":"en"})", 0,
       R"({"speech":{"state":"ready"},"summary":{"state":"unsupported","reason":"device"}})"},
      {"status ja", R"({"mode":"status","language":"ja"})", 0,
       R"({"speech":{"state":"unsupported","reason":"language"},"summary":{"state":"unsupported","reason":"device"}})"},
      {"status auto", R"({"mode":"status","language":"auto","generation_language":"en"})", 0,
       R"({"speech":{"state":"unsupported","reason":"language"},"summary":{"state":"unsupported","reason":"device"}})"},
      {"prepare en, extra keys and nulls ignored",
       R"({"mode":"prepare_speech","language":"en-US","fine_grained":null,"progress_path":null,"extra":12})", 0,
       R"({"ready":true})"},
      {"mode is case-sensitive", R"({"mode":"Status","language":"en"})", 1,
       failure("Invalid model request.", "model_unavailable")},
      {"unknown mode", R"({"mode":"translate","language":"en"})", 1,
       failure("Invalid model request.", "model_unavailable")},
      {"transcribe ja", R"({"mode":"transcribe","language":"ja","audio_path":"/nonexistent.wav"})", 1,
       failure(kEnglishOnly, "model_unavailable")},
      {"prepare ja", R"({"mode":"prepare_speech","language":"ja"})", 1, failure(kEnglishOnly, "model_unavailable")},
      {"transcribe auto", R"({"mode":"transcribe","language":"auto","audio_path":"/a.wav"})", 1,
       failure(kExplicit, "model_unavailable")},
      {"transcribe without audio", R"({"mode":"transcribe","language":"en"})", 1,
       failure("Audio path is missing.", "model_unavailable")},
      {"summarize without text", R"({"mode":"summarize","language":"en"})", 1,
       failure("Invalid model request.", "model_unavailable")},
      {"summarize without a local model", R"({"mode":"summarize","language":"en","text":""})", 1,
       failure(unavailable_llm, "model_unavailable")},
  };
  for (const ExactCase& c : cases) {
    TempDir dir;
    const HelperRun run = run_helper_request(dir, c.request);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(run.result.value_or("<none>"), c.result) << c.name;
    EXPECT_EQ(run.output, "") << c.name;
  }
}

TEST(HelperRequests, UnreadableRequestsFailAsModelFailed) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"language missing", R"({"mode":"status"})"},
      {"mode null", R"({"mode":null,"language":"en"})"},
      {"mode a number", R"({"mode":1,"language":"en"})"},
      {"fine_grained a string", R"({"mode":"transcribe","language":"en","fine_grained":"true","audio_path":"a"})"},
      {"audio_path a number", R"({"mode":"transcribe","language":"en","audio_path":5})"},
      {"not an object", R"(["status","en"])"},
      {"not JSON", "mode=status"},
      {"empty file", ""},
  };
  for (const auto& [name, request] : cases) {
    TempDir dir;
    const HelperRun run = run_helper_request(dir, request);
    EXPECT_EQ(run.exit_code, 1) << name;
    ASSERT_TRUE(run.result.has_value()) << name;
    auto value = json::parse(*run.result);
    ASSERT_TRUE(value.ok()) << name << ": " << *run.result;
    EXPECT_NE(run.result->find(R"(,"error_code":"model_failed"})"), std::string::npos) << name << ": " << *run.result;
    EXPECT_EQ(run.result->rfind(R"({"error":")", 0), 0u) << name;
  }
}

TEST(HelperRequests, MissingRequestFileAndUnopenableAudioFailAsModelFailed) {
  TempDir dir;
  const auto result = dir / "result.json";
  HelperRun run = run_helper_args({(dir / "absent.json").string(), result.string()}, result);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.result.value_or("").find("model_failed"), std::string::npos);

  run = run_helper_request(dir, R"({"mode":"transcribe","language":"en","audio_path":")" + (dir / "none.wav").string() +
                                    R"("})");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.result.value_or("").find("none.wav"), std::string::npos) << run.result.value_or("");
  EXPECT_NE(run.result.value_or("").find("model_failed"), std::string::npos);

  ASSERT_TRUE(vd::test::write_file(dir / "text.wav", "not audio at all").ok());
  run = run_helper_request(dir, R"({"mode":"transcribe","language":"en","audio_path":")" + (dir / "text.wav").string() +
                                    R"("})");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.result.value_or("").find("model_failed"), std::string::npos);
}

TEST(HelperResultFile, ReplacedByRenameLeavingNoTemporaryFiles) {
  TempDir dir;
  const auto result = dir / "result.json";
  ASSERT_TRUE(vd::test::write_file(result, "old result that is longer than the new one, by a good margin......").ok());
  struct stat before{};
  ASSERT_EQ(::stat(result.c_str(), &before), 0);

  const HelperRun run = run_helper_request(dir, R"({"mode":"prepare_speech","language":"en"})");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.result.value_or(""), R"({"ready":true})");
  struct stat after{};
  ASSERT_EQ(::stat(result.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the result must be a new file moved into place, not rewritten";

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"request.json", "result.json"}));
}

TEST(HelperResultFile, ResultInMissingFolderExitsOneWithoutFile) {
  TempDir dir;
  ASSERT_TRUE(vd::test::write_file(dir / "request.json", R"({"mode":"status","language":"en"})").ok());
  const auto result = dir / "missing" / "result.json";
  const HelperRun run = run_helper_args({(dir / "request.json").string(), result.string()}, result);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(run.result.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(HelperParentWatch, EndsWithStatusOneSoonAfterItsParentIsKilled) {
  TempDir dir;
  // The audio comes through a pipe that this test keeps open and never ends, so the helper is
  // still recognising when its parent dies, however fast this machine is.
  const auto audio = dir / "endless.wav";
  ASSERT_EQ(::mkfifo(audio.c_str(), 0600), 0);
  const auto request = dir / "request.json";
  const auto result = dir / "result.json";
  ASSERT_TRUE(
      vd::test::write_file(request, R"({"mode":"transcribe","language":"en","audio_path":")" + audio.string() + R"("})")
          .ok());

  // As subreaper this test inherits the orphaned helper, so it can collect its exit status.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string program = helper_program();
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::execl(program.c_str(), program.c_str(), request.c_str(), result.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    (void)!::write(pipe_fds[1], &helper, sizeof helper);
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  pid_t helper = -1;
  ASSERT_EQ(::read(pipe_fds[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  ::close(pipe_fds[0]);

  // Once the helper runs its second thread, the watch has taken the parent's id.
  const auto task_dir = std::filesystem::path("/proc") / std::to_string(helper) / "task";
  const auto started_at = std::chrono::steady_clock::now();
  for (;;) {
    std::error_code ec;
    size_t threads = 0;
    for (auto it = std::filesystem::directory_iterator(task_dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      ++threads;
    if (threads >= 2) break;
    ASSERT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::seconds(30)) << "the helper did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The helper opens the audio once its model is loaded; a WAV header that promises far more
  // audio and a few seconds of it are waiting there, less than the pipe holds.
  int writer = -1;
  while ((writer = ::open(audio.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    ASSERT_EQ(errno, ENXIO);
    ASSERT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::seconds(60)) << "the helper did not read";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string header = wav_header_text(0x7fff0000u, 16000);
  std::vector<std::int16_t> tone(16000 * 1);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::int16_t(8000 * std::sin(double(i) * 0.1));
  ASSERT_EQ(::write(writer, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  const auto tone_bytes = static_cast<ssize_t>(tone.size() * sizeof tone[0]);
  ASSERT_EQ(::write(writer, tone.data(), std::size_t(tone_bytes)), tone_bytes);
  ASSERT_EQ(::kill(parent, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  const auto killed_at = std::chrono::steady_clock::now();

  // About a second is expected; the wait is generous for a loaded machine.
  pid_t done = 0;
  while (done == 0 && std::chrono::steady_clock::now() - killed_at < std::chrono::seconds(20)) {
    done = ::waitpid(helper, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto waited = std::chrono::steady_clock::now() - killed_at;
  if (done == 0) {
    ::kill(helper, SIGKILL);
    ::waitpid(helper, &status, 0);
    FAIL() << "the helper outlived its parent";
  }
  ::close(writer);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(done, helper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(std::filesystem::exists(result));
  RecordProperty("exit_after_parent_ms",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}

}  // namespace
}  // namespace vd::test
