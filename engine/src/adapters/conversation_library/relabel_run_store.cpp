#include "adapters/conversation_library/relabel_run_store.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "adapters/conversation_library/capture_names.hpp"
#include "adapters/conversation_library/execution_history.hpp"
#include "adapters/conversation_library/summary.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/run_store/capture_store.hpp"
#include "adapters/storage/coordinated_audio.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using RelabelError = ports::RelabelRunStoreError;
using RelabelKind = RelabelError::Kind;

constexpr std::string_view kNoSource = "source must be specified for capture relabeling";

RelabelError error(RelabelKind kind, std::string message) { return RelabelError::of(kind, std::move(message)); }

// Whether `path` is a directory; a path that cannot be examined counts as missing.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

Result<json::Value, RelabelError> read_metadata_value(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return fail(error(RelabelKind::ReadMetadata, text.error().text));
  auto value = json::parse(*text);
  if (!value) return fail(error(RelabelKind::ParseMetadata, value.error().message));
  if (!value->is_object()) return fail(error(RelabelKind::ParseMetadata, "metadata is not a JSON object"));
  return std::move(value).value();
}


}  // namespace

FileSystemRelabelRunStore::FileSystemRelabelRunStore(fs::path text_root, fs::path audio_root, std::string run_id,
                                                     std::shared_ptr<FileLock> lock)
    : text_root_(std::move(text_root)),
      audio_root_(std::move(audio_root)),
      run_id_(std::move(run_id)),
      run_dir_(text_root_ / "runs" / run_id_),
      audio_run_dir_(audio_root_ / "runs" / run_id_),
      lock_(std::move(lock)),
      final_transcript_path_(run_dir_ / "transcript.jsonl") {}

Result<FileSystemRelabelRunStore, RelabelError> FileSystemRelabelRunStore::open(const fs::path& text_root,
                                                                         const fs::path& audio_root,
                                                                         const std::string& run_id, bool exclusive) {
  auto lock = open_run_lock(text_root, run_id);
  if (!lock) return fail(error(RelabelKind::LockRun, lock.error().text));
  auto locked = exclusive ? lock->lock_exclusive() : lock->lock_shared();
  if (!locked) return fail(error(RelabelKind::LockRun, locked.error().text));
  return FileSystemRelabelRunStore(text_root, audio_root, run_id, std::make_shared<FileLock>(std::move(*lock)));
}

Result<FileSystemRelabelRunStore, RelabelError> FileSystemRelabelRunStore::open_for_relabel(const fs::path& text_root,
                                                                                     const fs::path& audio_root,
                                                                                     const std::string& run_id) {
  return open(text_root, audio_root, run_id, true);
}

FileSystemRelabelRunStore FileSystemRelabelRunStore::with_lock(const fs::path& text_root, const fs::path& audio_root,
                                                               const std::string& run_id,
                                                               std::shared_ptr<FileLock> lock) {
  return FileSystemRelabelRunStore(text_root, audio_root, run_id, std::move(lock));
}

FileSystemRelabelRunStore FileSystemRelabelRunStore::for_source(const domain::TranscriptSource& source) const {
  FileSystemRelabelRunStore view(text_root_, audio_root_, run_id_, lock_);
  CaptureSessionDirs dirs;
  dirs.run_id = run_id_;
  dirs.run_dir = run_dir_;
  dirs.audio_run_dir = audio_run_dir_;
  view.source_ = SessionPaths::for_source(dirs, source);
  return view;
}

Result<std::vector<domain::TranscriptSource>, RelabelError> FileSystemRelabelRunStore::available_sources(
    const fs::path& text_root, const fs::path& audio_root, const std::string& run_id) {
  const FileSystemRelabelRunStore run(text_root, audio_root, run_id, nullptr);
  auto listed = stored_source_keys(run.run_dir_);
  if (!listed) return fail(error(RelabelKind::ReadMetadata, listed.error().text));
  std::vector<domain::TranscriptSource> out;
  for (domain::TranscriptSource& source : *listed) {
    const std::string dir = source.as_storage_dir_name();
    if (is_dir(run.run_dir_ / "sources" / dir / "captures") && is_dir(run.audio_run_dir_ / "sources" / dir / "audios"))
      out.push_back(std::move(source));
  }
  return out;
}

