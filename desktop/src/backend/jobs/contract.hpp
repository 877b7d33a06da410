#pragma once
// The engine command lines of the desktop's transcriptions and relabels. Every list is parsed
// back with the engine's own parser before it is returned, so a request the engine would refuse
// is refused here with the engine's text, before any process or job exists. Free values travel
// as "--option=value", so a title, speaker or keyword that looks like an option stays a value.
// Pure: no file, process or lock.

#include <string>
#include <string_view>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/error.hpp"
#include "common/result.hpp"

namespace desktop::contract {

using backend::ContractError;
using Args = std::vector<std::string>;

// The argument object of a relabel of a saved conversation.
struct RelabelRequest {
  std::string run_id;
  std::optional<vd::domain::PresetSource> microphone;
  std::optional<vd::domain::PresetSource> application;
  bool operator==(const RelabelRequest&) const = default;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<RelabelRequest>);

// `transcribe --from-desktop ...` for a recording range or an imported M4A file.
vd::Result<Args, ContractError> transcription_args(const vd::adapters::StartRequest& request);

// `relabel <run id> ...`; `saved_sources` are the run's relabel sources as the engine reports them.
vd::Result<Args, ContractError> relabel_args(const RelabelRequest& request, const std::vector<std::string>& saved_sources);

// Appends the speaker options of one source ("microphone" or "application").
vd::Result<void, ContractError> append_source(Args& args, std::string_view source, const vd::domain::PresetSource& spec);

// Parses "viduza-dazo" followed by `args` with the engine's parser: an argument error is `Cli`
// with the engine's text; a request for help, the version or the manual is refused as well,
// since it would print a text instead of doing the work.
vd::Result<void, ContractError> check_with_engine(const Args& args);

}  // namespace desktop::contract
