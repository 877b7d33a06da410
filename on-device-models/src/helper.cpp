#include "helper.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/files.hpp"
#include "platform/effects/effects.hpp"

namespace vd::ondevice {
namespace {

// Ends the process with status 1 once the parent it started under is gone (the process is
// then re-parented, so its parent id changes). Checked once a second.
class ParentWatch {
 public:
  ParentWatch() : parent_(::getppid()), thread_([this](std::stop_token stop) { watch(stop); }) {}
  void stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void watch(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    while (!stop.stop_requested()) {
      cv.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
      if (stop.stop_requested()) return;
      if (::getppid() != parent_) ::_exit(1);
    }
  }

  pid_t parent_;
  std::jthread thread_;
};

Result<Request, ModelError> read_request(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail(ModelError::failed(bytes.error().text));
  auto request = json::from_text<Request>(*bytes);
  if (!request) return fail(ModelError::failed(request.error().message));
  return std::move(request).value();
}

Result<void, ModelError> write_result(const std::string& path, const std::string& bytes) {
  auto written = platform::effects().replace_file(path, bytes);
  if (!written) return fail(ModelError::failed(written.error().text));
  return {};
}

}  // namespace

Availability availability(const Request& request, const SpeechRecognizer& speech, const LanguageModel& model) {
  Availability a;
  a.speech = speech_capability(request, speech);
  a.summary = summary_capability(request, model);
  return a;
}

Result<std::string, ModelError> execute(const Request& request, SpeechRecognizer& speech, LanguageModel& model) {
  if (request.mode == "status") return json::to_compact(availability(request, speech, model));
  if (request.mode == "transcribe" || request.mode == "prepare_speech") return run_speech(request, speech);
  if (request.mode == "summarize" && request.text) return run_summary(request, model);
  return fail(ModelError::unavailable(kInvalidRequest));
}

int run_helper(int argc, const char* const* argv, SpeechRecognizer& speech, LanguageModel& model) {
  if (argc != 3) return 2;
  ParentWatch watch;
  const std::string result_path = argv[2];
  const std::string request_path = argv[1];

  auto outcome = [&]() -> Result<std::string, ModelError> {
    auto request = read_request(request_path);
    if (!request) return fail(std::move(request).error());
    return execute(*request, speech, model);
  }();
  if (outcome) {
    auto written = write_result(result_path, *outcome);
    if (written) {
      watch.stop();
      return 0;
    }
    outcome = fail(std::move(written).error());
  }
  const ModelError& error = outcome.error();
  (void)write_result(result_path, json::to_compact(Failure{error.message, error.code}));
  ::_exit(1);  // the watch is still running; end at once
}

}  // namespace vd::ondevice
