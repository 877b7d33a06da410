#pragma once
// A snapshot of process environment variables. Code that depends on the environment takes
// one of these instead of calling getenv, so callers (and tests) decide what it sees; the
// process's own comes from `platform::effects().environment_snapshot()`.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vd::platform {

class Environment {
 public:
  Environment() = default;

  void set(std::string name, std::string value);
  void unset(std::string_view name);

  // The raw bytes of a variable, or null when unset.
  const std::string* raw(std::string_view name) const;
  // The value of a variable holding valid UTF-8; unset and non-UTF-8 values give nothing.
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return raw(name) != nullptr; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace vd::platform
