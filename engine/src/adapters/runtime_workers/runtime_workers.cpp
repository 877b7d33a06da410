#include "adapters/runtime_workers/runtime_workers.hpp"

#include <unistd.h>

#include <map>

namespace vd::adapters::runtime_workers {

namespace fs = std::filesystem;

std::vector<std::string> worker_environment(const platform::Environment& engine, const std::vector<Setting>& settings) {
  std::map<std::string, std::string> chosen;
  for (const char* name : kPassedVariables) {
    if (const std::string* value = engine.raw(name)) chosen[name] = *value;
  }
  for (const auto& [name, value] : settings) chosen[name] = value;
  std::vector<std::string> entries;
  entries.reserve(chosen.size());
  for (const auto& [name, value] : chosen) entries.push_back(name + "=" + value);
  return entries;
}

bool own_process_group(const platform::Environment& engine) { return !engine.contains(kCancellableJobVariable); }

std::string program_path(const std::string& command, const platform::Environment& engine) {
  if (command.empty() || command.find('/') != std::string::npos) return command;
  const std::string* set = engine.raw("PATH");
  const std::string search = set != nullptr ? *set : std::string("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= search.size()) {
    const std::size_t end = std::min(search.find(':', start), search.size());
    const fs::path directory(search.substr(start, end - start));
    start = end + 1;
    if (!directory.is_absolute()) continue;
    const fs::path candidate = directory / command;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return command;
}

fs::path development_checkout() { return fs::path(VD_DEVELOPMENT_CHECKOUT); }

}  // namespace vd::adapters::runtime_workers
