#include "adapters/run_store/run_metadata.hpp"

#include <cerrno>

#include "adapters/run_store/store_error.hpp"
#include "application/ports/performance.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using ports::CaptureStoreError;
using Kind = ports::CaptureStoreError::Kind;

namespace {

// The atomic writer names its own failures; only a failure to create the file is an open error.
bool is_create_failure(const FileError& e) { return e.text.rfind("create:", 0) == 0; }

}  // namespace

Result<void, FileError> write_json_atomic(const fs::path& path, const json::Value& value) {
  std::string text = value.to_pretty();
  text.push_back('\n');
  return platform::effects().replace_file(path, text);
}

Result<void, CaptureStoreError> persist_metadata_preserving_history(const fs::path& metadata_path,
                                                                    json::Value value, json::Value* written) {
  auto existing = read_file(metadata_path);
  if (existing) {
    auto parsed = json::parse(*existing);
    if (!parsed) return fail(store_error(Kind::MetadataSerialize, parsed.error().message));
    json::Object* target = value.as_object();
    const json::Object* old = parsed->as_object();
    if (target != nullptr && old != nullptr) {
      for (const char* key : kRunHistoryKeys) {
        if (auto it = old->find(key); it != old->end()) (*target)[key] = it->second;
      }
    }
  } else if (existing.error().code != ENOENT) {
    return fail(store_error(Kind::MetadataWrite, existing.error().text));
  }
  if (auto w = write_json_atomic(metadata_path, value); !w) {
    return fail(store_error(Kind::MetadataWrite, w.error().text));
  }
  if (written != nullptr) *written = std::move(value);
  return {};
}

Result<FileSystemMergedTranscriptStore, CaptureStoreError> FileSystemMergedTranscriptStore::create(
    const fs::path& run_dir) {
  if (auto made = ensure_private_dir(run_dir); !made) {
    return fail(store_error(Kind::StorageDirectories, made.error().text));
  }
  FileSystemMergedTranscriptStore store(run_dir);
  // An empty final transcript until the final write replaces it.
  if (auto w = platform::effects().replace_file(store.transcript_path_, ""); !w) {
    return fail(store_error(Kind::MergedLogOpen, w.error().text));
  }
  return store;
}

Result<void, CaptureStoreError> FileSystemMergedTranscriptStore::save_metadata(json::Value value) {
  json::Value written;
  VD_TRY(persist_metadata_preserving_history(metadata_path_, std::move(value), &written));
  saved_metadata_ = std::move(written);
  return {};
}

Result<void, CaptureStoreError> FileSystemMergedTranscriptStore::persist_segments(
    const std::vector<domain::SourcedTranscriptSegment>& segments) {
  std::string text;
  for (const auto& segment : segments) {
    json::append_compact(text, segment);
    text.push_back('\n');
  }
  // Written whole beside the target and renamed over it; a failure removes the temporary file.
  if (auto w = platform::effects().replace_file(transcript_path_, text); !w) {
    return fail(store_error(is_create_failure(w.error()) ? Kind::MergedLogOpen : Kind::MergedLogAppend,
                            w.error().text));
  }
  saved_segments_ = segments;
  return {};
}

Result<void, CaptureStoreError> FileSystemMergedTranscriptStore::persist_final_segments(
    const std::vector<domain::SourcedTranscriptSegment>& segments) {
  return performance::measure(performance::Stage::save_transcript, [&] { return persist_segments(segments); });
}

Result<void, CaptureStoreError> FileSystemMergedTranscriptStore::persist_metadata(
    const ports::MixedCaptureSessionMetadata& metadata) {
  return save_metadata(json::to_value(metadata));
}

Result<void, CaptureStoreError> FileSystemMergedTranscriptStore::persist_mixed_session_metadata(
    const ports::MixedCaptureSessionMetadata& metadata) {
  return performance::measure(performance::Stage::result_save, [&] { return persist_metadata(metadata); });
}

