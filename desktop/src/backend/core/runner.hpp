#pragma once
// Builds and runs engine processes for a connection: program, working directory, environment,
// configuration option, then the caller's arguments (argv only, no shell). An engine run takes
// as long as its work does: a summary of a long conversation may need many model requests, a
// waveform of a long range much decoding. Only the quick status reads that the interface polls
// have a time limit, after which the engine's process group is killed and the read reported
// failed, so that a hung engine cannot hold the poll.

#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.hpp"
#include "backend/core/detached.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"

namespace desktop::backend {

// True for the engine commands (`args` without the configuration option) that are quick status
// reads polled by the interface: the recorder's status, the local drafts' status and list, the
// library list, the recorded storage and the storage migration's status.
bool is_status_read(const std::vector<std::string>& args);

// The refusal text when an argument is too long for the system to start a program with, else none.
std::optional<std::string> argument_too_long(const std::vector<std::string>& args);

// The unstarted engine process; callers may add environment entries and stream settings. A
// status read carries the context's time limit (`Context::query_time_limit`), any other command
// none.
Result<vd::Subprocess> command(const Context& ctx, const Connection& connection, const std::vector<std::string>& args);

// Runs a built process to completion; `Io` when it cannot be started or waited for.
Result<vd::SubprocessResult> run_process(const vd::Subprocess& process);

// The engine's standard output, which must be UTF-8. A failed engine is `Cli` with its trimmed
// standard error, a line feed and its trimmed standard output; one ended by a signal, or failed
// without a word, is `Cli` saying how it ended and what to do; a status read that outlived the
// time limit is `Cli` saying so. A storage failure the system explains (read-only, full, not
// permitted) gets what to do and, for a managed profile, its folder.
Result<std::string> run(const Context& ctx, const Connection& connection, const std::vector<std::string>& args);

// `run`, then the whole output read as one JSON value (white space around it allowed).
// The engine's resolved settings (`config show --json`) are asked of the connected engine this
// way rather than read with the configuration library the desktop links: the connection may name
// another engine program and settings file, which that engine resolves in its own environment.
Result<vd::json::Value> json_run(const Context& ctx, const Connection& connection,
                                 const std::vector<std::string>& args);

// `json_run` with `request` written whole on the engine's standard input, fed while both outputs
// drain so that a large request can never deadlock against a full pipe. A failed write is `Io`
// "`write_failure`: <reason>"; any other end but exit status 0 is `Invalid` `failure` (the
// engine's own messages are not shown).
Result<vd::json::Value> run_with_input(const Context& ctx, const Connection& connection,
                                       const std::vector<std::string>& args, std::string request,
                                       const std::string& failure, std::string_view write_failure = "write request");

// The output of a finished engine process as `run` answers it.
Result<std::string> engine_output(const vd::SubprocessResult& r, std::chrono::milliseconds time_limit);

// Wall-clock time as Unix milliseconds.
Result<std::uint64_t> now();

}  // namespace desktop::backend
