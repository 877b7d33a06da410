// Stands in for an installed application's main program at start-up: it runs the staged
// install with the test's keys (from the JSON file named by ZOZOVEZOR_TEST_UPDATE), then says
// "old program" when it goes on starting, or prints the failure and exits 3. With
// ZOZOVEZOR_TEST_KILL_AT naming a step of the replacement, it is killed (SIGKILL) right after it;
// with ZOZOVEZOR_TEST_NO_EXCHANGE ("EINVAL" or "ENOTSUP") the atomic exchange fails so.
#include <signal.h>
#include <cerrno>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "desktop_update/pending.hpp"

int main(int argc, char** argv) {
  namespace du = desktop::desktop_update;
  const char* file = std::getenv("ZOZOVEZOR_TEST_UPDATE");
  if (file == nullptr) return 2;
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto value = vd::json::parse(text);
  if (!value) return 2;
  const auto get = [&](const char* key) { return *value->find(key)->as_string(); };
  du::pending::Options options;
  options.target = du::Target{get("bundle_id"), "stg", get("app_name"), get("archive_name"), get("base_url"),
                              get("signing_key"), get("team_id"), get("architecture")};
  options.verify = {get("bundle_key"), "2.36"};
  // A file system without atomic exchange: the exchange fails as the kernel answers there.
  if (const char* missing = std::getenv("ZOZOVEZOR_TEST_NO_EXCHANGE")) {
    const int code = std::string(missing) == "ENOTSUP" ? ENOTSUP : EINVAL;
    options.exchange = [code](const std::filesystem::path&, const std::filesystem::path&) {
      return std::error_code(code, std::generic_category());
    };
  }
  if (const char* kill_at = std::getenv("ZOZOVEZOR_TEST_KILL_AT")) {
    const std::string stop(kill_at);
    options.step = [stop](std::string_view step) {
      if (step == stop) ::raise(SIGKILL);
    };
  }
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::string> arguments(argv, argv + argc);
  auto failure = du::pending::apply_pending(get("bundle_id"), program, arguments, options);
  if (failure) {
    std::cout << *failure << "\n";
    return 3;
  }
  std::cout << "old program\n";
  return 0;
}
