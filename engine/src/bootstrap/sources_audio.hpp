#pragma once
// The `sources` operations that read chunk audio back: `waveforms` and `preview`. Each returns
// its result, or the failure's display text.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/action.hpp"
#include "adapters/waveform/waveform.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::bootstrap::sources {

// A `--keys-json` list of recording sources, each in its object form ({"source":"microphone"},
// or "application" with "bundle_id") or its text form ("microphone", "application:<bundle id>").
Result<std::vector<domain::RecordingSource>, Error> read_sources(const std::string& text);

// The waveform clips of the listed sources (duplicates allowed) over [from, to).
Result<std::vector<adapters::waveform::WaveformClip>, Error> waveforms(
    const cli::SourcesCliCommand::Waveforms& command);

// The audio of the source's first finalized chunk that covers the instant.
struct ChunkPreview {
  std::vector<std::uint8_t> bytes{};  // the chunk's audio as WAV
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};
Result<ChunkPreview, Error> preview(const cli::SourcesCliCommand::Preview& command);

}  // namespace vd::bootstrap::sources
