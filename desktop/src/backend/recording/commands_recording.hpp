#pragma once
// The continuous recording as the desktop asks about it: which folder the engine is asked
// about, which sources a request covers, and whether the recorder follows them.

#include <string>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/context.hpp"
#include "common/json.hpp"

namespace desktop::backend {

// The engine's recording root: the "recording_root" of `sources location`.
Result<std::string> recording_root(const Context& ctx, const Connection& c);
// The root a coverage, recorded-sources or preview query names: the connection's execution
// root, else its reference root, else the engine's.
Result<std::string> query_recording_root(const Context& ctx, const Connection& c);

// The sources a request's settings record: the microphone, the applications, then the
// echo-cancellation references not already listed.
std::vector<vd::domain::RecordingSource> coverage_sources(const vd::domain::PresetSettings& settings);

// The engine's coverage answer for a recorded range.
Result<vd::json::Value> coverage_inner(const Context& ctx, const Connection& c, const vd::adapters::StartRequest& request);
Result<vd::json::Value> recorded_sources_for_range(const Context& ctx, const Connection& c, std::uint64_t start_ms,
                                                   std::uint64_t end_ms);

// The recorder (a `recorder status --json` answer) must be recording every selected source.
Result<void> validate_follow_sources(const vd::domain::PresetSettings& settings, const vd::json::Value& status);

// The profile of a managed connection: the folder that holds its settings file.
Result<vd::config::Profile> connection_profile(const Connection& c);

// The login item's status as the interface names it ("not_registered", "enabled", ...).
std::string_view login_status_name(LoginItem::Status status);

// Stops a managed installation's recording agent and waits until neither it nor its recorder
// runs, under the launch lock. An unmanaged recorder is never stopped by the desktop.
Result<void> stop_agent(Context& ctx);

}  // namespace desktop::backend
