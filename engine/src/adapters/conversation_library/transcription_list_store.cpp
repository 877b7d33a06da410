#include "adapters/conversation_library/transcription_list_store.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include "adapters/conversation_library/audio_metadata.hpp"
#include "adapters/conversation_library/capture_names.hpp"
#include "adapters/conversation_library/failed_captures.hpp"
#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/segment_scan.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "application/usecase/transcript_query.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "domain/speech.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::TranscriptionListStoreError;
using Store = FileSystemTranscriptionListStore;

constexpr std::uint64_t kYear2000UnixMs = 946684800000;

TranscriptionListStoreError read_error(const FileError& e) { return TranscriptionListStoreError::read_run(e.text); }
TranscriptionListStoreError dir_error(const fs::path& dir, const std::error_code& ec) {
  return read_error(FileError::from_errno("read directory", dir, ec.value()));
}

void set_file(std::string* out, std::string file) {
  if (out != nullptr) *out = std::move(file);
}

// Calls `visit(path)` for each directory entry of <run dir>/sources that is a directory;
// `visit` returns true to stop. A missing folder visits nothing.
template <class Visit>
Result<void, TranscriptionListStoreError> for_each_source_dir(const fs::path& run_dir, Visit&& visit) {
  const fs::path sources = run_dir / "sources";
  std::error_code ec;
  fs::directory_iterator it(sources, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail(dir_error(sources, ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const bool dir = it->is_directory(ec);
    if (ec) return fail(read_error(FileError::from_errno("stat", it->path(), ec.value())));
    if (!dir) continue;
    Result<bool, TranscriptionListStoreError> stop = visit(it->path());
    if (!stop) return fail(std::move(stop).error());
    if (*stop) return {};
  }
  if (ec) return fail(dir_error(sources, ec));
  return {};
}

Result<bool, TranscriptionListStoreError> file_exists(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) return fail(read_error(FileError::from_errno("stat", path, ec.value())));
  return exists;
}

// What the final transcript tells the library list.
struct FinalScan {
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> speakers;  // display names, distinct, sorted
  std::string title;
};

// Hands one non-blank line of a final transcript to `visitor` as a query segment, with the
// result and the error `final_query_segments` gives for it; `scanned` is the fast scanner's
// reading of the line when it certified it. False when the line is no query segment.
bool visit_query_line(std::string_view line, const ScannedSegment* scanned, const SpeakerNames& names,
                      ports::FinalSegmentVisitor& visitor) {
  if (scanned != nullptr) {
    const ScannedSegment& fast = *scanned;
    if (!fast.odd_type && !fast.has_nested && fast.has_source && fast.has_speaker && fast.has_text &&
        fast.has_start && fast.has_end) {
      std::optional<domain::TranscriptSource> source;
      if (fast.source == "microphone") {
        source = domain::TranscriptSource::microphone();
      } else if (auto parsed = domain::TranscriptSource::from_key(fast.source)) {
        source = std::move(*parsed);
      }
      if (source) {
        // The scanned text holds no escapes, so its bytes are the segment's text.
        if (!visitor.wants(fast.start_ms, fast.end_ms, fast.text)) return true;
        ports::QuerySegment q;
        q.segment.source = std::move(*source);
        q.segment.speaker_id.assign(fast.speaker);
        q.segment.start_ms = fast.start_ms;
        q.segment.end_ms = fast.end_ms;
        q.segment.text.assign(fast.text);
        q.segment.speech_turn_joined = fast.speech_turn_joined;
        q.speaker_display_name = names.display_name(q.segment.speaker_id);
        visitor.take(std::move(q));
        return true;
      }
    }
  }
  // The full readers, in the order the JSONL reader applies them, for the value or the error.
  auto value = json::parse(line);
  if (!value) {
    visitor.fail(TranscriptionListStoreError::parse_run(value.error().message));
    return false;
  }
  auto seg = json::from_text<domain::SourcedTranscriptSegment>(line);
  if (!seg) {
    visitor.fail(TranscriptionListStoreError::parse_run(seg.error().message));
    return false;
  }
  if (!value->is_object()) {
    visitor.fail(TranscriptionListStoreError::parse_run("transcript line is not a JSON object"));
    return false;
  }
  if (!visitor.wants(seg->start_ms, seg->end_ms, seg->text)) return true;
  ports::QuerySegment q;
  q.segment = std::move(*seg);
  q.speaker_display_name = names.display_name(q.segment.speaker_id);
  visitor.take(std::move(q));
  return true;
}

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

ports::TranscriptionSourceSettings settings_of(std::string source, const std::optional<std::string>& model,
                                               const std::optional<std::string>& language,
                                               const std::vector<std::string>& keywords,
                                               const std::optional<std::string>& fixed,
                                               const std::optional<std::vector<std::string>>& known,
                                               const std::optional<domain::SpeakerCandidates>& identification,
                                               const std::optional<std::uint64_t>& max_speakers,
                                               const domain::SpeakerOutputFilter& filter,
                                               const std::optional<domain::SpeakerOutputFilter>& initial) {
  ports::TranscriptionSourceSettings s;
  s.source = std::move(source);
  s.transcription_model = model.value_or("");
  s.transcription_language = language.value_or("");
  s.transcription_keywords = keywords;
  s.fixed_speaker = fixed;
  s.known_speakers = known.value_or(std::vector<std::string>{});
  s.speaker_identification = identification;
  s.diarization_max_speakers = max_speakers;
  s.speaker_output_filter = filter;
  s.initial_speaker_output_filter = initial.value_or(filter);
  return s;
}

std::vector<std::string> fixed_speaker_sources(const std::vector<ports::TranscriptionSourceSettings>& settings) {
  std::vector<std::string> out;
  for (const auto& s : settings) {
    if (s.fixed_speaker) out.push_back(s.source);
  }
  return out;
}

// "MM:SS" below an hour, else "HH:MM:SS" with the hours unwrapped.
std::string relative_time(std::uint64_t t) {
  const std::uint64_t minutes = t / 1000 % 3600 / 60;
  const std::uint64_t seconds = t / 1000 % 60;
  char buf[64];
  if (t < 3600000) {
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds));
  } else {
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(t / 3600000),
                  static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds));
  }
  return buf;
}

