#include "adapters/conversation_library/transcription_list_store.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include "adapters/conversation_library/failed_captures.hpp"
#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/segment_scan.hpp"
#include "adapters/conversation_library/transcription_list_reading.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "domain/speech.hpp"

// The library list: each run's entry, read from its metadata, its final transcript (scanned
// once) and its sources, and the list of every run read on several threads.

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::TranscriptionListStoreError;
using Store = FileSystemTranscriptionListStore;
using list_reading::read_error;
using list_reading::visit_query_line;

void set_file(std::string* out, std::string file) {
  if (out != nullptr) *out = std::move(file);
}

// What the final transcript tells the library list.
struct FinalScan {
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> speakers;  // display names, distinct, sorted
  std::string title;
};

// Reads every line of the final transcript once, streaming, for the list and, when given, for
// `visitor`; the title is worked out only when asked for. A line the list cannot read fails
// the scan; a line that is no query segment only ends the visit.
Result<std::optional<FinalScan>, TranscriptionListStoreError> scan_final_transcript(
    const fs::path& run_dir, const std::string& run_id, const SpeakerNames& names, bool with_title,
    ports::FinalSegmentVisitor* visitor) {
  auto reader = LineReader::open(run_dir / "transcript.jsonl");
  if (!reader) {
    if (reader.error().code == ENOENT) return std::optional<FinalScan>();
    return fail(read_error(reader.error()));
  }
  std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t latest = 0;
  std::set<std::string, std::less<>> ids;
  std::string joined;
  std::size_t count = 0;
  ScannedSegment fast;
  const auto add = [&](std::string_view speaker, std::uint64_t start, std::uint64_t end, std::string_view words) {
    earliest = std::min(earliest, start);
    latest = std::max(latest, end);
    if (!speaker.empty() && ids.find(speaker) == ids.end()) ids.emplace(speaker);
    if (with_title) {
      if (count > 0) joined.push_back(' ');
      joined += words;
    }
    ++count;
  };
  std::string_view line;
  while (reader->next(line)) {
    if (is_blank(line)) continue;
    const bool certified = scan_segment_line(line, fast);
    if (certified && !fast.odd_type && fast.has_text && fast.has_start && fast.has_end) {
      add(fast.speaker, fast.start_ms, fast.end_ms, fast.text);
    } else {
      auto seg = json::from_text<StoredFinalSegment>(line);
      if (!seg) return fail(TranscriptionListStoreError::parse_run(std::move(seg).error().message));
      add(seg->speaker_id, seg->start_ms, seg->end_ms, seg->text);
    }
    if (visitor != nullptr && !visit_query_line(line, certified ? &fast : nullptr, names, *visitor)) {
      visitor = nullptr;
    }
  }
  if (reader->failed()) return fail(read_error(reader->error()));
  if (count == 0) return std::optional<FinalScan>();

  FinalScan scan;
  scan.started_at_unix_ms = FileSystemTranscriptionListStore::final_transcript_started_at(earliest, run_id);
  scan.duration_ms = latest > earliest ? latest - earliest : 0;
  std::set<std::string> display;
  for (const auto& id : ids) display.insert(names.display_name(id));
  scan.speakers.assign(display.begin(), display.end());
  if (with_title) scan.title = domain::generate_transcript_title(joined);
  return std::optional<FinalScan>(std::move(scan));
}

// Runs `work(i)` for every i below `count`, on this thread and up to seven more: one more for
// each `per_thread` items beyond the first, as many as the machine has processors.
void for_each_in_parallel(std::size_t count, std::size_t per_thread, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>({hw - 1, 7, count / per_thread});
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(take);
  take();
}

// The entry's title, generated title, calendar event and summary error, from the metadata.
void take_titles(ports::TranscriptionListEntry& e, const RunMetadataTitle& m) {
  e.title = m.display_title ? *m.display_title : domain::untitled_transcript_title(m.language);
  e.generated_title = m.title;
  e.calendar_event = m.calendar_event;
  e.summary_error = m.summary_error;
}

}  // namespace

