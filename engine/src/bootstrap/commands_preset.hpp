#pragma once
// The `preset` and `glossary` command families: save and browse transcription presets and
// glossaries in the conversation storage root. Success prints one compact JSON line on
// standard output; failure prints the error's text on standard error and returns 1.

#include "cli/action.hpp"
#include "config/config.hpp"

namespace vd::bootstrap {

int run_preset_action(config::StorageRoots storage_roots, cli::PresetCliCommand command);
int run_glossary_action(config::StorageRoots storage_roots, cli::GlossaryCliCommand command);

}  // namespace vd::bootstrap
