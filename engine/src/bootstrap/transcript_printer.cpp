#include "bootstrap/transcript_printer.hpp"

#include <cinttypes>
#include <cstdio>
#include <variant>

#include "bootstrap/output.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/overloaded.hpp"

namespace vd::bootstrap {
namespace {

namespace fs = std::filesystem;
using ports::TranscriptionListEntry;
using ports::TranscriptionRunStatus;
using usecase::TranscriptCommandResult;

constexpr std::uint64_t kFirstMsOfYear10000 = 253402300800000;

// ---- JSON forms

struct JsonListEntry {
  std::vector<std::string> speaker_display_names;
  std::string run_id;
  std::optional<std::uint64_t> started_at_unix_ms;
  std::optional<std::uint64_t> duration_ms;
  std::string title;
  std::optional<std::string> generated_title;
  std::optional<domain::CalendarEventOrigin> calendar_event;
  std::string status;
  std::optional<std::string> summary_error;
  std::optional<ports::TranscriptionFailure> transcription_failure;

  bool operator==(const JsonListEntry&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<JsonListEntry>) {
  using M = JsonListEntry;
  static const auto d = json::record<M>("JsonTranscriptListEntry", json::Unknown::Ignore,
                                        {
                                            json::field<&M::speaker_display_names>("speaker_display_names"),
                                            json::field<&M::run_id>("run_id"),
                                            json::field<&M::started_at_unix_ms>("started_at_unix_ms"),
                                            json::field<&M::duration_ms>("duration_ms"),
                                            json::field<&M::title>("title"),
                                            json::field<&M::generated_title>("generated_title"),
                                            json::field<&M::calendar_event>("calendar_event"),
                                            json::field<&M::status>("status"),
                                            json::field<&M::summary_error>("summary_error"),
                                            json::field<&M::transcription_failure>("transcription_failure"),
                                        });
  return d;
}

struct JsonList {
  std::vector<JsonListEntry> entries;

  bool operator==(const JsonList&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<JsonList>) {
  static const auto d =
      json::record<JsonList>("JsonTranscriptList", json::Unknown::Ignore, {json::field<&JsonList::entries>("entries")});
  return d;
}

struct JsonSourceSettings {
  std::string source;
  std::string transcription_model;
  std::string transcription_language;
  std::vector<std::string> transcription_keywords;
  std::optional<std::string> fixed_speaker;
  std::vector<std::string> known_speakers;
  std::optional<domain::SpeakerCandidates> speaker_identification;
  std::optional<domain::ResolvedSpeakerCandidates> resolved_identification;
  std::optional<std::uint64_t> diarization_max_speakers;
  domain::SpeakerOutputFilter speaker_output_filter;
  domain::SpeakerOutputFilter initial_speaker_output_filter;

  bool operator==(const JsonSourceSettings&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<JsonSourceSettings>) {
  using M = JsonSourceSettings;
  static const auto d = json::record<M>(
      "JsonTranscriptionSourceSettings", json::Unknown::Ignore,
      {
          json::field<&M::source>("source"),
          json::field<&M::transcription_model>("transcription_model"),
          json::field<&M::transcription_language>("transcription_language"),
          json::field<&M::transcription_keywords>("transcription_keywords"),
          json::field<&M::fixed_speaker>("fixed_speaker"),
          json::field<&M::known_speakers>("known_speakers"),
          json::field<&M::speaker_identification>("speaker_identification"),
          json::field<&M::resolved_identification>("resolved_identification"),
          json::field<&M::diarization_max_speakers>("diarization_max_speakers"),
          json::field<&M::speaker_output_filter>("speaker_output_filter"),
          json::field<&M::initial_speaker_output_filter>("initial_speaker_output_filter"),
      });
  return d;
}

struct JsonAudioFile {
  std::string source;
  std::uint64_t capture_index = 0;
  std::string path;
  std::optional<std::uint64_t> start_unix_ms;
  std::optional<std::uint64_t> duration_ms;

