#pragma once
// Runs a child program with an explicit argv and environment (never through a shell),
// feeding stdin and capturing stdout/stderr concurrently, under an optional time limit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/result.hpp"

namespace vd {

struct SubprocessResult {
  bool exited = false;   // the child exited normally; see exit_code
  int exit_code = -1;
  int signal = 0;        // the signal that ended the child, 0 when it exited
  bool timed_out = false;  // the time limit ran out and the child's process group was killed
  bool cancelled = false;  // `cancel` answered true and the child's process group was killed
  int stdin_error = 0;     // errno of the write that ended feeding stdin early (EPIPE: the child stopped reading)
  std::string stdout_data{};
  std::string stderr_data{};

  bool succeeded() const { return exited && exit_code == 0 && !timed_out && !cancelled; }
  // "exit status: 1", or "signal: 9 (SIGKILL)" for a child ended by a signal.
  std::string status_text() const;
};

struct SubprocessError {
  enum class Kind {
    invalid_request,  // empty argv, a NUL byte, a malformed environment entry, no '/' in the program
    spawn_failed,     // the program could not be started (not found, not executable, bad working dir)
    io_failed,        // pipes or waiting on the child failed
  };
  Kind kind = Kind::invalid_request;
  int code = 0;  // errno, when one applies
  std::string text{};

  // The engine's error with the same text.
  operator Error() const { return Error(text); }  // NOLINT: converts where a function fails with `Error`
};

// The one list of secrets (API keys and access tokens) that no child ever receives, whatever
// environment it is given; the desktop also withholds them from the programs it starts through
// the desktop's own launchers and from WebKit's processes.
inline constexpr const char* kChildWithheldVariables[] = {"OPENAI_API_KEY", "PYANNOTE_API_KEY", "RIVIREZO_API_KEY",
                                                          "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN"};

// One child process run. argv[0] is the program's path and must contain a '/': there is no
// PATH search. The environment is exactly `env` ("KEY=VALUE" entries) less the withheld API
// keys above (unless `pass_api_keys`); nothing is inherited.
// The child gets its own process group (unless `own_process_group` is false), default signal
// dispositions, an empty signal mask and no descriptors besides 0, 1 and 2. Without stdin
// bytes its stdin is /dev/null. A child run or kept here (`run`, `LineChild`) gets SIGTERM when
// this process dies, however it dies (SIGKILL included), so it never runs on as an orphan; a
// child let go (`spawn_detached`, `start_released`) runs on.
struct Subprocess {
  std::vector<std::string> argv{};
  std::vector<std::string> env{};
  std::optional<std::filesystem::path> working_dir{};
  std::optional<std::string> stdin_data{};
  // Without `stdin_data`: called on the running thread once the child has started, to make
  // its input while it starts up (a large request need not delay the child's start).
  std::function<std::string()> make_stdin{};
  std::optional<std::chrono::milliseconds> time_limit{};
  // Called on the running thread with the child's process id once it has started, so that
  // another thread can signal a long-running child (its process group has the same id).
  std::function<void(int pid)> on_started{};
  // Polled at least every 50 ms while the child runs; once it answers true the child's
  // process group gets SIGKILL and the result says `cancelled`. A stop request of this process
  // (common/stop_request.hpp) does the same.
  std::function<bool()> cancel{};
  // Standard output and error go to /dev/null instead of being captured.
  bool discard_output = false;
  // Standard error goes to this file (opened in the child, created 0600 or truncated) instead
  // of being captured or discarded.
  std::optional<std::filesystem::path> stderr_path{};
  // False: the child stays in this process's group, so that whoever signals our group (a
  // desktop cancelling its job) reaches the child too. A time limit or cancel then kills the
  // child alone, never our group.
  bool own_process_group = true;
  // At most this many bytes of each output are kept; the rest is still read, and dropped,
  // so a chatty child neither blocks on a full pipe nor fills this process's memory.
  std::size_t kept_output_bytes = std::numeric_limits<std::size_t>::max();
  // Only for starting the engine itself as a user would (tests, launchers): the API keys in
  // `env` are passed on. No child the engine starts needs them.
  bool pass_api_keys = false;

  // Starts the child and waits until it has exited and both output pipes are closed, or
  // until the time limit, when the child's process group (or the child alone) gets SIGKILL. Output written before
  // the kill is kept.
  Result<SubprocessResult, SubprocessError> run() const;

  // Starts the child without waiting for it: stdin is /dev/null, stdout and stderr both go to
  // `output_fd`; the time limit, cancel and output options do not apply. The caller reaps it.
  Result<int, SubprocessError> spawn_detached(int output_fd) const;

  // Starts the child for the user (a browser, a settings window) and lets it go: it is never
  // waited for or killed, and never lingers as our child (a short-lived intermediate process is
  // reaped at once, so the system adopts it). It runs in a session of its own with /dev/null for
  // stdin, stdout and stderr; the time limit, cancel and output options do not apply. Only a
  // failure to start it is reported, an unexecutable program included.
  Result<void, SubprocessError> start_released() const;
};

// A child kept running to answer requests one line at a time, so that a slow start (an
// interpreter loading its libraries) is paid once for many requests. Its standard input and
// output are pipes and its standard error is /dev/null; argv, env, working_dir and
// own_process_group come from the Subprocess it is started from, its other options do not
// apply. Destroying it kills the child (its process group, when it has its own) and reaps it.
class LineChild {
 public:
  static Result<LineChild, SubprocessError> start(const Subprocess& p);

  LineChild(LineChild&& other) noexcept;
  LineChild& operator=(LineChild&& other) noexcept;
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;
  ~LineChild();

  // Writes `line`, a line end and `payload`, then waits for one line of answer, returned
  // without its line end. When the limit runs out (writing included), this process is asked to
  // stop, the child ends or closes its output, or a pipe fails, the child is killed and reaped,
  // and this and every later call fail.
  Result<std::string, SubprocessError> ask(std::string_view line, std::chrono::milliseconds limit,
                                           std::span<const std::uint8_t> payload = {});
  bool running() const { return pid_ > 0; }

 private:
  LineChild() = default;
  void end();

  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool own_group_ = true;
  std::string pending_{};  // output read past the last answer
};

}  // namespace vd
