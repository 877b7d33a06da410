#pragma once
// A stand-in engine for backend tests: a shell script that logs each call's arguments (one
// line per call) and answers by the command it was given, from variables the test sets in a
// file beside it (a managed engine's environment is cleared). `recorder run` runs STUB_RUN as
// a shell command.

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backend/core/context.hpp"
#include "support/temp_dir.hpp"

namespace desktop::test {

inline constexpr const char* kStubEngine = R"(#!/bin/sh
. "${0%/*}/answers"
printf '%s\n' "$*" >> "${0%/*}/calls"
case "$*" in
  *"config show --json"*) printf '%s' "$STUB_SETTINGS" ;;
  *"transcript inspect"*) printf '%s' "$STUB_INSPECT" ;;
  *"config local-models"*) printf '%s' "$STUB_MODELS" ;;
  *"recorder status --json"*)
    if [ -n "$STUB_STATUS_WHEN" ] && [ ! -e "$STUB_STATUS_WHEN" ]; then echo "no recorder" >&2; exit 1; fi
    if [ -z "$STUB_STATUS" ]; then echo "no recorder" >&2; exit 1; fi
    printf '%s' "$STUB_STATUS" ;;
  *"recorder run"*) exec /bin/sh -c "$STUB_RUN" ;;
  *"recorder pause"|*"recorder resume"|*"recorder apply-sources"|*"recorder request-permission") ;;
  *) echo "unexpected: $*" >&2; exit 2 ;;
esac
)";

class StubEngine {
 public:
  StubEngine() {
    const auto script = dir_.path() / "engine";
    std::ofstream(script) << kStubEngine;
    ::chmod(script.c_str(), 0755);
    connection.cli_path = script.string();
    connection.working_directory = dir_.path().string();
    connection.config_path = (dir_.path() / "profile" / "settings.json").string();
  }

  // A context whose engine answers from these variables ("KEY=VALUE").
  backend::Context context(const std::vector<std::string>& answers) const {
    std::ofstream file(dir_.path() / "answers");
    for (const std::string& entry : answers) {
      const auto eq = entry.find('=');
      std::string quoted;
      for (char ch : entry.substr(eq + 1)) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      file << entry.substr(0, eq) << "='" << quoted << "'\n";
    }
    return backend::Context(dir_.path() / "state", {}, {"PATH=/usr/bin:/bin", "HOME=" + dir_.path().string()});
  }

  std::filesystem::path log() const { return dir_.path() / "calls"; }
  // The calls so far, one argument line each.
  std::vector<std::string> calls() const {
    std::ifstream in(log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

  backend::Connection connection{};

 private:
  vd::test::TempDir dir_;
};

}  // namespace desktop::test