Store::R<std::optional<ports::TranscriptionRunMetadata>> Store::read_entry(const fs::path& run_dir,
                                                                         const std::string& run_id,
                                                                         const SpeakerNames& names,
                                                                         std::string* failed_file,
                                                                         ports::FinalSegmentVisitor* visitor,
                                                                         bool with_failure_summary) const {
  using Entry = std::optional<ports::TranscriptionRunMetadata>;
  using Failure = std::optional<ports::TranscriptionFailure>;
  set_file(failed_file, "metadata.json");
  // Read once: the failure counts below come from the same text.
  std::optional<std::string> metadata_text;
  auto metadata = read_metadata_title(run_dir / "metadata.json", &metadata_text);
  if (!metadata) return fail(std::move(metadata).error());
  std::optional<Failure> summary;
  const auto failure_summary = [&]() -> R<Failure> {
    if (!summary) {
      const fs::path audio_run_dir = audio_root_ / "runs" / run_id;
      auto counted = retry::failure_summary(run_dir, metadata_text ? &*metadata_text : nullptr, &audio_run_dir);
      if (!counted) return fail(std::move(counted).error());
      summary = std::move(*counted);
    }
    return *summary;
  };
  const auto finish = [&](ports::TranscriptionRunMetadata run) -> R<Entry> {
    if (with_failure_summary) {
      set_file(failed_file, "metadata.json");
      auto failure = failure_summary();
      if (!failure) return fail(std::move(failure).error());
      run.entry.transcription_failure = std::move(*failure);
    }
    return Entry(std::move(run));
  };
  set_file(failed_file, "transcript.jsonl");
  auto scan = scan_final_transcript(run_dir, run_id, names, !metadata->has_value(), visitor);
  if (!scan) return fail(std::move(scan).error());

  ports::TranscriptionRunMetadata run;
  auto& e = run.entry;
  e.run_id = run_id;
  if (*metadata) {
    const RunMetadataTitle& m = **metadata;
    take_titles(e, m);
    run.outline = m.outline;
    run.summary = m.summary;
  }

  if (*scan) {
    const FinalScan& s = **scan;
    const RunMetadataTitle* m = *metadata ? &**metadata : nullptr;
    e.started_at_unix_ms = m && m->started_at_unix_ms ? m->started_at_unix_ms : s.started_at_unix_ms;
    e.duration_ms = m && m->duration_ms ? m->duration_ms : s.duration_ms;
    if (!m) e.title = s.title;
    e.speaker_display_names = s.speakers;
    e.status = ports::TranscriptionRunStatus::Completed;
    return finish(std::move(run));
  }

  set_file(failed_file, "sources");
  auto timing = read_source_timing(run_dir);
  if (!timing) return fail(std::move(timing).error());
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> length;
  if (*timing) {
    start = (*timing)->first;
    length = (*timing)->second;
  } else {
    start = parse_run_id_started_at_unix_ms(run_id);
    if (start) length = 0;
  }

  if (!*metadata) {
    auto merged = has_source_merged_segments(run_dir);
    if (!merged) return fail(std::move(merged).error());
    if (*merged) {
      e.status = ports::TranscriptionRunStatus::InconsistentData;
    } else {
      auto has_meta = has_source_metadata(run_dir);
      if (!has_meta) return fail(std::move(has_meta).error());
      if (!*has_meta) return Entry();
      e.status = ports::TranscriptionRunStatus::Incomplete;
    }
    e.started_at_unix_ms = start;
    e.duration_ms = length;
    return finish(std::move(run));
  }

  const RunMetadataTitle& m = **metadata;
  e.started_at_unix_ms = m.started_at_unix_ms ? m.started_at_unix_ms : start;
  e.duration_ms = m.duration_ms ? m.duration_ms : length;
  set_file(failed_file, "metadata.json");
  auto failure = failure_summary();
  if (!failure) return fail(std::move(failure).error());
  // A run whose process ended before it finished lists with its unsaved captures as failed parts.
  if (!*failure && metadata_text) {
    if (auto parsed = json::parse(*metadata_text); parsed) {
      const fs::path audio_run_dir = audio_root_ / "runs" / run_id;
      if (auto parts = retry::unfinished_failure_summary(*parsed, run_dir, &audio_run_dir)) {
        summary = Failure(std::move(*parts));
        e.status = ports::TranscriptionRunStatus::Failed;
        return finish(std::move(run));
      }
      // Killed while it started, before it saved anything: there is no conversation to list.
      if (retry::abandoned_before_first_capture(*parsed, run_dir)) return Entry();
    }
  }
  set_file(failed_file, "sources");
  auto merged = has_source_merged_segments(run_dir);
  if (!merged) return fail(std::move(merged).error());
  if (*failure && !*merged) {
    e.status = ports::TranscriptionRunStatus::Failed;
  } else {
    std::error_code ec;
    const bool final_file = fs::is_regular_file(run_dir / "transcript.jsonl", ec);
    // An empty final transcript is complete when the filter removed every utterance, or when
    // the finished run transcribed every capture it took in every source and heard no speech.
    // A run stopped or cut short before it transcribed its recording is not.
    const bool no_speech = m.finished && !*merged && retry::every_source_transcribed(run_dir);
    e.status = (m.speaker_output_filtered || no_speech) && final_file ? ports::TranscriptionRunStatus::Completed
                                                                      : ports::TranscriptionRunStatus::InconsistentData;
  }
  return finish(std::move(run));
}