Result<void, CaptureStoreError> FileSystemMergedTranscriptStore::persist_single_session_metadata(
    std::optional<std::string> title, std::optional<std::string> summary,
    std::vector<ports::TranscriptOutlineEntry> outline, ports::TranscriptTitleGenerationMetadata title_generation,
    ports::TranscriptionOrigin origin, ports::CaptureSessionMetadata session) {
  return performance::measure(performance::Stage::result_save, [&]() -> Result<void, CaptureStoreError> {
    ports::SingleCaptureSessionMetadata record;
    record.title = std::move(title);
    record.summary = std::move(summary);
    record.outline = std::move(outline);
    record.title_generation = std::move(title_generation);
    record.origin = std::move(origin);
    record.mode = "single";
    record.session = std::move(session);
    return save_metadata(json::to_value(record));
  });
}

// ---------------------------------------------------------------------------------------
// Reading forms

const json::RecordDesc& json_describe(json::Tag<StoredMixedSourceSettings>) {
  using S = StoredMixedSourceSettings;
  static const auto d = json::record<S>(
      "StoredMixedSourceSettings", json::Unknown::IgnoreDistinct,
      {
          json::field<&S::source>("source"),
          json::field<&S::recording_duration_ms>("recording_duration_ms"),
          json::field<&S::transcription_model>("transcription_model"),
          json::field<&S::transcription_language>("transcription_language"),
          json::field<&S::transcription_keywords>("transcription_keywords", {.defaulted = true}),
          json::field<&S::fixed_speaker>("fixed_speaker"),
          json::field<&S::known_speakers>("known_speakers"),
          json::field<&S::speaker_identification>("speaker_identification"),
          json::field<&S::diarization_max_speakers>("diarization_max_speakers"),
          json::field<&S::speaker_output_filter>("speaker_output_filter", {.defaulted = true}),
          json::field<&S::initial_speaker_output_filter>("initial_speaker_output_filter"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<StoredMixedSourceOutcome>) {
  using O = StoredMixedSourceOutcome;
  static const auto d = json::record<O>("StoredMixedSourceOutcome", json::Unknown::IgnoreDistinct,
                                        {
                                            json::field<&O::source>("source"),
                                            json::field<&O::started_at_unix_ms>("started_at_unix_ms"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<StoredRunMetadata>) {
  using M = StoredRunMetadata;
  static const auto d = json::record<M>(
      "StoredRunMetadata", json::Unknown::IgnoreDistinct,
      {
          json::field<&M::origin>("origin"),
          json::field<&M::title_generation>("title_generation"),
          json::field<&M::last_summary_error>("last_summary_error"),
          json::field<&M::title>("title"),
          json::field<&M::display_title>("display_title"),
          json::field<&M::calendar_event>("calendar_event"),
          json::field<&M::summary>("summary"),
          json::field<&M::outline>("outline", {.defaulted = true}),
          json::field<&M::mode>("mode"),
          json::field<&M::started_at_unix_ms>("started_at_unix_ms"),
          json::field<&M::recording_duration_ms>("recording_duration_ms"),
          json::field<&M::transcription_model>("transcription_model"),
          json::field<&M::transcription_language>("transcription_language"),
          json::field<&M::transcription_keywords>("transcription_keywords", {.defaulted = true}),
          json::field<&M::fixed_speaker>("fixed_speaker"),
          json::field<&M::known_speakers>("known_speakers"),
          json::field<&M::speaker_identification>("speaker_identification"),
          json::field<&M::diarization_max_speakers>("diarization_max_speakers"),
          json::field<&M::speaker_output_filter>("speaker_output_filter", {.defaulted = true}),
          json::field<&M::initial_speaker_output_filter>("initial_speaker_output_filter"),
          json::field<&M::source_settings>("source_settings"),
          json::field<&M::source_outcomes>("source_outcomes"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<StoredSourceMetadata>) {
  using S = StoredSourceMetadata;
  static const auto d = json::record<S>("StoredSourceMetadata", json::Unknown::IgnoreDistinct,
                                        {
                                            json::field<&S::started_at_unix_ms>("started_at_unix_ms"),
                                            json::field<&S::recording_duration_ms>("recording_duration_ms"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<StoredFinalSegment>) {
  using S = StoredFinalSegment;
  static const auto d = json::record<S>("StoredFinalSegment", json::Unknown::IgnoreDistinct,
                                        {
                                            json::field<&S::speaker_id>("speaker_id", {.aliases = {"speaker"}, .defaulted = true}),
                                            json::field<&S::start_ms>("start_ms"),
                                            json::field<&S::end_ms>("end_ms"),
                                            json::field<&S::text>("text"),
                                        });
  return d;
}

}  // namespace vd::adapters