std::optional<std::uint64_t> FileSystemRelabelRunStore::capture_index_from_path(const fs::path& path) {
  return capture_index_with_suffix(path.filename().native(), ".json");
}

Result<StoredSourceMetadata, RelabelError> FileSystemRelabelRunStore::read_source_metadata() const {
  if (!source_) return fail(error(RelabelKind::ReadCapture, std::string(kNoSource)));
  auto text = read_file(source_->metadata_path);
  if (!text) return fail(error(RelabelKind::ReadMetadata, text.error().text));
  auto meta = json::from_text<StoredSourceMetadata>(*text);
  if (!meta) return fail(error(RelabelKind::ParseMetadata, meta.error().message));
  return std::move(meta).value();
}

void FileSystemRelabelRunStore::update_output_filter(json::Object& settings,
                                                     const domain::SpeakerOutputFilter& output_filter) {
  if (!settings.contains("initial_speaker_output_filter")) {
    auto current = settings.find("speaker_output_filter");
    settings["initial_speaker_output_filter"] = current == settings.end() ? json::Value() : current->second;
  }
  settings["speaker_output_filter"] = json::to_value(output_filter);
}

Result<void, RelabelError> FileSystemRelabelRunStore::rewrite_speaker_settings(
    const domain::TranscriptSource& source, const domain::SpeakerOutputFilter& output_filter,
    const std::optional<std::string>& fixed_speaker, const std::vector<std::string>& known_speakers,
    std::optional<std::uint64_t> diarization_max_speakers,
    const std::optional<domain::SpeakerCandidates>& identification) const {
  const fs::path path = run_dir_ / "metadata.json";
  auto metadata = read_metadata_value(path);
  if (!metadata) return fail(std::move(metadata).error());

  const std::string key = source.key();
  json::Value* settings = &*metadata;
  const json::Value* mode = metadata->find("mode");
  if (mode && mode->as_string() && *mode->as_string() == "mixed") {
    settings = nullptr;
    auto& object = *metadata->as_object();
    auto list = object.find("source_settings");
    if (list != object.end() && list->second.as_array()) {
      for (json::Value& entry : *list->second.as_array()) {
        const json::Value* s = entry.find("source");
        if (s && s->as_string() && *s->as_string() == key) {
          settings = &entry;
          break;
        }
      }
    }
    if (!settings) return fail(error(RelabelKind::MissingSourceSettings, key));
  }
  json::Object* object = settings->as_object();
  if (!object) return fail(error(RelabelKind::ParseMetadata, "source settings are not a JSON object"));

  const json::Value before = execution_history::speaker_settings(*settings);
  update_output_filter(*object, output_filter);
  (*object)["fixed_speaker"] = fixed_speaker ? json::Value(*fixed_speaker) : json::Value();
  (*object)["known_speakers"] = json::Array(known_speakers.begin(), known_speakers.end());
  (*object)["speaker_identification"] = identification ? json::to_value(*identification) : json::Value();
  (*object)["diarization_max_speakers"] =
      diarization_max_speakers ? json::Value(*diarization_max_speakers) : json::Value();
  const json::Value after = execution_history::speaker_settings(*settings);

  VD_TRY(execution_history::record_correction(*metadata, source, before, after, platform::effects().wall_ms()));
  if (auto w = write_json_atomic(path, *metadata); !w) return fail(error(RelabelKind::WriteMetadata, w.error().text));
  return {};
}

