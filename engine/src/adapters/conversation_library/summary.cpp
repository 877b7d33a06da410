#include "adapters/conversation_library/summary.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "domain/speech.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::summary {
namespace {

namespace fs = std::filesystem;
using Kind = Error::Kind;
using ports::TranscriptionListStoreError;

Error error(Kind kind, std::string cause) { return Error{kind, std::move(cause), {}}; }
Error read_run(std::string cause) { return Error::from_list(TranscriptionListStoreError::read_run(std::move(cause))); }

// <root> of <root>/runs/<run id>, when the path has one.
std::optional<fs::path> storage_root_of(const fs::path& run_dir) {
  const fs::path runs = run_dir.parent_path();
  if (runs.empty() || runs == run_dir) return std::nullopt;
  const fs::path root = runs.parent_path();
  if (root.empty() || root == runs) return std::nullopt;
  return root;
}

// Each identified speaker once, in order of first appearance, and whether some utterance has
// no identified speaker.
class SpeakerCollector {
 public:
  explicit SpeakerCollector(const SpeakerNames& names) : names_(names) {}
  void add(const std::string& id) {
    if (is_unidentified_speaker(id)) {
      out_.has_unidentified = true;
    } else if (seen_.insert(id).second) {
      out_.speakers.emplace_back(id, names_.display_name(id));
    }
  }
  SummarySpeakers take() { return std::move(out_); }

 private:
  const SpeakerNames& names_;
  std::set<std::string, std::less<>> seen_;
  SummarySpeakers out_;
};

bool is_english(const json::Value& metadata) {
  const json::Value* generation = metadata.find("title_generation");
  const json::Value* language = generation ? generation->find("language") : nullptr;
  const std::string* text = language ? language->as_string() : nullptr;
  return text != nullptr && *text == "en";
}

}  // namespace

Result<SummarySpeakers, Error> read_summary_speakers(const fs::path& run_dir) {
  const auto root = storage_root_of(run_dir);
  if (!root) return fail(error(Kind::WriteMarkdown, "run has no storage root"));
  auto names = FileSystemTranscriptionListStore::new_with_audio_root(*root, *root).speaker_names();
  if (!names) return fail(Error::from_list(std::move(names).error()));

  SpeakerCollector out(*names);
  std::optional<std::string> invalid;
  auto read = for_each_content_line(run_dir / "transcript.jsonl", [&](std::string_view line) {
    auto segment = json::from_text<domain::TranscriptSegment>(line);
    if (!segment) {
      invalid = std::move(segment).error().message;
      return false;
    }
    out.add(segment->speaker_id);
    return true;
  });
  if (!read) return fail(read_run(read.error().text));
  if (invalid) return fail(Error::from_list(TranscriptionListStoreError::parse_run(std::move(*invalid))));
  return out.take();
}

namespace {

// The run's id, with the run's summary lock held: refreshes of one run, from any process, follow
// one another.
struct LockedRun {
  std::string run_id;
  FileLock lock;
};

Result<LockedRun, Error> lock_run_summary(const fs::path& run_dir) {
  std::string run_id = run_dir.filename().native();
  if (run_id.empty() || !is_valid_utf8(run_id)) {
    return fail(error(Kind::WriteMarkdown, "run directory has no UTF-8 name"));
  }
  auto lock = runtime_locks::open(run_dir, RuntimeLockKind::Summary, "summary");
  if (!lock) return fail(error(Kind::ExportLock, lock.error().text));
  if (auto locked = lock->lock_exclusive(); !locked) return fail(error(Kind::ExportLock, locked.error().text));
  return LockedRun{std::move(run_id), std::move(lock).value()};
}

}  // namespace

Result<void, Error> refresh_summary(const fs::path& run_dir) {
  auto held = lock_run_summary(run_dir);
  if (!held) return fail(std::move(held).error());
  const std::string& run_id = held->run_id;

  auto metadata_text = read_file(run_dir / "metadata.json");
  if (!metadata_text) return fail(read_run(metadata_text.error().text));

  const auto root = storage_root_of(run_dir);
  if (!root) return fail(error(Kind::WriteMarkdown, "run has no storage root"));
  auto entry = FileSystemTranscriptionListStore::new_with_audio_root(*root, *root).read_entry(run_dir, run_id,
                                                                                              SpeakerNames{});
  if (!entry) return fail(Error::from_list(std::move(entry).error()));
  if (!*entry || (*entry)->entry.status != ports::TranscriptionRunStatus::Completed) {
    return fail(error(Kind::NotCompleted, run_id));
  }

  auto metadata = json::parse(*metadata_text);
  if (!metadata) return fail(error(Kind::WriteMarkdown, metadata.error().message));

  auto speakers = read_summary_speakers(run_dir);
  if (!speakers) return fail(std::move(speakers).error());
  const std::string page = render_summary(**entry, *speakers, is_english(*metadata));

  if (auto w = platform::effects().replace_file(run_dir / "summary.md", page); !w) {
    return fail(error(Kind::WriteMarkdown, w.error().text));
  }
  return {};
}

