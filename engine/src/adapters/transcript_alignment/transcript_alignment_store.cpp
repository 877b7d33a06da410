#include "adapters/transcript_alignment/transcript_alignment_store.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "domain/local_draft.hpp"
#include "domain/merge_records.hpp"
#include "domain/transcript_alignment.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::AlignmentError;
using Store = FileSystemTranscriptAlignmentStore;

// Only finished drafts of the on-device recogniser carry usable timings.
constexpr std::string_view kDraftModel = "apple-speech-transcriber";
// Segment times below this are offsets from the run start, not wall-clock instants.
constexpr std::uint64_t kWallClockFloorMs = 1'000'000'000'000ULL;

AlignmentError error(std::string message) { return AlignmentError{std::move(message)}; }

Result<std::vector<domain::SourcedTranscriptSegment>, AlignmentError> read_transcript(const fs::path& run_dir) {
  std::vector<domain::SourcedTranscriptSegment> out;
  std::optional<std::string> invalid;
  auto read = for_each_content_line(run_dir / "transcript.jsonl", [&](std::string_view line) {
    auto segment = json::from_text<domain::SourcedTranscriptSegment>(line);
    if (!segment) {
      invalid = std::move(segment).error().message;
      return false;
    }
    out.push_back(std::move(*segment));
    return true;
  });
  if (!read) return fail(error(read.error().text));
  if (invalid) return fail(error(std::move(*invalid)));
  return out;
}

json::Value optional_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

}  // namespace

Result<Store, AlignmentError> Store::open(const fs::path& root, const fs::path& recording_root,
                                          const std::string& run_id) {
  auto lock = acquire_shared_run_lock(root, run_id);
  if (!lock) return fail(error(lock.error().text));
  auto library = FileSystemTranscriptionListStore::new_with_audio_root(root, root);
  auto run_dir = library.ensure_run_dir(run_id);
  if (!run_dir) return fail(error(run_dir.error().text()));
  auto echo = library.has_echo_cancellation(run_id);
  if (!echo) return fail(error(echo.error().text()));
  return Store(std::move(*run_dir), recording_root, std::move(*lock), *echo);
}

Store::R<std::vector<domain::SourcedTranscriptSegment>> Store::transcript() { return read_transcript(run_dir_); }

Store::R<void> Store::save(const domain::TranscriptAlignment& alignment) {
  auto segments = read_transcript(run_dir_);
  if (!segments) return fail(std::move(segments).error());
  if (domain::input_key(*segments) != alignment.input_key) {
    return fail(error("Transcript changed during display alignment"));
  }
  if (auto w = platform::effects().replace_file(run_dir_ / "display-alignment.json", json::to_compact(alignment));
      !w) {
    return fail(error(w.error().text));
  }
  return {};
}

Store::R<std::optional<domain::TranscriptAlignment>> Store::cached() {
  auto text = read_file(run_dir_ / "display-alignment.json");
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<domain::TranscriptAlignment>{};
    return fail(error(text.error().text));
  }
  // A cache that does not read is simply recomputed.
  auto parsed = json::from_text<domain::TranscriptAlignment>(*text);
  if (!parsed) return std::optional<domain::TranscriptAlignment>{};
  return std::optional<domain::TranscriptAlignment>(std::move(*parsed));
}

Store::R<std::optional<ports::AlignmentDrafts>> Store::drafts(
    const std::vector<domain::SourcedTranscriptSegment>& segments) {
  using None = std::optional<ports::AlignmentDrafts>;
  std::error_code ec;
  if (!fs::is_regular_file(recording_root_ / "index.sqlite3", ec) || segments.empty()) return None{};

  std::uint64_t first = std::numeric_limits<std::uint64_t>::max(), last = 0;
  for (const auto& s : segments) {
    first = std::min(first, s.start_ms);
    last = std::max(last, s.end_ms);
  }
  if (first < kWallClockFloorMs || last > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return None{};
  }

  auto index = SqliteRecordingStore::open_read_only(recording_root_);
  if (!index) return fail(error(index.error().text()));
  auto rows = index->connection().fetch_all(
      "SELECT d.id,d.source,d.bundle_id,d.status,d.revision,r.segments_json,r.model FROM local_drafts d LEFT JOIN "
      "local_draft_revisions r ON r.draft_id=d.id AND r.revision=d.revision WHERE d.start_ms<? AND d.end_ms>? "
      "ORDER BY d.id",
      sqlite::Arguments{}.add(static_cast<std::int64_t>(last)).add(static_cast<std::int64_t>(first)));
  if (!rows) return fail(error(rows.error().text));

  ports::AlignmentDrafts out;
  Hasher digest(HashAlgorithm::sha256);
  for (const sqlite::Row& row : *rows) {
    auto kind = row.get_text(1);
    auto bundle_id = row.get_text(2);
    if (!kind) return fail(error(kind.error().text));
    if (!bundle_id) return fail(error(bundle_id.error().text));
    domain::TranscriptSource source;
    if (*kind == "application") {
      source = domain::TranscriptSource::application(*bundle_id);
    } else if (*kind == "microphone" && !echo_cancelled_) {
      source = domain::TranscriptSource::microphone();
    } else {
      continue;
    }
    if (std::none_of(segments.begin(), segments.end(), [&](const auto& s) { return s.source == source; })) continue;

    auto id = row.get_i64(0);
    auto revision = row.get_i64(4);
    auto status = row.get_text(3);
    auto segments_json = row.get_optional_text(5);
    auto model = row.get_optional_text(6);
    if (!id) return fail(error(id.error().text));
    if (!revision) return fail(error(revision.error().text));
    if (!status) return fail(error(status.error().text));
    if (!segments_json) return fail(error(segments_json.error().text));
    if (!model) return fail(error(model.error().text));

    const json::Value fingerprint(
        json::Array{*id, *revision, *status, optional_text(*segments_json), optional_text(*model)});
    digest.update(fingerprint.to_compact());

    if (*status == "ready" && *model && **model == kDraftModel) {
      auto parsed = json::from_text<std::vector<domain::DraftSegment>>(segments_json->value_or("[]"));
      if (!parsed) return fail(error(parsed.error().message));
      if (!parsed->empty()) {
        auto& list = out.by_source[source];
        list.insert(list.end(), parsed->begin(), parsed->end());
      }
    }
  }

  for (auto& [source, list] : out.by_source) {
    std::erase_if(list, [&](const domain::DraftSegment& d) {
      return !(d.start_ms < d.end_ms && d.start_ms >= first && d.end_ms <= last);
    });
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
    });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  out.draft_key = digest.finish_hex();
  return None(std::move(out));
}

}  // namespace vd::adapters
