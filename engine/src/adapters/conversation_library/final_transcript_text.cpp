#include "adapters/conversation_library/transcription_list_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/segment_scan.hpp"
#include "adapters/conversation_library/transcription_list_reading.hpp"
#include "application/usecase/transcript_query.hpp"
#include "common/json.hpp"
#include "common/time.hpp"

// The store's final transcript of a run: read as JSON lines with display names, as query
// segments, and rendered as text with relative or absolute times.

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::TranscriptionListStoreError;
using Store = FileSystemTranscriptionListStore;
using list_reading::read_error;
using list_reading::visit_query_line;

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

namespace list_reading {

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
    visitor.fail(ports::TranscriptionListStoreError::parse_run(value.error().message));
    return false;
  }
  auto seg = json::from_text<domain::SourcedTranscriptSegment>(line);
  if (!seg) {
    visitor.fail(ports::TranscriptionListStoreError::parse_run(seg.error().message));
    return false;
  }
  if (!value->is_object()) {
    visitor.fail(ports::TranscriptionListStoreError::parse_run("transcript line is not a JSON object"));
    return false;
  }
  if (!visitor.wants(seg->start_ms, seg->end_ms, seg->text)) return true;
  ports::QuerySegment q;
  q.segment = std::move(*seg);
  q.speaker_display_name = names.display_name(q.segment.speaker_id);
  visitor.take(std::move(q));
  return true;
}

}  // namespace list_reading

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

Store::R<bool> Store::visit_final_transcript(const fs::path& run_dir,
                                            const std::function<R<const SpeakerNames*>()>& names,
                                            ports::FinalSegmentVisitor& visitor) const {
  auto reader = LineReader::open(run_dir / "transcript.jsonl");
  if (!reader) {
    if (reader.error().code == ENOENT) return true;
    return fail(read_error(reader.error()));
  }
  const SpeakerNames* loaded = nullptr;  // asked for at the first segment
  ScannedSegment fast;
  std::string_view line;
  while (reader->next(line)) {
    if (is_blank(line)) continue;
    if (loaded == nullptr) {
      auto asked = names();
      if (!asked) return fail(std::move(asked).error());
      loaded = *asked;
    }
    const bool certified = scan_segment_line(line, fast);
    if (!visit_query_line(line, certified ? &fast : nullptr, *loaded, visitor)) return false;
  }
  if (reader->failed()) return fail(read_error(reader->error()));
  return true;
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
  std::optional<SpeakerNames> names;
  auto read = visit_final_transcript(*dir, [&]() -> R<const SpeakerNames*> {
    auto loaded = speaker_names();
    if (!loaded) return fail(std::move(loaded).error());
    return &names.emplace(std::move(*loaded));
  }, collect);
  if (!read) return fail(std::move(read).error());
  if (!*read) return fail(std::move(*collect.error));
  auto& out = collect.segments;
  const auto by_time = [](const ports::QuerySegment& a, const ports::QuerySegment& b) {
    return a.segment.start_ms != b.segment.start_ms ? a.segment.start_ms < b.segment.start_ms
                                                    : a.segment.end_ms < b.segment.end_ms;
  };
  if (!std::is_sorted(out.begin(), out.end(), by_time)) std::stable_sort(out.begin(), out.end(), by_time);
  return std::move(out);
}

}  // namespace vd::adapters
