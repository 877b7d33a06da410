#include "backend/setup/state_records.hpp"

namespace desktop::backend {

namespace json = vd::json;

bool valid_terms_version(std::string_view version) {
  if (version.empty() || version.size() > 80) return false;
  for (char c : version) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool initial_setup_applies(const InitialDiagnostics& record, const std::filesystem::path& profile) {
  // Compared as paths: "." parts and a trailing separator make no difference.
  const auto normal = [](const std::filesystem::path& p) { return (p / "").lexically_normal(); };
  return record.initial_setup && normal(record.profile) == normal(profile);
}

const json::RecordDesc& json_describe(json::Tag<InitialDiagnostics>) {
  static const auto d = json::record<InitialDiagnostics>(
      "InitialDiagnostics", json::Unknown::Ignore,
      {
          json::field<&InitialDiagnostics::profile>("profile"),
          json::field<&InitialDiagnostics::eligible>("eligible"),
          json::field<&InitialDiagnostics::initial_setup>("initial_setup", {.defaulted = true}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Acceptance>) {
  static const auto d = json::record<Acceptance>("Acceptance", json::Unknown::Ignore,
                                                 {
                                                     json::field<&Acceptance::version>("version"),
                                                     json::field<&Acceptance::accepted_at>("acceptedAt"),
                                                 });
  return d;
}

}  // namespace desktop::backend
