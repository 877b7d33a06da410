#pragma once
// The development dotenv file reader.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "config/config.hpp"
#include "platform/paths/environment.hpp"

namespace vd::config {

struct DotEnvPair {
  std::string key;
  std::string value;
  bool operator==(const DotEnvPair&) const = default;
};

// Parses dotenv text into its pairs in file order. `$NAME` and `${NAME}` take the value from
// `env` first, else from an earlier line, else nothing. A line that does not parse gives
// "Error parsing line: '<line>', error at line index: <index>", where the quoted line shows
// only its key followed by "=***", so that a value (often a secret) is never echoed.
Result<std::vector<DotEnvPair>, DotEnvError> parse_dotenv(std::string_view text, const platform::Environment& env);

// Locates the file (`path` joined to `cwd`, then to each ancestor of `cwd`) and parses it.
// Empty when no regular file is found; an unreadable file or a bad line is an error.
Result<std::optional<std::vector<DotEnvPair>>, DotEnvError> read_dotenv(const std::filesystem::path& path,
                                                                        const platform::Environment& env,
                                                                        const std::filesystem::path& cwd);

// The same, relative to the current working folder.
Result<std::optional<std::vector<DotEnvPair>>, DotEnvError> read_dotenv(const std::filesystem::path& path,
                                                                        const platform::Environment& env);

}  // namespace vd::config