// ---------------------------------------------------------------------------------------
// The library list

Store::R<std::vector<ports::TranscriptionListEntry>> Store::list_entries() {
  return list_entries_visiting([](const std::string&) -> ports::FinalSegmentVisitor* { return nullptr; });
}

Store::R<std::vector<ports::TranscriptionListEntry>> Store::list_entries_visiting(
    const std::function<ports::FinalSegmentVisitor*(const std::string& run_id)>& visitor_for) {
  return list_runs([&](const fs::path& path, const std::string& run_id, const SpeakerNames& names,
                       std::string* file) -> R<std::optional<ports::TranscriptionListEntry>> {
    auto entry = read_entry(path, run_id, names, file, visitor_for(run_id), true);
    if (!entry) return fail(std::move(entry).error());
    if (!*entry) return std::optional<ports::TranscriptionListEntry>();
    return std::optional<ports::TranscriptionListEntry>(std::move((*entry)->entry));
  });
}

Store::R<std::vector<ports::TranscriptionListEntry>> Store::list_transcribed_entries() {
  return list_runs([&](const fs::path& path, const std::string& run_id, const SpeakerNames& names,
                       std::string* file) -> R<std::optional<ports::TranscriptionListEntry>> {
    using Entry = std::optional<ports::TranscriptionListEntry>;
    std::error_code ec;
    if (!fs::is_regular_file(path / "transcript.jsonl", ec)) return Entry();
    set_file(file, "metadata.json");
    auto metadata = read_metadata_title(path / "metadata.json", nullptr);
    if (!metadata) return fail(std::move(metadata).error());
    // A run whose metadata holds its start and duration is listed from the metadata alone, as
    // the full entry would list it; any other is read in full.
    if (*metadata && (*metadata)->started_at_unix_ms && (*metadata)->duration_ms) {
      const RunMetadataTitle& m = **metadata;
      ports::TranscriptionListEntry e;
      e.run_id = run_id;
      take_titles(e, m);
      e.started_at_unix_ms = m.started_at_unix_ms;
      e.duration_ms = m.duration_ms;
      return Entry(std::move(e));
    }
    auto entry = read_entry(path, run_id, names, file, nullptr, false);
    if (!entry) return fail(std::move(entry).error());
    if (!*entry) return Entry();
    return Entry(std::move((*entry)->entry));
  });
}

