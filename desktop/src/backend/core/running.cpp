// Running a row's body: on this thread or a worker, with the row named for what it calls (the
// runner holds a body to the road its row records).

#include <exception>
#include <optional>
#include <thread>

#include "backend/core/table.hpp"

namespace desktop::backend {

namespace {

thread_local const Command* running = nullptr;

// Names `command` as this thread's row for the scope's life.
class RunningAs {
 public:
  explicit RunningAs(const Command* command) : kept_(running) { running = command; }
  ~RunningAs() { running = kept_; }
  RunningAs(const RunningAs&) = delete;
  RunningAs& operator=(const RunningAs&) = delete;

 private:
  const Command* kept_;
};

}  // namespace

Result<Answer> blocking(const std::function<Result<Answer>()>& work) {
  std::optional<Result<Answer>> result;
  std::string failure;
  const Command* row = running;
  try {
    std::thread worker([&] {
      RunningAs as(row);
      try {
        result.emplace(work());
      } catch (const std::exception& e) {
        failure = std::string("task panicked: ") + e.what();
      } catch (...) {
        failure = "task panicked";
      }
    });
    worker.join();
  } catch (const std::exception& e) {
    return vd::fail(Error::task(e.what()));
  }
  if (!result) return vd::fail(Error::task(failure));
  return std::move(*result);
}

Result<Answer> run_body(Context& ctx, const Command& command, const vd::json::Value& args) {
  RunningAs as(&command);
  return command.body(ctx, args);
}

const Command* running_command() { return running; }

Result<Answer> dispatch(Context& ctx, const Command& command, const vd::json::Value& args) {
  return blocking([&] { return run_body(ctx, command, args); });
}

}  // namespace desktop::backend
