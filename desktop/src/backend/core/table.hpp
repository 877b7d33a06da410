#pragma once
// The command table: every command the interface invokes, by name, mapped to its body. The
// native shell and the headless probe both dispatch through it.

#include <functional>
#include <span>
#include <string_view>

#include "backend/core/answer.hpp"
#include "backend/core/context.hpp"
#include "common/json.hpp"

namespace desktop::backend {

using Body = Result<Answer> (*)(Context& ctx, const vd::json::Value& args);

struct Command {
  std::string_view name;
  Body body;
};

// Each family of commands lists its own; the table joins them.
std::span<const Command> connection_commands();
std::span<const Command> library_commands();
std::span<const Command> audio_commands();
std::span<const Command> job_commands();
std::span<const Command> transcription_commands();
std::span<const Command> recording_commands();
std::span<const Command> candidate_commands();
std::span<const Command> draft_commands();
std::span<const Command> readiness_commands();
std::span<const Command> lifecycle_commands();
std::span<const Command> retention_commands();
std::span<const Command> relabel_commands();
std::span<const Command> speaker_commands();
std::span<const Command> voice_commands();
std::span<const Command> person_summary_commands();
std::span<const Command> glossary_commands();
std::span<const Command> settings_commands();
std::span<const Command> diagnostics_commands();
std::span<const Command> cli_registration_commands();
std::span<const Command> calendar_commands();
std::span<const Command> account_commands();
std::span<const Command> calendar_connection_commands();
std::span<const Command> permission_commands();
std::span<const Command> terms_commands();
std::span<const Command> update_commands();
std::span<const Command> settings_view_commands();
std::span<const Command> speaker_preview_commands();
std::span<const Command> billing_commands();

// The body of a command name, or null for a name the table does not hold.
const Command* find_command(std::string_view name);
// Every command name, for listings.
std::vector<std::string_view> command_names();

// Runs `work` on a worker thread and waits for it; a worker that ends abnormally is `Task`.
Result<Answer> blocking(const std::function<Result<Answer>()>& work);

// Runs the command's body on a worker thread.
Result<Answer> dispatch(Context& ctx, const Command& command, const vd::json::Value& args);

}  // namespace desktop::backend