void Store::visit_final_transcripts(
    const std::vector<std::string>& run_ids,
    const std::function<ports::FinalSegmentVisitor*(const std::string& run_id)>& visitor_for) {
  std::vector<ports::FinalSegmentVisitor*> visitors;
  visitors.reserve(run_ids.size());
  for (const std::string& run_id : run_ids) visitors.push_back(visitor_for(run_id));
  auto names = speaker_names();
  for_each_in_parallel(run_ids.size(), 8, [&](std::size_t i) {
    if (visitors[i] == nullptr) return;
    if (!names) return visitors[i]->fail(names.error());
    auto dir = ensure_run_dir(run_ids[i]);
    if (!dir) return visitors[i]->fail(std::move(dir).error());
    // The failures are those `final_query_segments` gives for the run.
    auto read = visit_final_transcript(*dir, [&]() -> R<const SpeakerNames*> { return &*names; }, *visitors[i]);
    if (!read) visitors[i]->fail(std::move(read).error());
  });
}

Store::R<std::vector<ports::TranscriptionListEntry>> Store::list_runs(
    const std::function<R<std::optional<ports::TranscriptionListEntry>>(
        const fs::path& run_dir, const std::string& run_id, const SpeakerNames& names, std::string* failed_file)>&
        read) {
  std::vector<ports::TranscriptionListEntry> out;
  const fs::path runs = text_root_ / "runs";
  std::vector<fs::path> paths;
  {
    std::error_code ec;
    fs::directory_iterator it(runs, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return out;
      return fail(TranscriptionListStoreError::read_runs(FileError::from_errno("read directory", runs, ec.value()).text));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      paths.push_back(it->path());
    }
    if (ec) {
      return fail(TranscriptionListStoreError::read_runs(FileError::from_errno("read directory", runs, ec.value()).text));
    }
  }
  std::stable_sort(paths.begin(), paths.end(),
                   [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

  auto names = speaker_names();
  if (!names) return fail(std::move(names).error());

  // A broken run fails the whole listing; its message names the run and the file.
  const auto located = [](TranscriptionListStoreError e, const std::string& run_id, const std::string& file) {
    e.cause = run_id + "/" + file + ": " + e.cause;
    return e;
  };
  using Outcome = R<std::optional<ports::TranscriptionListEntry>>;
  const auto read_one = [&](const fs::path& path) -> Outcome {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return std::optional<ports::TranscriptionListEntry>();
    const std::string run_id = path.filename().native();
    if (!is_valid_utf8(run_id)) return std::optional<ports::TranscriptionListEntry>();
    std::string file;
    auto entry = read(path, run_id, *names, &file);
    if (!entry) return fail(located(std::move(entry).error(), run_id, file));
    return entry;
  };

  // Runs are read on several threads; the results are taken in folder order, so the entries
  // and the failure reported (the first in that order) are those of a sequential reading.
  std::vector<std::optional<Outcome>> outcomes(paths.size());
  for_each_in_parallel(paths.size(), 64, [&](std::size_t i) { outcomes[i].emplace(read_one(paths[i])); });
  out.reserve(paths.size());
  for (auto& outcome : outcomes) {
    if (!*outcome) return fail(std::move(*outcome).error());
    if (**outcome) out.push_back(std::move(***outcome));
  }
  return out;
}

Store::R<ports::TranscriptionRunMetadata> Store::run_metadata(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  auto names = speaker_names();
  if (!names) return fail(std::move(names).error());
  auto entry = read_entry(*dir, run_id, *names);
  if (!entry) return fail(std::move(entry).error());
  if (!*entry) return fail(TranscriptionListStoreError::run_not_found(run_id));
  auto failure = retry::metadata_failure_report(*dir, audio_root_ / "runs" / run_id);
  if (!failure) return fail(std::move(failure).error());
  (*entry)->entry.transcription_failure = std::move(*failure);
  return std::move(**entry);
}

}  // namespace vd::adapters
