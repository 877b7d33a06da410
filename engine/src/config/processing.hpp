#pragma once
// Per-service processing providers kept from older settings files.

#include "common/json.hpp"
#include "config/enums.hpp"

namespace vd::config {

struct ProcessingProviders {
  ModelProvider transcription_provider = ModelProvider::Cloud;
  ModelProvider summary_provider = ModelProvider::Cloud;
  DiarizationProvider diarization_provider = DiarizationProvider::Cloud;
  bool operator==(const ProcessingProviders&) const = default;
};

// Keys written in field order; unknown keys are ignored on reading.
const json::RecordDesc& json_describe(json::Tag<ProcessingProviders>);

}  // namespace vd::config
