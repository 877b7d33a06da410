#pragma once
// The desktop's one preparation of on-device models at a time: which preparation runs (its
// configuration, language and progress file), its engine process, and the last failure of
// each configuration and language, for the status and stop commands beside the preparation.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "backend/core/context.hpp"

namespace desktop::backend {

struct ActivePreparation {
  std::string config_path;
  std::string transcription_language;
  std::string generation_language;
  std::string progress_path;
};

struct Preparation {
  std::mutex active_lock;
  std::optional<ActivePreparation> active;
  std::mutex failures_lock;
  // "<config path>:<transcription language>:<generation language>" -> display text
  std::map<std::string, std::string> failures;
  std::mutex child_lock;
  std::optional<int> child_pid;  // the running engine; the stop command kills it and clears this
  bool interrupted = false;      // set with the kill, under child_lock
};

// The process's preparation record.
Preparation& preparation();

// Ends a running preparation: its whole process group gets SIGTERM, and the preparation then
// fails with the engine's error output. Called when the application quits.
void stop_local_preparation();

// The engine's report of the on-device components for the languages the connection's
// configuration names (`config local-models`).
Result<vd::json::Value> inspect_local_models(const Context& ctx, const Connection& c);

}  // namespace desktop::backend
