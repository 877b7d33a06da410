#pragma once
// Children the desktop starts and lets run on their own (the recorder, jobs, the calendar
// watcher, summary ticks): each in a process group of its own with /dev/null as its input, and
// reaped here so that none lingers as a zombie.

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/subprocess.hpp"

namespace desktop::backend {

// Starts `process` with both outputs on `output_fd`, or on /dev/null without one; the text of
// the failure when it cannot be started.
vd::Result<pid_t, std::string> spawn_detached(const vd::Subprocess& process, std::optional<int> output_fd = std::nullopt);

// `spawn_detached`, then reaped on a thread of its own whenever it ends.
vd::Result<pid_t, std::string> spawn_and_reap(const vd::Subprocess& process, std::optional<int> output_fd = std::nullopt);

// Waits for a detached child on a thread of its own, so that it never lingers as a zombie.
void reap_in_background(pid_t pid);

// Its wait status once it has ended, none while it runs; the errno when it cannot be waited for.
vd::Result<std::optional<int>, int> poll_exit(pid_t pid);

// Waits until it ends; its wait status, none when it cannot be waited for.
std::optional<int> wait_exit(pid_t pid);

// SIGKILL to its process group and to itself, then waits for it.
void kill_and_reap(pid_t pid);

}  // namespace desktop::backend