bool shows_range(const domain::SourcedTranscriptSegment& seg, const std::vector<std::string>& fixed_sources) {
  if (seg.speech_turn_joined) return true;
  const std::string key = seg.source.key();
  return std::find(fixed_sources.begin(), fixed_sources.end(), key) != fixed_sources.end();
}

void append_line(std::string& out, const std::string& time, const domain::SourcedTranscriptSegment& seg,
                 const SpeakerNames& names) {
  out.push_back('[');
  out += time;
  out += "] ";
  out += names.display_name(seg.speaker_id);
  out += ": ";
  out += seg.text;
  out.push_back('\n');
}

// The final transcript's segments, read line by line, in time order; none for a file of blank
// lines.
Result<std::vector<domain::SourcedTranscriptSegment>, TranscriptionListStoreError> read_final_segments(
    const fs::path& path) {
  std::vector<domain::SourcedTranscriptSegment> segments;
  std::optional<std::string> error;
  auto read = for_each_content_line(path, [&](std::string_view line) {
    auto seg = json::from_text<domain::SourcedTranscriptSegment>(line);
    if (!seg) {
      error = std::move(seg).error().message;
      return false;
    }
    segments.push_back(std::move(seg).value());
    return true;
  });
  if (!read) return fail(read_error(read.error()));
  if (error) return fail(TranscriptionListStoreError::parse_run(std::move(*error)));
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
  return segments;
}

}  // namespace

Store Store::new_with_audio_root(fs::path text_root, fs::path audio_root) {
  return Store(std::move(text_root), std::move(audio_root));
}

// ---------------------------------------------------------------------------------------
// Shared run-folder operations

Store::R<fs::path> Store::ensure_run_dir(const std::string& run_id) const {
  if (!is_safe_run_id(run_id)) return fail(TranscriptionListStoreError::run_not_found(run_id));
  fs::path candidate = text_root_ / "runs" / run_id;
  std::error_code ec;
  const fs::file_status st = fs::status(candidate, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return fail(read_error(FileError::from_errno("stat", candidate, ec.value())));
  }
  if (!fs::is_directory(st)) return fail(TranscriptionListStoreError::run_not_found(run_id));
  return candidate;
}