  bool operator==(const JsonAudioFile&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<JsonAudioFile>) {
  using M = JsonAudioFile;
  static const auto d = json::record<M>("JsonTranscriptionAudioFile", json::Unknown::Ignore,
                                        {
                                            json::field<&M::source>("source"),
                                            json::field<&M::capture_index>("capture_index"),
                                            json::field<&M::path>("path"),
                                            json::field<&M::start_unix_ms>("start_unix_ms"),
                                            json::field<&M::duration_ms>("duration_ms"),
                                        });
  return d;
}

struct JsonDetail {
  bool has_echo_cancellation = false;
  std::optional<domain::ProcessingSnapshot> processing;
  std::optional<json::Value> start_conditions;
  std::vector<json::Value> corrections;
  bool summary_export_pending = false;
  JsonListEntry entry;
  std::optional<std::string> summary;
  std::vector<ports::TranscriptOutlineEntry> outline;
  std::string path;
  std::optional<std::string> final_transcript_path;
  std::vector<std::string> sources;
  std::vector<std::string> relabel_sources;
  std::vector<JsonSourceSettings> source_settings;
  std::map<std::string, std::string> speaker_display_names;
  bool has_final_transcript = false;
  std::vector<JsonAudioFile> audio_files;

  bool operator==(const JsonDetail&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<JsonDetail>) {
  using M = JsonDetail;
  static const auto d = json::record<M>("JsonTranscriptionRunDetail", json::Unknown::Ignore,
                                        {
                                            json::field<&M::has_echo_cancellation>("has_echo_cancellation"),
                                            json::field<&M::processing>("processing"),
                                            json::field<&M::start_conditions>("start_conditions"),
                                            json::field<&M::corrections>("corrections"),
                                            json::field<&M::summary_export_pending>("summary_export_pending"),
                                            json::field<&M::entry>("entry"),
                                            json::field<&M::summary>("summary"),
                                            json::field<&M::outline>("outline"),
                                            json::field<&M::path>("path"),
                                            json::field<&M::final_transcript_path>("final_transcript_path"),
                                            json::field<&M::sources>("sources"),
                                            json::field<&M::relabel_sources>("relabel_sources"),
                                            json::field<&M::source_settings>("source_settings"),
                                            json::field<&M::speaker_display_names>("speaker_display_names"),
                                            json::field<&M::has_final_transcript>("has_final_transcript"),
                                            json::field<&M::audio_files>("audio_files"),
                                        });
  return d;
}

// ---- conversions

std::string path_text(const fs::path& p) { return to_valid_utf8(p.native()); }

std::string status_text(const TranscriptionListEntry& e) {
  if (e.status == TranscriptionRunStatus::Failed) return "failed";
  if (e.transcription_failure) return "partial_failure";
  switch (e.status) {
    case TranscriptionRunStatus::Completed: return "completed";
    case TranscriptionRunStatus::Incomplete: return "incomplete";
    case TranscriptionRunStatus::InconsistentData: return "inconsistent_data";
    case TranscriptionRunStatus::Failed: break;
  }
  return "failed";
}

std::string title_label(const TranscriptionListEntry& e) {
  switch (e.status) {
    case TranscriptionRunStatus::Completed: return e.title;
    case TranscriptionRunStatus::Failed: return "[transcription failed]";
    case TranscriptionRunStatus::Incomplete: return trim_white_space(e.title).empty() ? "[incomplete]" : e.title;
    case TranscriptionRunStatus::InconsistentData:
      return trim_white_space(e.title).empty() ? "[inconsistent data]" : e.title;
  }
  return e.title;
}

JsonListEntry json_entry(const TranscriptionListEntry& e) {
  return JsonListEntry{e.speaker_display_names, e.run_id,        e.started_at_unix_ms, e.duration_ms,
                       e.title,                 e.generated_title, e.calendar_event,   status_text(e),
                       e.summary_error,         e.transcription_failure};
}

const std::vector<std::string>* filtered_speaker_list(const domain::SpeakerOutputFilter& f) {
  if (const auto* i = std::get_if<domain::SpeakerOutputFilter::Include>(&f.value)) return &i->speakers;
  if (const auto* x = std::get_if<domain::SpeakerOutputFilter::Exclude>(&f.value)) return &x->speakers;
  return nullptr;
}

JsonSourceSettings json_settings(const ports::TranscriptionSourceSettings& s) {
  JsonSourceSettings j{s.source,
                       s.transcription_model,
                       s.transcription_language,
                       s.transcription_keywords,
                       s.fixed_speaker,
                       s.known_speakers,
                       s.speaker_identification,
                       std::nullopt,
                       s.diarization_max_speakers,
                       s.speaker_output_filter,
                       s.initial_speaker_output_filter};
  if (s.speaker_identification) {
    const auto* further = filtered_speaker_list(s.speaker_output_filter);
    auto resolved = s.speaker_identification->resolve(further ? *further : std::vector<std::string>{});
    if (!resolved.is_all()) j.resolved_identification = std::move(resolved);
  }
  return j;
}

JsonDetail json_detail(const usecase::TranscriptionRunDetail& d) {
  JsonDetail j;
  j.has_echo_cancellation = d.has_echo_cancellation;
  j.processing = d.execution.processing;
  j.start_conditions = d.execution.start_conditions;
  j.corrections = d.execution.corrections;
  j.summary_export_pending = d.execution.summary_export_pending;
  j.entry = json_entry(d.entry);
  j.summary = d.summary;
  j.outline = d.outline;
  j.path = path_text(d.path);
  if (d.final_transcript_path) j.final_transcript_path = path_text(*d.final_transcript_path);
  j.sources = d.sources;
  j.relabel_sources = d.relabel_sources;
  for (const auto& s : d.source_settings) j.source_settings.push_back(json_settings(s));
  j.speaker_display_names = d.speaker_display_names;
  j.has_final_transcript = d.has_final_transcript;
  for (const auto& a : d.audio_files) {
    j.audio_files.push_back(JsonAudioFile{a.source, a.capture_index, path_text(a.path), a.start_unix_ms, a.duration_ms});
  }
  return j;
}

// ---- text forms

void append_detail_text(std::string& out, const usecase::TranscriptionRunDetail& d) {
  const auto& e = d.entry;
  out += "run_id: " + e.run_id + "\n";
  out += "title: " + single_line_text(title_label(e)) + "\n";
  out += "summary: " + d.summary.value_or("") + "\n";
  for (const auto& o : d.outline) {
    out += "outline: +" + std::to_string(o.start_ms) + "ms " + o.heading + "\n";
  }
  out += "status: " + status_text(e) + "\n";
  out += "started_at: " + transcript_list_started_at(e.started_at_unix_ms) + "\n";
  out += "duration: " + transcript_list_duration(e.duration_ms) + "\n";
  out += "sources: ";
  for (std::size_t i = 0; i < d.sources.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += d.sources[i];
  }
  out += "\n";
  out += std::string("has_final_transcript: ") + (d.has_final_transcript ? "true" : "false") + "\n";
  out += "path: " + path_text(d.path) + "\n";
  if (d.final_transcript_path) out += "final_transcript_path: " + path_text(*d.final_transcript_path) + "\n";
  if (!d.audio_files.empty()) {
    out += "audio_files:\n";
    for (const auto& a : d.audio_files) {
      out += "  " + a.source + "\t" + std::to_string(a.capture_index) + "\t" + path_text(a.path) + "\n";
    }
  }
  if (!d.source_settings.empty()) {
    const auto& names = d.speaker_display_names;
    out += "source_settings:\n";
    for (const auto& s : d.source_settings) {
      std::string known;
      for (std::size_t i = 0; i < s.known_speakers.size(); ++i) {
        if (i > 0) known.push_back(',');
        known += speaker_reference_text(s.known_speakers[i], names);
      }
      out += "  " + s.source;
      out += "\tmodel=" + s.transcription_model;
      out += "\tlanguage=" + s.transcription_language;
      out += "\tfixed_speaker=" + (s.fixed_speaker ? speaker_reference_text(*s.fixed_speaker, names) : "-");
      out += "\tknown_speakers=" + known;
      out += "\tmax_speakers=" +
             (s.diarization_max_speakers ? std::to_string(*s.diarization_max_speakers) : std::string("-"));
      out += "\tspeaker_output=" + speaker_output_filter_summary(s.speaker_output_filter, names);
      out += "\n";
    }
  }
}

}  // namespace

std::string single_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto cp = decode_code_point(text.substr(i));
    if (!cp) {
      out.push_back(text[i++]);
      continue;
    }
    const char32_t c = cp->code_point;
    if (c == U'\t' || c == U'\n') {
      out.push_back(' ');
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += "\uFFFD";
    } else {
      out.append(text.substr(i, cp->length));
    }
    i += cp->length;
  }
  return out;
}

std::string transcript_list_started_at(std::optional<std::uint64_t> unix_ms) {
  if (!unix_ms || *unix_ms >= kFirstMsOfYear10000) return "-";
  // The offset in effect at the run's own time, so that runs of the other daylight-saving
  // season show their wall-clock start.
  std::int64_t offset = utc_offset_seconds(*unix_ms).value_or(0);
  if (offset > kMaxUtcOffsetSeconds || offset < -kMaxUtcOffsetSeconds) offset = 0;
  const auto local = time_at_offset(*unix_ms, offset);
  return local ? format_time(*local, "%Y-%m-%d %H:%M") : "-";
}

std::string transcript_list_duration(std::optional<std::uint64_t> ms) {
  if (!ms) return "-";
  const std::uint64_t h = *ms / 3600000;
  const std::uint64_t m = *ms / 1000 % 3600 / 60;
  const std::uint64_t s = *ms / 1000 % 60;
  char buf[64];
  if (*ms < 3600000) {
    std::snprintf(buf, sizeof buf, "%02" PRIu64 ":%02" PRIu64, m, s);
  } else {
    std::snprintf(buf, sizeof buf, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, h, m, s);
  }
  return buf;
}

std::string speaker_reference_text(const std::string& id, const std::map<std::string, std::string>& names) {
  auto it = names.find(id);
  if (it != names.end() && it->second != id) return it->second + " (" + id + ")";
  return id;
}

std::string speaker_output_filter_summary(const domain::SpeakerOutputFilter& filter,
                                          const std::map<std::string, std::string>& names) {
  const auto* speakers = filtered_speaker_list(filter);
  if (speakers == nullptr) return "all";
  std::string out =
      std::holds_alternative<domain::SpeakerOutputFilter::Include>(filter.value) ? "include:" : "exclude:";
  for (std::size_t i = 0; i < speakers->size(); ++i) {
    if (i > 0) out.push_back(',');
    out += speaker_reference_text((*speakers)[i], names);
  }
  return out;
}

int complete_transcript_command(const TranscriptCommandResult& result, bool json,
                                std::optional<ShowFormat> show_format) {
  std::string out;
  std::visit(Overloaded{
                 [&](const TranscriptCommandResult::List& l) {
                   if (json) {
                     JsonList list;
                     list.entries.reserve(l.entries.size());
                     for (const auto& e : l.entries) list.entries.push_back(json_entry(e));
                     out = json::to_pretty(list);
                     out.push_back('\n');
                     return;
                   }
                   for (const auto& e : l.entries) {
                     out += e.run_id;
                     out.push_back('\t');
                     out += transcript_list_started_at(e.started_at_unix_ms);
                     out.push_back('\t');
                     out += transcript_list_duration(e.duration_ms);
                     out.push_back('\t');
                     out += single_line_text(title_label(e));
                     out.push_back('\n');
                   }
                 },
                 [&](const TranscriptCommandResult::Transcript& t) {
                   out = show_format == ShowFormat::Jsonl ? t.jsonl : t.text;
                   // A completed run without speech (or whose filter kept no utterance) opens
                   // empty; say so beside the empty output.
                   if (t.text.empty()) output::write_stderr("this conversation has no transcribed speech\n");
                 },
                 [&](const TranscriptCommandResult::Path& p) { out = path_text(p.path) + "\n"; },
                 [&](const TranscriptCommandResult::Inspect& i) {
                   if (json) {
                     out = json::to_pretty(json_detail(i.detail));
                     out.push_back('\n');
                   } else {
                     append_detail_text(out, i.detail);
                   }
                 },
                 [&](const TranscriptCommandResult::Deleted& d) { out = "deleted transcript run: " + d.run_id + "\n"; },
                 [&](const TranscriptCommandResult::Retitled& r) {
                   out = "renamed transcript run " + r.run_id + ": " + single_line_text(r.title) + "\n";
                 },
             },
             result.value);
  return output::text(out);
}

}  // namespace vd::bootstrap
