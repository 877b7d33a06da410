#pragma once
// The engine program's entry: version queries, the hidden registration step,
// `config resolve-root`, the profile usage lock and the job wrapper around the dispatcher.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/dispatch.hpp"
#include "platform/paths/environment.hpp"

namespace vd::bootstrap {

// Makes sure descriptors 0, 1 and 2 are open before any file is: a closed one is opened on
// /dev/null, so no lock or data file the command opens can take the place of standard input,
// output or error. Standard output and error are opened read-only there, so writing to a
// closed standard output stays a write error that the command reports. False when a
// descriptor could not be provided.
bool ensure_standard_descriptors();

// Called before anything else of the program runs (before its constructors, and again first in
// `main`, where it does nothing more), before any thread starts: blocks SIGINT, SIGTERM and
// SIGHUP (every later thread inherits the mask) and resets an inherited "ignore" of any of them,
// remembering what was inherited. `recorder run` then receives them only on its own signal
// thread, so the first one is always an orderly stop, whatever thread started in between.
void hold_stop_signals();
// For `recorder run`: a hangup it was started to ignore (`nohup`) stays ignored; its other stop
// signals stay held for its signal thread.
void keep_inherited_hangup_ignore();
// For every command but `recorder run`, on the main thread: the inherited dispositions come
// back and this thread takes the signals again, so they act as if never held (by default the
// process ends by the signal; a command's own handlers run). With `stop_in_order` they are
// recorded as stop requests instead (bootstrap/stop_signals), an inherited "ignore" kept. A
// signal that came meanwhile is delivered now. Threads started while the signals were held keep
// them blocked.
void release_stop_signals(bool stop_in_order);

// Runs one engine command; returns the process exit status (0 to 255).
int run_main(const std::vector<std::string>& arguments, const platform::Environment& env);

// The job wrapper: job and operation identity in the trace, the persistent job result around
// the command when `job_result_path` is given, and the dispatcher.
int run_job(const ParsedRequest& parsed, const std::vector<std::string>& arguments, const platform::Environment& env,
            const std::optional<std::filesystem::path>& job_result_path);

// Accepted job identifier: at most 89 bytes of "-" and ASCII digits (empty allowed).
bool is_valid_job_id(std::string_view id);
// Accepted operation identifier: "attempt-" then at most 89 bytes in all of "-" and digits.
bool is_valid_operation_id(std::string_view id);

}  // namespace vd::bootstrap