Store::R<SpeakerNames> Store::speaker_names() const {
  auto names = SpeakerNames::load(text_root_ / "speakers");
  if (!names) return fail(TranscriptionListStoreError::read_run(names.error().text()));
  return std::move(*names);
}

Store::R<bool> Store::source_merged_has_segments(const fs::path& path) {
  auto reader = LineReader::open(path);
  if (!reader) {
    if (reader.error().code == ENOENT) return false;
    return fail(read_error(reader.error()));
  }
  std::string_view line;
  while (reader->next(line)) {
    if (!is_blank(line)) return true;
  }
  if (reader->failed()) return fail(read_error(reader->error()));
  return false;
}

Store::R<bool> Store::has_source_metadata(const fs::path& run_dir) const {
  bool found = false;
  VD_TRY(for_each_source_dir(run_dir, [&](const fs::path& dir) -> Result<bool, TranscriptionListStoreError> {
    auto exists = file_exists(dir / "metadata.json");
    if (!exists) return fail(std::move(exists).error());
    found = *exists;
    return found;
  }));
  return found;
}

Store::R<bool> Store::has_source_merged_segments(const fs::path& run_dir) const {
  bool found = false;
  VD_TRY(for_each_source_dir(run_dir, [&](const fs::path& dir) -> Result<bool, TranscriptionListStoreError> {
    auto has = source_merged_has_segments(dir / "transcript.jsonl");
    if (!has) return fail(std::move(has).error());
    found = *has;
    return found;
  }));
  return found;
}

Store::R<bool> Store::empty_transcript_is_final(const fs::path& run_dir, bool* exists) const {
  auto title = read_metadata_title(run_dir / "metadata.json");
  if (!title) return fail(std::move(title).error());
  if (exists != nullptr) *exists = title->has_value();
  if (!title->has_value()) return false;
  if ((*title)->speaker_output_filtered) return true;
  if (!(*title)->finished) return false;
  auto merged = has_source_merged_segments(run_dir);
  if (!merged) return fail(std::move(merged).error());
  return !*merged && retry::every_source_transcribed(run_dir);
}

Store::R<std::optional<std::pair<std::uint64_t, std::uint64_t>>> Store::read_source_timing(
    const fs::path& run_dir) const {
  std::optional<std::uint64_t> start;
  std::uint64_t end = 0;
  VD_TRY(for_each_source_dir(run_dir, [&](const fs::path& dir) -> Result<bool, TranscriptionListStoreError> {
    auto text = read_file(dir / "metadata.json");
    if (!text) {
      if (text.error().code == ENOENT) return false;
      return fail(read_error(text.error()));
    }
    auto meta = json::from_text<StoredSourceMetadata>(*text);
    if (!meta) return fail(TranscriptionListStoreError::parse_run(meta.error().message));
    start = std::min(start.value_or(meta->started_at_unix_ms), meta->started_at_unix_ms);
    end = std::max(end, saturating_add_ms(meta->started_at_unix_ms, meta->recording_duration_ms));
    return false;
  }));
  using Timing = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  if (!start) return Timing();
  return Timing(std::pair(*start, end > *start ? end - *start : 0));
}

std::uint64_t Store::final_transcript_started_at(std::uint64_t earliest_ms, const std::string& run_id) {
  if (earliest_ms >= kYear2000UnixMs) return earliest_ms;
  return parse_run_id_started_at_unix_ms(run_id).value_or(earliest_ms);
}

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
      auto counted = retry::failure_summary(run_dir, metadata_text ? &*metadata_text : nullptr);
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
    e.title = m.display_title ? *m.display_title : domain::untitled_transcript_title(m.language);
    e.generated_title = m.title;
    e.calendar_event = m.calendar_event;
    e.summary_error = m.summary_error;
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
      if (auto parts = retry::unfinished_failure_summary(*parsed, run_dir)) {
        summary = Failure(std::move(*parts));
        e.status = ports::TranscriptionRunStatus::Failed;
        return finish(std::move(run));
      }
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