Result<void, Error> refresh_saved_summary(const fs::path& run_dir) {
  VD_TRY(refresh_summary(run_dir));
  const fs::path path = run_dir / "metadata.json";
  auto text = read_file(path);
  if (!text) return fail(error(Kind::WriteMarkdown, text.error().text));
  auto value = json::parse(*text);
  if (!value) return fail(error(Kind::WriteMarkdown, value.error().message));
  json::Object* object = value->as_object();
  if (object == nullptr) return {};
  auto pending = object->find("summary_export_pending");
  if (pending == object->end() || pending->second != json::Value(true)) return {};
  pending->second = false;
  if (auto w = write_json_atomic(path, *value); !w) return fail(error(Kind::WriteMarkdown, w.error().text));
  return {};
}

Result<void, Error> refresh_summary_if_ready(const fs::path& run_dir) {
  const fs::path path = run_dir / "metadata.json";
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) return fail(read_run(FileError::from_errno("stat", path, ec.value()).text));
  if (!exists) return {};
  auto refreshed = refresh_summary(run_dir);
  if (!refreshed && refreshed.error().kind != Kind::NotCompleted) return refreshed;
  return {};
}

namespace {

// refresh_summary over the saved transcript and metadata instead of the run's files.
Result<void, Error> write_saved_summary(const fs::path& run_dir,
                                        const std::vector<domain::SourcedTranscriptSegment>& segments,
                                        const json::Value& metadata) {
  auto held = lock_run_summary(run_dir);
  if (!held) return fail(std::move(held).error());
  const std::string& run_id = held->run_id;

  const auto root = storage_root_of(run_dir);
  if (!root) return fail(error(Kind::WriteMarkdown, "run has no storage root"));
  auto stored = json::from_value<StoredRunMetadata>(metadata);
  if (!stored) return fail(Error::from_list(TranscriptionListStoreError::parse_run(stored.error().message)));
  if (segments.empty()) return fail(error(Kind::NotCompleted, run_id));

  // The library entry of the completed run, as the list store reads it.
  const RunMetadataTitle m = derive_metadata_title(*stored);
  ports::TranscriptionRunMetadata run;
  auto& e = run.entry;
  e.run_id = run_id;
  e.title = m.display_title ? *m.display_title : domain::untitled_transcript_title(m.language);
  e.generated_title = m.title;
  e.calendar_event = m.calendar_event;
  e.summary_error = m.summary_error;
  e.status = ports::TranscriptionRunStatus::Completed;
  run.outline = m.outline;
  run.summary = m.summary;
  std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t latest = 0;
  for (const auto& segment : segments) {
    earliest = std::min(earliest, segment.start_ms);
    latest = std::max(latest, segment.end_ms);
  }
  e.started_at_unix_ms = m.started_at_unix_ms ? m.started_at_unix_ms
                                               : FileSystemTranscriptionListStore::final_transcript_started_at(
                                                     earliest, run_id);
  e.duration_ms = m.duration_ms ? m.duration_ms : latest > earliest ? latest - earliest : 0;

  auto names = FileSystemTranscriptionListStore::new_with_audio_root(*root, *root).speaker_names();
  if (!names) return fail(Error::from_list(std::move(names).error()));
  SpeakerCollector speakers(*names);
  for (const auto& segment : segments) speakers.add(segment.speaker_id);
  const std::string page = render_summary(run, speakers.take(), is_english(metadata));

  if (auto w = platform::effects().replace_file(run_dir / "summary.md", page); !w) {
    return fail(error(Kind::WriteMarkdown, w.error().text));
  }
  return {};
}

}  // namespace

Result<void, ports::CaptureStoreError> refresh_saved_run(const FileSystemMergedTranscriptStore& store) {
  if (!store.saved_segments() || !store.saved_metadata()) return {};
  auto written = write_saved_summary(store.run_dir(), *store.saved_segments(), *store.saved_metadata());
  if (!written && written.error().kind != Kind::NotCompleted) {
    return fail(ports::CaptureStoreError{ports::CaptureStoreError::Kind::SummaryRefresh, written.error().text()});
  }
  return {};
}

}  // namespace vd::adapters::summary
