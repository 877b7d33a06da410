#pragma once
// Engine commands that read one JSON request on standard input (name proposals, term
// suggestions): the request is written whole and the input closed before the answer is read.

#include <string>

#include "backend/context.hpp"
#include "common/json.hpp"

namespace desktop::backend {

// Runs the engine with the single argument `subcommand`, feeding it `request`. A start, write or
// wait failure is `Io`; any end but exit status 0 is `Invalid` `failure` (the engine's own
// messages are not shown); the answer must be one JSON value (`Json`).
Result<vd::json::Value> run_with_input(const Context& ctx, const Connection& connection, const std::string& subcommand,
                                       std::string request, const std::string& failure);

}  // namespace desktop::backend
