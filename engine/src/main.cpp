// viduza-dazo: the engine program. One process runs one command and exits with its status.

#include <csignal>
#include <string>
#include <vector>

#include "bootstrap/entry.hpp"
#include "platform/effects/effects.hpp"

namespace {

// The stop signals are held from the program's first instant: the dynamic linker runs this
// before any constructor, so a stop that comes while the program starts up waits for the
// command to take it, rather than ending the process without a word.
void hold_stop_signals_at_start() { vd::bootstrap::hold_stop_signals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kHoldAtStart)() = hold_stop_signals_at_start;

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard descriptor must not be taken by a lock or data file.
  if (!vd::bootstrap::ensure_standard_descriptors()) return 1;
  // A closed standard output must come back as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit must come back as a write error (EFBIG) that the command reports and
  // cleans up after, not end the process half-way through a write.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before any thread starts, so that none of them can take a stop signal from the recorder's
  // signal thread; every other command gets them back once it is known. (Held already.)
  vd::bootstrap::hold_stop_signals();
  std::vector<std::string> arguments(argv, argv + argc);
  return vd::bootstrap::run_main(arguments, vd::platform::effects().environment_snapshot());
}
