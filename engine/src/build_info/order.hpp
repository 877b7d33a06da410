#pragma once
// Version order and identity rules the updater applies to build identities. Pure functions;
// every failure is one of two codes: "update_invalid_release", "update_identity_conflict".

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "build_info/build_info.hpp"
#include "common/result.hpp"

namespace vd::build_info {

inline constexpr std::string_view kInvalidRelease = "update_invalid_release";
inline constexpr std::string_view kIdentityConflict = "update_identity_conflict";

// "major.minor.patch": three decimal parts, no leading zeros, each fitting 64 bits.
Result<std::array<uint64_t, 3>, std::string> tuple(std::string_view version);

namespace compare_build {
// One to three decimal parts, leading zeros stripped, padded with "0" to three parts.
Result<std::array<std::string, 3>, std::string> parts(std::string_view build);
}  // namespace compare_build

// Numeric comparison of two build texts without a size limit (14 == 14.0 == 014, 9 < 10).
Result<std::strong_ordering, std::string> compare_builds(std::string_view a, std::string_view b);

// Version first, then build; the build comparison's failure counts even when versions differ.
Result<std::strong_ordering, std::string> compare(const BuildInfo& self, const BuildInfo& other);

// Whether the candidate is an update for the installed build in the given environment.
Result<bool, std::string> is_update_for(const BuildInfo& candidate, const BuildInfo& installed,
                                        std::string_view environment);

// Structural validity of a release's build identity for the given environment.
Result<void, std::string> validate(const BuildInfo& info, std::string_view environment);

}  // namespace vd::build_info
