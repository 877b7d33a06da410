#pragma once
// Records of the desktop state folder beside `connection.json`: the first-run marker
// `initial-diagnostics.json` and the service-terms acceptance `service-terms.json`. Both are
// written compactly with every key, in declaration order.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.hpp"

namespace desktop::backend {

// For which profile the first-run choices were prepared, and which of them apply.
struct InitialDiagnostics {
  std::string profile;         // the engine profile folder the record was made for
  bool eligible = false;       // the initial diagnostics choice is to be offered
  bool initial_setup = false;  // the desktop state was new: the first-run setup applies
  bool operator==(const InitialDiagnostics&) const = default;
};

// The user's acceptance of a service-terms edition; `acceptedAt` in whole seconds.
struct Acceptance {
  std::string version;
  std::uint64_t accepted_at = 0;
  bool operator==(const Acceptance&) const = default;
  // An empty version or a zero time counts as no acceptance.
  bool counts() const { return !version.empty() && accepted_at != 0; }
};

// 1 to 80 characters, each an ASCII letter, digit, "-" or ".".
bool valid_terms_version(std::string_view version);

// The first-run setup applies only to the profile the record names.
bool initial_setup_applies(const InitialDiagnostics& record, const std::filesystem::path& profile);

const vd::json::RecordDesc& json_describe(vd::json::Tag<InitialDiagnostics>);
const vd::json::RecordDesc& json_describe(vd::json::Tag<Acceptance>);

}  // namespace desktop::backend
