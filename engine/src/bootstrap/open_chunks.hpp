#pragma once
// One step shared by `transcribe` and `recording coverage`: have a running recorder close the
// chunks that are still open at the end of the range about to be read.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "domain/source.hpp"

namespace vd::bootstrap {

// Asks a running recorder to finalize the chunks of `sources` that are still open at `end`:
// rotates when one of them has not been finalized up to `end`, then waits up to 3 s for it.
// Every failure is ignored.
void finalize_open_chunks_best_effort(const std::filesystem::path& root, std::uint64_t end_unix_ms,
                                      const std::vector<domain::RecordingSource>& sources);

}  // namespace vd::bootstrap
