#include "build_info/build_info.hpp"

#include <cstdlib>

#include "build_info/embedded.hpp"

namespace vd::build_info {

const json::RecordDesc& json_describe(json::Tag<Verification>) {
  static const auto d = json::record<Verification>("Verification", json::Unknown::Reject, {
      json::field<&Verification::issue>("issue", {.skip = json::Skip::IfAbsent}),
      json::field<&Verification::build>("build"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Identity>) {
  static const auto d = json::record<Identity>("Identity", json::Unknown::Reject, {
      json::field<&Identity::schema_version>("schemaVersion"),
      json::field<&Identity::candidate_id>("candidateId"),
      json::field<&Identity::inputs_sha256>("inputsSha256"),
      json::field<&Identity::kind>("kind"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<BuildInfo>) {
  static const auto d = json::record<BuildInfo>("BuildInfo", json::Unknown::Reject, {
      json::field<&BuildInfo::version>("version"),
      json::field<&BuildInfo::build>("build"),
      json::field<&BuildInfo::revision>("revision"),
      json::field<&BuildInfo::verification>("verification", {.skip = json::Skip::IfAbsent}),
      json::field<&BuildInfo::identity>("identity", {.skip = json::Skip::IfAbsent}),
  });
  return d;
}

std::string BuildInfo::display_version() const {
  if (!verification) return version;
  std::string out = version;
  out += '.';
  out += verification->issue ? std::to_string(*verification->issue) : std::string("dev");
  out += '-';
  out += std::to_string(verification->build);
  return out;
}

const char* embedded_json() { return embedded::kBuildInfoJson; }

BuildInfo current() {
  auto r = json::from_text<BuildInfo>(embedded::kBuildInfoJson);
  // The configure step validates every embedded value, so this cannot fail in a built program.
  if (!r) std::abort();
  return std::move(r).value();
}

}  // namespace vd::build_info