Store::R<std::vector<ports::TranscriptionSourceSettings>> Store::read_source_settings(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  auto text = read_file(*dir / "metadata.json");
  if (!text) {
    if (text.error().code == ENOENT) return std::vector<ports::TranscriptionSourceSettings>{};
    return fail(read_error(text.error()));
  }
  return source_settings_from_metadata(run_id, *text);
}

Store::R<std::vector<ports::TranscriptionSourceSettings>> Store::source_settings_from_metadata(
    const std::string& run_id, std::string_view metadata_text) {
  auto meta = parse_run_metadata(metadata_text);
  if (!meta) return fail(TranscriptionListStoreError::parse_run(std::move(meta).error().text));

  std::vector<ports::TranscriptionSourceSettings> out;
  if (meta->mode && *meta->mode == "mixed") {
    if (meta->source_settings) {
      for (const auto& s : *meta->source_settings) {
        out.push_back(settings_of(s.source.key(), s.transcription_model, s.transcription_language,
                                  s.transcription_keywords, s.fixed_speaker, s.known_speakers,
                                  s.speaker_identification, s.diarization_max_speakers, s.speaker_output_filter,
                                  s.initial_speaker_output_filter));
      }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.source < b.source; });
    return out;
  }
  auto keys = sources(run_id);
  if (!keys) return fail(std::move(keys).error());
  std::string source = "unknown";
  if (!keys->empty()) {
    source.clear();
    for (std::size_t i = 0; i < keys->size(); ++i) {
      if (i > 0) source.push_back(',');
      source += (*keys)[i];
    }
  }
  out.push_back(settings_of(std::move(source), meta->transcription_model, meta->transcription_language,
                            meta->transcription_keywords, meta->fixed_speaker, meta->known_speakers,
                            meta->speaker_identification, meta->diarization_max_speakers, meta->speaker_output_filter,
                            meta->initial_speaker_output_filter));
  return out;
}

std::optional<std::uint64_t> Store::capture_index_from_audio_path(const fs::path& path) {
  const std::string name = path.filename().native();
  if (auto index = capture_index_with_suffix(name, ".wav")) return index;
  return capture_index_with_suffix(name, ".opus");
}

// ---------------------------------------------------------------------------------------
// The library port

Store::R<std::vector<ports::TranscriptionListEntry>> Store::list_entries() {
  return list_entries_visiting([](const std::string&) -> ports::FinalSegmentVisitor* { return nullptr; });
}

Store::R<std::vector<ports::TranscriptionListEntry>> Store::list_entries_visiting(
    const std::function<ports::FinalSegmentVisitor*(const std::string& run_id)>& visitor_for) {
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
    auto entry = read_entry(path, run_id, *names, &file, visitor_for(run_id), true);
    if (!entry) return fail(located(std::move(entry).error(), run_id, file));
    if (!*entry) return std::optional<ports::TranscriptionListEntry>();
    return std::optional<ports::TranscriptionListEntry>(std::move((*entry)->entry));
  };

  // Runs are read on several threads; the results are taken in folder order, so the entries
  // and the failure reported (the first in that order) are those of a sequential reading.
  std::vector<std::optional<Outcome>> outcomes(paths.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) outcomes[i].emplace(read_one(paths[i]));
  };
  {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min<std::size_t>({hw - 1, 7, paths.size() / 64});
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
  }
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

Store::R<fs::path> Store::run_path(const std::string& run_id) { return ensure_run_dir(run_id); }

Store::R<std::vector<std::string>> Store::sources(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  auto keys = stored_source_keys(*dir);
  if (!keys) return fail(read_error(keys.error()));
  std::vector<std::string> out;
  for (const auto& k : *keys) out.push_back(k.key());
  return out;
}

Store::R<std::vector<std::string>> Store::relabel_sources(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  auto keys = stored_source_keys(*dir);
  if (!keys) return fail(read_error(keys.error()));
  std::vector<std::string> out;
  for (const auto& k : *keys) {
    std::error_code ec;
    if (fs::is_directory(*dir / "sources" / k.as_storage_dir_name() / "captures", ec)) out.push_back(k.key());
  }
  return out;
}

