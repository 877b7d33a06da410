// viduza-dazo: the engine program. One process runs one command and exits with its status.

#include <csignal>
#include <string>
#include <vector>

#include "bootstrap/entry.hpp"
#include "platform/effects/effects.hpp"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard descriptor must not be taken by a lock or data file.
  if (!vd::bootstrap::ensure_standard_descriptors()) return 1;
  // A closed standard output must come back as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit must come back as a write error (EFBIG) that the command reports and
  // cleans up after, not end the process half-way through a write.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before any thread starts, so that none of them can take SIGINT or SIGTERM from the
  // recorder's signal thread; every other command gets them back once it is known.
  vd::bootstrap::hold_stop_signals();
  std::vector<std::string> arguments(argv, argv + argc);
  return vd::bootstrap::run_main(arguments, vd::platform::effects().environment_snapshot());
}