Result<std::vector<ports::StoredRelabelCapture>, RelabelError> FileSystemRelabelRunStore::read_captures() {
  if (!source_) return fail(error(RelabelKind::ReadCapture, std::string(kNoSource)));
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(source_->captures_dir, ec);
  if (ec) return fail(error(RelabelKind::ReadCapture, FileError::from_errno("read directory", source_->captures_dir, ec.value()).text));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  if (ec) return fail(error(RelabelKind::ReadCapture, FileError::from_errno("read directory", source_->captures_dir, ec.value()).text));
  std::sort(entries.begin(), entries.end());

  std::vector<ports::StoredRelabelCapture> out;
  for (const fs::path& path : entries) {
    const auto index = capture_index_from_path(path);
    if (!index) continue;
    auto text = read_file(path);
    if (!text) return fail(error(RelabelKind::ReadCapture, text.error().text));
    if (!is_valid_utf8(*text)) return fail(error(RelabelKind::ReadCapture, "stream did not contain valid UTF-8"));
    auto record = json::from_text<StoredCaptureOwned>(*text);
    if (!record) return fail(error(RelabelKind::ParseCapture, record.error().message));
    auto audio_path = source_->existing_audio_path(*index);
    if (!audio_path) return fail(error(RelabelKind::ReadAudio, audio_path.error().text));
    auto wav = coordinated_audio::read(*audio_path);
    if (!wav) return fail(error(RelabelKind::ReadAudio, wav.error().text));

    ports::StoredRelabelCapture capture;
    capture.audio = ports::RecordedAudio{std::move(*wav), ports::kWavMediaType};
    capture.transcript.text = std::move(record->text);
    capture.transcript.segments = std::move(record->segments);
    capture.capture_index = *index;
    capture.capture_start_ms = record->capture_start_ms;
    out.push_back(std::move(capture));
  }
  return out;
}

Result<void, RelabelError> FileSystemRelabelRunStore::rewrite_captures(const std::vector<ports::StoredRelabelCapture>& captures) {
  if (!source_) return fail(error(RelabelKind::ReadCapture, std::string(kNoSource)));
  for (const ports::StoredRelabelCapture& capture : captures) {
    const std::uint64_t n = capture.capture_index;
    // The audio the capture's record names, when that record names this capture's own audio.
    auto audio = source_->existing_audio_path(n);
    StoredCapture record;
    record.source_audio.relative_path = to_valid_utf8(
        (audio ? source_->audio_relative_dir / audio->filename() : source_->audio_relative_path(n)).generic_string());
    record.source_audio.audio_id = record.source_audio.relative_path;
    std::replace(record.source_audio.audio_id.begin(), record.source_audio.audio_id.end(), '/', ':');
    const std::string& rel = record.source_audio.relative_path;
    record.source_audio.content_type =
        rel.size() >= 5 && rel.compare(rel.size() - 5, 5, ".opus") == 0 ? "audio/ogg" : "audio/wav";
    record.speaker_features = capture.transcript.speaker_features;
    record.capture_start_ms = capture.capture_start_ms;
    record.voice_candidates = capture.transcript.voice_candidates;
    record.text = capture.transcript.text;
    record.segments = capture.transcript.segments;
    std::string text = json::to_pretty(record);
    text.push_back('\n');
    if (auto w = platform::effects().replace_file(source_->capture_path(n), text); !w)
      return fail(error(RelabelKind::WriteCapture, w.error().text));
  }
  return {};
}

Result<void, RelabelError> FileSystemRelabelRunStore::rewrite_merged_segments(
    const std::vector<domain::MergedTranscriptSegment>& segments) {
  if (!source_) return fail(error(RelabelKind::ReadCapture, std::string(kNoSource)));
  if (auto w = platform::effects().replace_file(source_->transcript_path, json::to_compact_lines(segments)); !w)
    return fail(error(RelabelKind::WriteMerged, w.error().text));
  return {};
}

Result<void, RelabelError> FileSystemRelabelRunStore::rewrite_final_segments(
    const std::vector<domain::SourcedTranscriptSegment>& segments) {
  if (source_) return fail(error(RelabelKind::OpenMerged, "final output store must be opened at run root"));
  // Written beside the target, synced and renamed over it; a failure leaves the old file.
  if (auto w = platform::effects().replace_file(final_transcript_path_, json::to_compact_lines(segments)); !w)
    return fail(error(RelabelKind::WriteMerged, w.error().text));
  return {};
}