Store::R<bool> Store::has_final_transcript(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  return source_merged_has_segments(*dir / "transcript.jsonl");
}

Store::R<std::optional<fs::path>> Store::final_transcript_path(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  return std::optional<fs::path>(*dir / "transcript.jsonl");
}

Store::R<std::vector<ports::TranscriptionSourceSettings>> Store::source_settings(const std::string& run_id) {
  return read_source_settings(run_id);
}

Store::R<std::map<std::string, std::string>> Store::speaker_display_names(const std::vector<std::string>& ids) {
  auto names = speaker_names();
  if (!names) return fail(std::move(names).error());
  std::map<std::string, std::string> out;
  for (const auto& id : ids) out.emplace(id, names->display_name(id));
  return out;
}

Store::R<std::vector<ports::TranscriptionAudioFile>> Store::audio_files(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  return audio_metadata::list(*dir, audio_root_);
}

Store::R<bool> Store::has_echo_cancellation(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  return file_exists(*dir / "sources" / "microphone" / "echo-cancellation.json");
}

Store::R<ports::RunExecutionMetadata> Store::execution_metadata(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  auto text = read_file(*dir / "metadata.json");
  if (!text) {
    if (text.error().code == ENOENT) return ports::RunExecutionMetadata{};
    return fail(read_error(text.error()));
  }
  auto parsed = json::from_text<ports::RunExecutionMetadata>(*text);
  if (!parsed) return fail(TranscriptionListStoreError::read_run(parsed.error().message));
  return std::move(*parsed);
}

// ---------------------------------------------------------------------------------------
// The final transcript

Store::R<std::string> Store::absolute_segment_time(std::uint64_t unix_ms) {
  auto text = usecase::transcript_query::display_time(unix_ms, 0, true);
  if (!text) return fail(std::move(text).error());
  return std::move(*text);
}

std::string Store::format_final_segments_text(const std::vector<domain::SourcedTranscriptSegment>& segments,
                                              const std::vector<std::string>& fixed_sources,
                                              const SpeakerNames& names) {
  std::string out;
  const std::uint64_t base = segments.empty() ? 0 : segments.front().start_ms;
  for (const auto& seg : segments) {
    std::string time = relative_time(saturating_sub_ms(seg.start_ms, base));
    if (shows_range(seg, fixed_sources)) {
      time += "\u2013";
      time += relative_time(saturating_sub_ms(seg.end_ms, base));
    }
    append_line(out, time, seg, names);
  }
  return out;
}

Store::R<std::string> Store::format_final_segments_absolute_text(
    const std::vector<domain::SourcedTranscriptSegment>& segments, const std::vector<std::string>& fixed_sources,
    const SpeakerNames& names) {
  std::string out;
  for (const auto& seg : segments) {
    auto time = absolute_segment_time(seg.start_ms);
    if (!time) return fail(std::move(time).error());
    if (shows_range(seg, fixed_sources)) {
      auto end = absolute_segment_time(seg.end_ms);
      if (!end) return fail(std::move(end).error());
      *time += "\u2013";
      *time += *end;
    }
    append_line(out, *time, seg, names);
  }
  return out;
}

Store::R<std::string> Store::format_final_text(const std::string& run_id, bool absolute) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  auto segments = read_final_segments(*dir / "transcript.jsonl");
  if (!segments) return fail(std::move(segments).error());
  if (segments->empty()) {
    auto filtered = empty_transcript_is_final(*dir);
    if (!filtered) return fail(std::move(filtered).error());
    if (*filtered) return std::string();
    return fail(TranscriptionListStoreError::final_transcript_not_found(run_id));
  }

  auto names = speaker_names();
  if (!names) return fail(std::move(names).error());
  auto settings = read_source_settings(run_id);
  if (!settings) return fail(std::move(settings).error());
  const auto fixed = fixed_speaker_sources(*settings);
  if (absolute) return format_final_segments_absolute_text(*segments, fixed, *names);
  return format_final_segments_text(*segments, fixed, *names);
}

