#include "backend/engine_input.hpp"

#include "backend/runner.hpp"
#include "common/files.hpp"

namespace desktop::backend {

Result<vd::json::Value> run_with_input(const Context& ctx, const Connection& connection, const std::string& subcommand,
                                       std::string request, const std::string& failure) {
  auto process = command(ctx, connection, {subcommand});
  if (!process) return vd::fail(std::move(process).error());
  // A cloud request may take as long as the engine's own time limits allow.
  process->time_limit.reset();
  process->stdin_data = std::move(request);
  auto r = run_process(*process);
  if (!r) return vd::fail(std::move(r).error());
  if (r->stdin_error != 0) return vd::fail(Error::io("write request: " + vd::errno_text(r->stdin_error)));
  if (!r->succeeded()) return vd::fail(Error::invalid(failure));
  auto value = vd::json::parse(r->stdout_data);
  if (!value) return vd::fail(Error::json(value.error()));
  return std::move(value).value();
}

}  // namespace desktop::backend
