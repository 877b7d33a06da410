#pragma once
// The diagnostics lock files of a profile root and the consent test. Every engine process
// and the desktop share a profile's diagnostics files; they change them only while holding
// "diagnostics.lock" (taken without waiting). "diagnostics-send.lock" bounds delivery to one
// pass per profile and "diagnostics-delivery.lock" to one event in flight; where several are
// taken the order is send, delivery, then diagnostics.lock. Consent is read afresh from
// settings.json at every use and never cached.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/file_lock.hpp"
#include "config/settings.hpp"

namespace vd::diagnostics {

inline constexpr std::string_view kDiagnosticsLock = "diagnostics.lock";
inline constexpr std::string_view kSendLock = "diagnostics-send.lock";
inline constexpr std::string_view kDeliveryLock = "diagnostics-delivery.lock";

using DiagnosticLock = FileLock;

// The settings of root/settings.json, or none when they cannot be read for any reason.
std::optional<config::Settings> settings(const std::filesystem::path& root);

// True when the settings grant consent.
inline bool consent(const std::optional<config::Settings>& s) { return s && s->diagnostics_enabled; }

// The named lock file of root, created 0600 when missing and locked exclusively without
// waiting; none when it cannot be opened or someone else holds it.
std::optional<DiagnosticLock> lock(const std::filesystem::path& root, std::string_view name);

}  // namespace vd::diagnostics
