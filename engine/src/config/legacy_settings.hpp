#pragma once
// Conversion of an older desktop-managed settings.env into settings. The entry point is
// `Settings::from_legacy` (declared with `Settings`); these are its value readers.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::config::legacy_settings {

// The header line that marks a settings.env written by the desktop application.
inline constexpr std::string_view kManagedHeader = "# Vezevo Tide managed profile v1";

// A non-empty run of decimal digits, optionally after one "+", that fits in 64 bits;
// otherwise "invalid legacy value for <key>".
Result<uint64_t, std::string> parse(std::string_view key, std::string_view value);

// "1", "yes", "YES", "true", "TRUE" and "0", "no", "NO", "false", "FALSE"; otherwise
// "invalid legacy debug flag".
Result<bool, std::string> parse_bool(std::string_view value);

// Decimal floating-point text (optional sign, digits, fraction, exponent) or "inf",
// "infinity", "nan" in any letter case; otherwise "invalid legacy value for <key>".
Result<double, std::string> parse_float(std::string_view key, std::string_view value);

}  // namespace vd::config::legacy_settings
