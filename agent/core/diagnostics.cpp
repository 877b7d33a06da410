#include "agent/core/diagnostics.hpp"

#include <set>

#include "common/files.hpp"

namespace agent {

std::optional<std::uint64_t> diagnosticConsent(const std::filesystem::path& configPath) {
  if (!configPath.string().ends_with("settings.json")) return std::nullopt;
  auto bytes = vd::read_file(configPath);
  if (!bytes.ok()) return std::nullopt;
  auto parsed = vd::json::parse(*bytes);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const auto* enabled = parsed->find("diagnostics_enabled");
  if (enabled == nullptr || enabled->as_bool() == nullptr || !*enabled->as_bool()) return std::nullopt;
  const auto* generation = parsed->find("diagnostics_generation");
  if (generation == nullptr) return 0;
  if (const auto* u = generation->as_u64()) return *u;
  if (const auto* i = generation->as_i64()) return static_cast<std::uint64_t>(*i);
  if (const auto* f = generation->as_f64()) return *f <= 0 ? 0 : static_cast<std::uint64_t>(*f);
  return 0;
}

bool RecordingDiagnosticTracker::observe(std::string_view state, const vd::json::Array& sources, TimeStamp now,
                                         std::optional<std::uint64_t> consent) {
  if (!consent || !generation || *consent != *generation ||
      (previousPoll && (now - *previousPoll > kObservationGapSeconds || now < *previousPoll)))
    progress.clear();
  generation = consent;
  previousPoll = now;
  if (!consent || (state != "active" && state != "degraded")) {
    progress.clear();
    return false;
  }
  bool stalled = false;
  std::set<std::string> seen;
  for (const auto& source : sources) {
    const auto* st = source.find("state");
    const auto* kind = st ? st->find("kind") : nullptr;
    if (kind == nullptr || kind->as_string() == nullptr || *kind->as_string() != "active") continue;
    const auto* sourceObject = source.find("source");
    const auto* bundle = sourceObject ? sourceObject->find("bundle_id") : nullptr;
    const std::string key = bundle && bundle->as_string() ? *bundle->as_string() : "microphone";
    seen.insert(key);
    double latest = 0;
    if (const auto* v = source.find("latest_finalized_unix_ms")) {
      if (const auto* u = v->as_u64()) latest = static_cast<double>(*u);
      else if (const auto* i = v->as_i64()) latest = static_cast<double>(*i);
      else if (const auto* f = v->as_f64()) latest = *f;
    }
    auto it = progress.find(key);
    if (it != progress.end() && it->second.latest == latest) {
      if (!it->second.reported && now - it->second.changed > kStallSeconds) {
        it->second.reported = true;
        stalled = true;
      }
    } else {
      progress[key] = Progress{latest, now, false};
    }
  }
  for (auto it = progress.begin(); it != progress.end();) {
    if (seen.contains(it->first)) ++it;
    else it = progress.erase(it);
  }
  return stalled;
}

}  // namespace agent
