#pragma once
// Delivery of queued diagnostic events to the error-reporting service (Sentry envelope
// protocol, one POST per event), and the process-wide start of diagnostics: the profile root
// for `report`, the handler that turns an uncaught exception into an event with stack
// frames, the performance-folder upkeep and the background delivery thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "diagnostics/diagnostic_event.hpp"

namespace vd::diagnostics {

inline constexpr uint64_t kNoLimit = UINT64_MAX;

// Starts diagnostics for this process; a second call only runs the performance upkeep.
void start(const std::filesystem::path& root);
// Keeps the delivery thread idle from now on, waiting at most for the request it has in flight
// (never for the rest of its pass); called before the process exits so that the thread never
// runs into the teardown of static objects.
void stop();

// One delivery pass sending at most `limit` events; never reports a failure.
void flush_transport(const std::filesystem::path& root, uint64_t limit);
inline void flush(const std::filesystem::path& root) { flush_transport(root, kNoLimit); }

// The operation tag of a code ("asr", "recording", ...).
std::string_view operation_tag(DiagnosticCode code);
// The service's event payload of one queued event.
json::Value payload(const Event& event);
// The envelope body: header, item header and payload, each a compact JSON line.
std::string envelope(const Event& event);

// True when a symbol name may be sent: 1 to 200 bytes of ASCII letters, digits and "_:$<>., &[]()".
bool acceptable_symbol(std::string_view name);
// The current thread's stack as frames, outermost first, at most 20 acceptable symbols.
std::vector<Frame> collect_frames();

}  // namespace vd::diagnostics
