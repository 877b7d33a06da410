#include "domain/recording_sources.hpp"

#include <unordered_set>

#include "common/text.hpp"

namespace vd::domain {

std::string RecordingSourcesError::text() const {
  switch (kind) {
    case Kind::UnsupportedVersion:
      return "unsupported recording sources version: " + std::to_string(version);
    case Kind::InvalidBundleId:
      return "application bundle ID must be nonempty and contain no control characters";
    case Kind::EmptyDisplayName:
      return "source display name must be nonempty";
    case Kind::DuplicateSource:
      return "each recording source may be registered only once";
  }
  return {};
}

Result<void, RecordingSourcesError> RecordingSources::validate() const {
  using Kind = RecordingSourcesError::Kind;
  if (version != kVersion) return fail(RecordingSourcesError{Kind::UnsupportedVersion, version});
  std::unordered_set<RecordingSource> seen;
  for (const RegisteredRecordingSource& entry : sources) {
    if (const std::string* id = entry.source.bundle_id(); id && !is_acceptable_bundle_id(*id))
      return fail(RecordingSourcesError{Kind::InvalidBundleId});
    if (trim_white_space(entry.display_name).empty()) return fail(RecordingSourcesError{Kind::EmptyDisplayName});
    if (!seen.insert(entry.source).second) return fail(RecordingSourcesError{Kind::DuplicateSource});
  }
  return {};
}

const json::RecordDesc& json_describe(json::Tag<RegisteredRecordingSource>) {
  using R = RegisteredRecordingSource;
  static const auto d = json::record<R>("RegisteredRecordingSource", json::Unknown::Reject,
                                        {json::field<&R::source>("source"),
                                         json::field<&R::display_name>("display_name"),
                                         json::field<&R::enabled>("enabled")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RecordingSources>) {
  using R = RecordingSources;
  static const auto d = json::record<R>("RecordingSources", json::Unknown::Reject,
                                        {json::field<&R::version>("version"), json::field<&R::revision>("revision"),
                                         json::field<&R::saved_at_unix_ms>("saved_at_unix_ms"),
                                         json::field<&R::sources>("sources")});
  return d;
}

}  // namespace vd::domain
