#include "application/ports/capture_store.hpp"

#include <algorithm>

namespace vd::ports {

namespace {
const json::FieldOpts kOmitAbsent{.skip = json::Skip::IfAbsent};

// A field of the session settings, read and written through the record M that holds them
// (the record hands its own address to the field). Of the skip rules only IfAbsent is used.
template <class M, auto Ptr>
json::FieldDesc setting(std::string_view name, json::FieldOpts opts = {}) {
  using C = json::Codec<json::member_t<Ptr>>;
  json::FieldDesc f = json::field<Ptr>(name, std::move(opts));
  f.read = [](json::Deserializer& d, void* o) -> json::Status { return C::read(d, static_cast<M*>(o)->*Ptr); };
  f.write = [](json::Writer& w, const void* o) { C::write(w, static_cast<const M*>(o)->*Ptr); };
  if constexpr (requires(const json::member_t<Ptr>& v) { v.has_value(); }) {
    if (f.skip) f.skip = [](const void* o) { return !(static_cast<const M*>(o)->*Ptr).has_value(); };
  }
  return f;
}

// The record's own leading fields followed by the session settings.
template <class M>
std::vector<json::FieldDesc> with_settings(std::vector<json::FieldDesc> fields) {
  using S = CaptureSessionSettings;
  for (json::FieldDesc& f : std::vector<json::FieldDesc>{
           setting<M, &S::recording_duration_ms>("recording_duration_ms"),
           setting<M, &S::capture_duration_ms>("capture_duration_ms"),
           setting<M, &S::capture_overlap_ms>("capture_overlap_ms"),
           setting<M, &S::capture_silence_threshold_dbfs>("capture_silence_threshold_dbfs"),
           setting<M, &S::capture_silence_min_duration_ms>("capture_silence_min_duration_ms"),
           setting<M, &S::capture_tail_silence_min_duration_ms>("capture_tail_silence_min_duration_ms"),
           setting<M, &S::transcription_model>("transcription_model"),
           setting<M, &S::transcription_language>("transcription_language"),
           setting<M, &S::transcription_keywords>("transcription_keywords"),
           setting<M, &S::response_format>("response_format"),
           setting<M, &S::chunking_strategy>("chunking_strategy"),
           setting<M, &S::merge_policy>("merge_policy"),
           setting<M, &S::fixed_speaker>("fixed_speaker"),
           setting<M, &S::known_speakers>("known_speakers"),
           setting<M, &S::speaker_identification>("speaker_identification", kOmitAbsent),
           setting<M, &S::diarization_max_speakers>("diarization_max_speakers"),
           setting<M, &S::speaker_output_filter>("speaker_output_filter"),
           setting<M, &S::initial_speaker_output_filter>("initial_speaker_output_filter"),
       })
    fields.push_back(std::move(f));
  return fields;
}
}  // namespace

TranscriptionOrigin TranscriptionOrigin::recording_range(std::uint64_t start_unix_ms, std::uint64_t end_unix_ms,
                                                         std::vector<std::string> chunk_ids) {
  std::sort(chunk_ids.begin(), chunk_ids.end());
  chunk_ids.erase(std::unique(chunk_ids.begin(), chunk_ids.end()), chunk_ids.end());
  return TranscriptionOrigin{RecordingRange{start_unix_ms, end_unix_ms, std::move(chunk_ids)}};
}

MixedCaptureSourceSettings MixedCaptureSourceSettings::from_session(domain::TranscriptSource source,
                                                                    const CaptureSessionMetadata& m) {
  return MixedCaptureSourceSettings{static_cast<const CaptureSessionSettings&>(m), std::move(source)};
}

const json::RecordDesc& json_describe(json::Tag<CaptureSessionMetadata>) {
  using M = CaptureSessionMetadata;
  static const auto d = json::record<M>(
      "CaptureSessionMetadata", json::Unknown::Ignore,
      with_settings<M>({
          json::field<&M::processing>("processing", kOmitAbsent),
          json::field<&M::started_at_unix_ms>("started_at_unix_ms"),
      }));
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptionOrigin::AudioFile>) {
  using A = TranscriptionOrigin::AudioFile;
  static const auto d = json::record<A>("AudioFile", json::Unknown::Ignore,
                                        {
                                            json::field<&A::path>("path"),
                                            json::field<&A::recorded_at_unix_ms>("recorded_at_unix_ms"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<TranscriptionOrigin::RecordingRange>) {
  using R = TranscriptionOrigin::RecordingRange;
  static const auto d = json::record<R>("RecordingRange", json::Unknown::Ignore,
                                        {
                                            json::field<&R::start_unix_ms>("start_unix_ms"),
                                            json::field<&R::end_unix_ms>("end_unix_ms"),
                                            json::field<&R::recording_chunk_ids>("recording_chunk_ids"),
                                        });
  return d;
}

const json::UnionDesc& json_describe(json::Tag<TranscriptionOrigin>) {
  static const auto d = json::tagged_union<TranscriptionOrigin>(
      "TranscriptionOrigin", "type", {json::fields("audio_file"), json::fields("recording_range")});
  return d;
}

const json::EnumDesc& json_describe(json::Tag<MixedCaptureSourceStatus>) {
  static const auto d = json::enumeration<MixedCaptureSourceStatus>(
      "MixedCaptureSourceStatus", {{MixedCaptureSourceStatus::Succeeded, "succeeded"},
                                   {MixedCaptureSourceStatus::PartialFailure, "partial_failure"},
                                   {MixedCaptureSourceStatus::Failed, "failed"}});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MixedCaptureSourceSettings>) {
  using M = MixedCaptureSourceSettings;
  static const auto d = json::record<M>(
      "MixedCaptureSourceSettings", json::Unknown::Ignore, with_settings<M>({json::field<&M::source>("source")}));
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MixedCaptureSourceOutcome>) {
  using O = MixedCaptureSourceOutcome;
  static const auto d = json::record<O>("MixedCaptureSourceOutcome", json::Unknown::Ignore,
                                        {
                                            json::field<&O::source>("source"),
                                            json::field<&O::started_at_unix_ms>("started_at_unix_ms"),
                                            json::field<&O::status>("status"),
                                            json::field<&O::transcription_failure_count>(
                                                "transcription_failure_count"),
                                            json::field<&O::error_message>("error_message"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MixedCaptureSessionMetadata>) {
  using M = MixedCaptureSessionMetadata;
  static const auto d = json::record<M>("MixedCaptureSessionMetadata", json::Unknown::Ignore,
                                        {
                                            json::field<&M::processing>("processing", kOmitAbsent),
                                            json::field<&M::title>("title"),
                                            json::field<&M::summary>("summary"),
                                            json::field<&M::outline>("outline"),
                                            json::field<&M::title_generation>("title_generation"),
                                            json::field<&M::origin>("origin"),
                                            json::field<&M::mode>("mode"),
                                            json::field<&M::source_settings>("source_settings"),
                                            json::field<&M::source_outcomes>("source_outcomes"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SingleCaptureSessionMetadata>) {
  using M = SingleCaptureSessionMetadata;
  static const auto d = json::record<M>("SingleCaptureSessionMetadata", json::Unknown::Ignore,
                                        {
                                            json::field<&M::title>("title"),
                                            json::field<&M::summary>("summary"),
                                            json::field<&M::outline>("outline"),
                                            json::field<&M::title_generation>("title_generation"),
                                            json::field<&M::origin>("origin"),
                                            json::field<&M::mode>("mode"),
                                            json::flatten<&M::session>("session"),
                                        });
  return d;
}

std::string CaptureStoreError::text() const {
  switch (kind) {
    case Kind::StorageDirectories: return "failed to create storage directories: " + message;
    case Kind::SessionLock: return "failed to lock capture session: " + message;
    case Kind::TimezoneOffset: return "failed to resolve local timezone offset: " + message;
    case Kind::SessionDirectoryName: return "failed to format session directory name: " + message;
    case Kind::AudioWrite: return "failed to write audio file: " + message;
    case Kind::CaptureWrite: return "failed to write capture file: " + message;
    case Kind::CaptureSerialize: return "failed to serialize capture file: " + message;
    case Kind::MetadataWrite: return "failed to write metadata file: " + message;
    case Kind::SummaryRefresh:
      return "canonical data was saved, but summary.md refresh failed: " + message +
             "; retry with transcript export-summary <run_id>";
    case Kind::MetadataSerialize: return "failed to serialize metadata file: " + message;
    case Kind::MergedLogOpen: return "failed to open merged log file: " + message;
    case Kind::MergedLogAppend: return "failed to append merged log file: " + message;
    case Kind::MergedLogSerialize: return "failed to serialize merged log entry: " + message;
    case Kind::MergeAuditOpen: return "failed to open merge audit file: " + message;
    case Kind::MergeAuditAppend: return "failed to append merge audit file: " + message;
    case Kind::MergeAuditSerialize: return "failed to serialize merge audit entry: " + message;
  }
  return message;
}

}  // namespace vd::ports
