#pragma once
// Calls a command of the table by name with JSON arguments, in process, as the shell and the
// probe dispatch it; the fixtures of the backend tests answer through these.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "backend/core/table.hpp"
#include "common/json.hpp"

namespace desktop::test {

inline backend::Result<backend::Answer> call_command(backend::Context& ctx, std::string_view name,
                                                     std::string_view args) {
  const backend::Command* command = backend::find_command(name);
  EXPECT_NE(command, nullptr) << name;
  if (command == nullptr) return vd::fail(backend::Error::invalid("no such command"));
  auto parsed = vd::json::parse(args);
  EXPECT_TRUE(parsed.ok()) << args;
  if (!parsed.ok()) return vd::fail(backend::Error::invalid("arguments are not JSON"));
  return backend::dispatch(ctx, *command, *parsed);
}

// The compact answer of a call that must succeed.
inline std::string call_ok(backend::Context& ctx, std::string_view name, std::string_view args) {
  auto r = call_command(ctx, name, args);
  EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().display());
  return r.ok() ? r->to_compact() : std::string();
}

// The display text of a call that must fail.
inline std::string call_failure(backend::Context& ctx, std::string_view name, std::string_view args) {
  auto r = call_command(ctx, name, args);
  EXPECT_FALSE(r.ok()) << name << " " << args << " answered " << (r.ok() ? r->to_compact() : "");
  return r.ok() ? std::string() : r.error().display();
}

}  // namespace desktop::test