Result<std::uint64_t, RelabelError> FileSystemRelabelRunStore::read_run_started_at_unix_ms() {
  auto text = read_file(run_dir_ / "metadata.json");
  if (!text) return fail(error(RelabelKind::ReadMetadata, text.error().text));
  auto meta = json::from_text<StoredRunMetadata>(*text);
  if (!meta) return fail(error(RelabelKind::ParseMetadata, meta.error().message));
  if (meta->origin && meta->origin->is_object()) {
    if (const json::Value* start = meta->origin->find("start_unix_ms"); start && start->as_u64())
      return *start->as_u64();
  }
  if (meta->started_at_unix_ms) return *meta->started_at_unix_ms;
  if (meta->source_outcomes && !meta->source_outcomes->empty()) {
    std::uint64_t first = meta->source_outcomes->front().started_at_unix_ms;
    for (const auto& o : *meta->source_outcomes) first = std::min(first, o.started_at_unix_ms);
    return first;
  }
  const auto library = FileSystemTranscriptionListStore::new_with_audio_root(text_root_, audio_root_);
  auto timing = library.read_source_timing(run_dir_);
  if (!timing) return fail(error(RelabelKind::ReadMetadata, timing.error().text()));
  if (!*timing) return fail(error(RelabelKind::ParseMetadata, "missing recording start for outline"));
  return (*timing)->first;
}

Result<std::vector<ports::StoredSourceMergedSegments>, RelabelError> FileSystemRelabelRunStore::read_source_merged_segments() {
  auto listed = stored_source_keys(run_dir_);
  if (!listed) return fail(error(RelabelKind::ReadMetadata, listed.error().text));
  std::vector<ports::StoredSourceMergedSegments> out;
  for (const domain::TranscriptSource& source : *listed) {
    const FileSystemRelabelRunStore view = for_source(source);
    const SessionPaths& paths = *view.source_;
    std::error_code ec;
    const bool has_metadata = fs::exists(paths.metadata_path, ec) && !ec;
    if (!has_metadata) {
      std::error_code tec;
      const auto status = fs::status(paths.transcript_path, tec);
      if (tec) {
        if (tec == std::errc::no_such_file_or_directory) continue;
        return fail(error(RelabelKind::OpenMerged, FileError::from_errno("stat", paths.transcript_path, tec.value()).text));
      }
      if (!fs::exists(status)) continue;
      const auto size = fs::file_size(paths.transcript_path, tec);
      if (tec) return fail(error(RelabelKind::OpenMerged, FileError::from_errno("stat", paths.transcript_path, tec.value()).text));
      if (size == 0) continue;
      return fail(error(RelabelKind::ReadMetadata,
                        paths.metadata_path.string() + " is missing for non-empty source merged file"));
    }
    auto meta = view.read_source_metadata();
    if (!meta) return fail(std::move(meta).error());

    ports::StoredSourceMergedSegments entry;
    entry.source = source;
    entry.started_at_unix_ms = meta->started_at_unix_ms;
    auto text = read_file(paths.transcript_path);
    if (!text && text.error().code != ENOENT) return fail(error(RelabelKind::OpenMerged, text.error().text));
    if (text) {
      for (const std::string_view line : content_lines(*text)) {
        auto segment = json::from_text<domain::TranscriptSegment>(line);
        if (!segment) return fail(error(RelabelKind::SerializeMerged, segment.error().message));
        entry.segments.push_back(std::move(*segment));
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Result<void, RelabelError> FileSystemRelabelRunStore::rewrite_final_metadata_title(
    const std::optional<std::string>& title, const std::optional<std::string>& summary,
    const std::vector<ports::TranscriptOutlineEntry>& outline, const ports::TranscriptTitleGenerationMetadata& generation) {
  const fs::path path = run_dir_ / "metadata.json";
  auto metadata = read_metadata_value(path);
  if (!metadata) return fail(std::move(metadata).error());
  auto started = read_run_started_at_unix_ms();
  if (!started) return fail(std::move(started).error());

  json::Object& object = *metadata->as_object();
  object["title"] = title ? json::Value(*title) : json::Value();
  object["summary"] = summary ? json::Value(*summary) : json::Value();
  object["started_at_unix_ms"] = json::Value(*started);
  object["outline"] = json::to_value(outline);
  object["last_summary_error"] = json::Value();
  object["title_generation"] = json::to_value(generation);
  if (auto w = write_json_atomic(path, *metadata); !w) return fail(error(RelabelKind::WriteMetadata, w.error().text));

  if (auto refreshed = summary::refresh_summary(run_dir_); !refreshed)
    return fail(error(RelabelKind::WriteSummary, refreshed.error().text()));
  return {};
}

}  // namespace vd::adapters
