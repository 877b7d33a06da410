#pragma once
// The command line parsed from its words alone, as the program "prog" of version 1.0.

#include <string>
#include <vector>

#include "cli/action.hpp"

namespace vd::test {

inline Result<cli::CliRequest, cli::CliArgumentError> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "prog");
  return cli::parse_cli_request(words, "1.0");
}

}  // namespace vd::test
