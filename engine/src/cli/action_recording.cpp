// The recording families: `sources`, `draft`, `recorder` and `recording`.

#include "cli/action_families.hpp"

namespace vd::cli::detail {

SourcesCliCommand sources_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using S = SourcesCliCommand;
  if (n == "location") return S{S::Location{}};
  if (n == "storage") return S{S::Storage{text(m, "root")}};
  if (n == "estimate") return S{S::Estimate{text(m, "root"), text(m, "request_json"), m.has("refine")}};
  if (n == "recorded") return S{S::Recorded{text(m, "root"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms")}};
  if (n == "coverage")
    return S{S::Coverage{text(m, "root"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms"), text(m, "keys_json")}};
  if (n == "waveforms")
    return S{S::Waveforms{text(m, "root"), text(m, "cache_directory"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms"),
                          text(m, "keys_json")}};
  if (n == "preview") return S{S::Preview{text(m, "root"), u64(m, "at_unix_ms"), text(m, "source_json")}};
  if (n == "snapshot")
    return S{S::Snapshot{text(m, "root"), text(m, "destination_parent"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms"),
                         text(m, "keys_json")}};
  if (n == "suggestions") return S{S::Suggestions{text(m, "root"), u64(m, "from_unix_ms"), u64(m, "to_unix_ms")}};
  if (n == "discover") return S{S::Discover{}};
  if (n == "inspect") return S{S::Inspect{text(m, "selection")}};
  if (n == "list") return S{S::List{text(m, "path")}};
  return S{S::Save{text(m, "path"), u64(m, "expected_revision"), text(m, "sources_json")}};
}

DraftCliCommand draft_action(const Matches& f) {
  const Matches& m = *f.sub;
  const std::string_view n = m.command->name;
  using D = DraftCliCommand;
  if (n == "status") return D{D::Status{}};
  if (n == "enable") return D{D::Enable{}};
  if (n == "disable") return D{D::Disable{}};
  if (n == "list") return D{D::List{u64(m, "from_unix_ms"), u64(m, "to_unix_ms")}};
  if (n == "retry") return D{D::Retry{i64(m, "id")}};
  if (n == "audio") return D{D::Audio{i64(m, "id")}};
  return D{D::Watch{static_cast<uint32_t>(u64(m, "parent_pid"))}};
}

RecorderCommand recorder_action(const Matches& f) {
  const std::string_view n = sub_name(f);
  using R = RecorderCommand;
  if (n == "apply-sources") return R{R::ApplySources{}};
  if (n == "run") return R{R::Run{}};
  if (n == "request-permission") return R{R::RequestPermission{}};
  if (n == "status") return R{R::Status{f.sub->has("json")}};
  if (n == "pause") return R{R::Pause{}};
  if (n == "resume") return R{R::Resume{}};
  if (n == "rotate") return R{R::Rotate{}};
  return R{R::Shutdown{}};
}

RecordingCommand recording_action(const Matches& f) {
  const Matches& m = *f.sub;
  using R = RecordingCommand;
  if (m.command->name == "coverage")
    return R{R::Coverage{u64(m, "from_unix_ms"), u64(m, "to_unix_ms"), source_choice(text(m, "source")),
                         m.has("finalize_open_chunks"), m.has("json")}};
  return R{R::Suggestions{u64(m, "from_unix_ms"), u64(m, "to_unix_ms"), m.has("json")}};
}

}  // namespace vd::cli::detail