Store::R<std::string> Store::read_final_jsonl(const std::string& run_id) {
  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  // Read line by line: the output holds each line once, whatever the file's length.
  auto reader = LineReader::open(*dir / "transcript.jsonl");
  if (!reader) return fail(read_error(reader.error()));
  std::optional<SpeakerNames> names;  // loaded at the first segment
  std::string out;
  bool content = false;
  bool ended = true;
  std::string_view line;
  while (reader->next(line)) {
    ended = reader->line_ended();
    if (is_blank(line)) {
      out += line;
      out.push_back('\n');
      continue;
    }
    content = true;
    if (!names) {
      auto loaded = speaker_names();
      if (!loaded) return fail(std::move(loaded).error());
      names.emplace(std::move(*loaded));
    }
    auto value = json::parse(line);
    if (!value) return fail(TranscriptionListStoreError::parse_run(value.error().message));
    auto seg = json::from_text<domain::SourcedTranscriptSegment>(line);
    if (!seg) return fail(TranscriptionListStoreError::parse_run(seg.error().message));
    json::Object* object = value->as_object();
    if (object == nullptr) return fail(TranscriptionListStoreError::parse_run("transcript line is not a JSON object"));
    object->erase("speaker");
    (*object)["speaker_id"] = json::Value(seg->speaker_id);
    (*object)["speaker_display_name"] = json::Value(names->display_name(seg->speaker_id));
    out += value->to_compact();
    out.push_back('\n');
  }
  if (reader->failed()) return fail(read_error(reader->error()));
  if (!content) {
    // Blank lines only: shown as they are when the run filters its speakers or finished without speech.
    bool exists = false;
    auto filtered = empty_transcript_is_final(*dir, &exists);
    if (!filtered) return fail(std::move(filtered).error());
    if (exists && *filtered) {
      if (!out.empty() && !ended) out.pop_back();
      return out;
    }
    return fail(TranscriptionListStoreError::final_transcript_not_found(run_id));
  }
  if (!ended) out.pop_back();
  return out;
}

Store::R<std::vector<ports::QuerySegment>> Store::final_query_segments(const std::string& run_id) {
  // Every segment, in file order, then sorted.
  class Collect final : public ports::FinalSegmentVisitor {
   public:
    bool wants(std::uint64_t, std::uint64_t, std::string_view) override { return true; }
    void take(ports::QuerySegment segment) override { segments.push_back(std::move(segment)); }
    void fail(TranscriptionListStoreError e) override { error = std::move(e); }
    std::vector<ports::QuerySegment> segments;
    std::optional<TranscriptionListStoreError> error;
  } collect;

  auto dir = ensure_run_dir(run_id);
  if (!dir) return fail(std::move(dir).error());
  auto reader = LineReader::open(*dir / "transcript.jsonl");
  if (!reader) {
    if (reader.error().code == ENOENT) return collect.segments;
    return fail(read_error(reader.error()));
  }
  std::optional<SpeakerNames> names;  // loaded at the first segment
  ScannedSegment fast;
  std::string_view line;
  while (reader->next(line)) {
    if (is_blank(line)) continue;
    if (!names) {
      auto loaded = speaker_names();
      if (!loaded) return fail(std::move(loaded).error());
      names.emplace(std::move(*loaded));
    }
    const bool certified = scan_segment_line(line, fast);
    if (!visit_query_line(line, certified ? &fast : nullptr, *names, collect)) return fail(std::move(*collect.error));
  }
  if (reader->failed()) return fail(read_error(reader->error()));
  auto& out = collect.segments;
  const auto by_time = [](const ports::QuerySegment& a, const ports::QuerySegment& b) {
    return a.segment.start_ms != b.segment.start_ms ? a.segment.start_ms < b.segment.start_ms
                                                    : a.segment.end_ms < b.segment.end_ms;
  };
  if (!std::is_sorted(out.begin(), out.end(), by_time)) std::stable_sort(out.begin(), out.end(), by_time);
  return std::move(out);
}

}  // namespace vd::adapters
