#include "bootstrap/commands_transcribe.hpp"

// The command's entry. Its jobs each have a file: the settings check and the sources
// (transcribe_settings.cpp), the previews (transcribe_preview.cpp), the recorded range
// (transcribe_range.cpp), the imported file (transcribe_import.cpp), what both share in a run
// (transcribe_run.cpp), stopping on a signal (transcribe_stop.cpp) and the result
// (transcribe_result.cpp).

#include <malloc.h>

#include <variant>

#include "bootstrap/transcribe_import.hpp"
#include "bootstrap/transcribe_range.hpp"
#include "common/files.hpp"
#include "common/stop_request.hpp"

namespace vd::bootstrap {

int run_retroactive_transcribe_action(const config::Config& config, const std::filesystem::path& recording_root,
                                      cli::RetroactiveTranscribeCliCommand command,
                                      const diagnostics::LineLogger& logger) {
  // A capture window's audio takes tens of megabytes, read, uploaded and freed window after
  // window on the run's threads. A fixed threshold keeps such buffers in mappings given back
  // when freed; glibc's sliding one would move them into the threads' heaps after the first
  // window, where freed windows stay resident and peak memory grows with the range.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Folders of earlier runs that were killed outright.
  sweep_stale_temporary_directories();
  int code = 0;
  if (const auto* file = std::get_if<cli::TranscribeFileInput>(&command.input)) {
    const cli::TranscribeFileInput input = *file;
    code = transcribe::run_file(config, recording_root, command, input, logger);
  } else {
    const auto [from, to] = std::get<cli::time_input::Range>(command.input);
    code = transcribe::run_range(config, recording_root, command, from, to, logger);
  }
  // A run stopped by a signal ends as a cancelled command, whatever it saved.
  return stop_requested() ? 130 : code;
}

}  // namespace vd::bootstrap
