#pragma once
// Commands that answer one JSON request read from standard input with one JSON answer on
// standard output; every failure is the JSON error record with exit status 1.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths/environment.hpp"

namespace vd::bootstrap {

// Reads standard input to its end, but never more than `limit` + 1 bytes; empty on a read
// failure or once a stop is requested. A result longer than `limit` means the input was too large.
std::optional<std::string> read_stdin_bounded(std::size_t limit);

// `name-proposal`: a name and e-mail address in, editable name parts and a free speaker id out.
int name_proposal_action(const std::filesystem::path& settings_path, const platform::Environment& env);

// `person-proposal`: a calendar person in, registration defaults and an optional match with a
// registered speaker out.
int person_proposal_action(const std::filesystem::path& settings_path, const platform::Environment& env);

// `candidate-settings`: a conversation candidate and the current settings in, the adjusted
// settings and the matched speakers out.
int candidate_settings_action(const std::filesystem::path& settings_path, const platform::Environment& env);

// `term-suggestions`: a transcript and request identifier in, at most five terms to review out.
int term_suggestions_action(const std::filesystem::path& settings_path, const platform::Environment& env);

}  // namespace vd::bootstrap
