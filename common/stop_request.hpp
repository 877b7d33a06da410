#pragma once
// Whether this process has been asked to stop by a termination signal. A command that stops in
// order instead of ending at the signal (every engine command but the background services: its
// temporary folders go, what it saved stays) arms the request and records each signal here; the
// work in progress polls it: children are killed, network transfers end and waits return, so
// that the command unwinds.

#include <atomic>

namespace vd {

// Called once, before the stop signals' handlers are installed.
void arm_stop_requests() noexcept;
// True once armed: long waits then poll `stop_requested` at least every 50 ms.
bool stop_requests_armed() noexcept;

// Async-signal-safe: called from the signal handler.
void request_stop() noexcept;
bool stop_requested() noexcept;
// The flag itself, for code that keeps a pointer to it (a loaded module has its own copy of this
// library, so it is handed the program's flag).
const std::atomic<bool>& stop_flag() noexcept;

}  // namespace vd
