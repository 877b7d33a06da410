#include "adapters/conversation_library/summary_markdown.hpp"

#include <cstdio>
#include <optional>

#include "adapters/run_store/run_layout.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace vd::adapters::summary {
namespace {

// The last millisecond of 9999-12-31 UTC; later instants have no four-digit year.
constexpr std::uint64_t kLastRenderableMs = 253402300799999ULL;


std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string date_text(const LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::string time_text(const LocalTime& t) { return two(t.hour) + ":" + two(t.minute) + ":" + two(t.second); }

// The run's offset east of UTC in seconds, from its id; UTC when the id carries none.
std::int64_t run_offset_seconds(std::string_view run_id) {
  const auto offset = parse_run_id_offset(run_id);
  if (!offset) return 0;
  return static_cast<std::int64_t>(offset->hours) * 3600 + static_cast<std::int64_t>(offset->minutes) * 60;
}

// "+09:00" style; with seconds "+09:00:00".
std::string offset_text(std::int64_t offset_seconds, bool with_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  const std::int64_t a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  std::string out(1, sign);
  out += two(static_cast<int>(a / 3600)) + ":" + two(static_cast<int>(a % 3600 / 60));
  if (with_seconds) out += ":" + two(static_cast<int>(a % 60));
  return out;
}

// RFC 3339 in the run's offset, fraction without trailing zeros.
std::optional<std::string> start_text(std::uint64_t unix_ms, std::int64_t offset_seconds) {
  if (unix_ms > kLastRenderableMs) return std::nullopt;
  const auto t = time_at_offset(unix_ms, offset_seconds);
  if (!t) return std::nullopt;
  std::string out = date_text(*t) + "T" + time_text(*t);
  if (t->millisecond != 0) {
    char frac[8];
    std::snprintf(frac, sizeof frac, "%03d", t->millisecond);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += offset_seconds == 0 ? "Z" : offset_text(offset_seconds, false);
  return out;
}

std::string outline_label(std::optional<std::uint64_t> started_at, std::uint64_t start_ms,
                          std::int64_t offset_seconds, bool english) {
  const std::string elapsed = clock_text(start_ms);
  std::optional<std::string> absolute;
  if (started_at && *started_at <= kLastRenderableMs) {
    std::uint64_t at = 0;
    if (!__builtin_add_overflow(*started_at, start_ms, &at) && at <= kLastRenderableMs) {
      const auto start_local = time_at_offset(*started_at, offset_seconds);
      const auto local = time_at_offset(at, offset_seconds);
      if (start_local && local) {
        const bool same_day =
            local->year == start_local->year && local->month == start_local->month && local->day == start_local->day;
        absolute = same_day ? time_text(*local) : date_text(*local) + " " + time_text(*local);
      }
    }
  }
  if (absolute) return english ? *absolute + " (elapsed " + elapsed + ")" : *absolute + "（開始から" + elapsed + "）";
  return english ? "Time unknown (elapsed " + elapsed + ")" : "絶対時刻不明（開始から" + elapsed + "）";
}

bool is_markdown_punctuation(char32_t c) {
  switch (c) {
    case '!': case '#': case '(': case ')': case '*': case '+': case '-': case '.':
    case '[': case '\\': case ']': case '_': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

constexpr const char* kFooterJa =
    "\n\n## 詳細\n\n- [文字起こし全文（JSONL）](transcript.jsonl)\n- [記録情報（metadata.json）](metadata.json)\n\n"
    "<!-- metadata.json・transcript.jsonl・現在の話者表示名から自動生成。直接編集せず transcript export-summary "
    "で再生成してください。 -->\n";
constexpr const char* kFooterEn =
    "\n\n## Details\n\n- [Full transcript (JSONL)](transcript.jsonl)\n- [Recording metadata](metadata.json)\n\n"
    "<!-- Generated from metadata.json, transcript.jsonl, and current speaker display names. Use transcript "
    "export-summary to regenerate; do not edit directly. -->\n";

}  // namespace

std::string escape_markdown_cell(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string_view rest = valid;
  std::string out;
  out.reserve(valid.size());
  while (!rest.empty()) {
    const auto decoded = decode_code_point(rest);
    const char32_t c = decoded ? decoded->code_point : U'\uFFFD';
    rest.remove_prefix(decoded ? decoded->length : 1);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      out += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
    } else {
      if (is_markdown_punctuation(c)) out.push_back('\\');
      append_utf8(out, c);
    }
  }
  return out;
}

std::string escape_markdown(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string_view rest = valid;
  std::string joined;
  bool pending_space = false;
  while (!rest.empty()) {
    const auto decoded = decode_code_point(rest);
    const std::size_t length = decoded ? decoded->length : 1;
    if (decoded && is_white_space(decoded->code_point)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined.push_back(' ');
      pending_space = false;
      joined.append(rest.substr(0, length));
    }
    rest.remove_prefix(length);
  }
  return escape_markdown_cell(joined);
}

std::string clock_text(std::uint64_t ms) {
  const std::uint64_t hours = ms / 3600000;
  const int minutes = static_cast<int>(ms / 1000 % 3600 / 60);
  const int seconds = static_cast<int>(ms / 1000 % 60);
  if (ms < 3600000) return two(minutes) + ":" + two(seconds);
  std::string h = std::to_string(hours);
  if (h.size() < 2) h.insert(0, "0");
  return h + ":" + two(minutes) + ":" + two(seconds);
}

bool is_unidentified_speaker(std::string_view id) {
  if (id.empty() || id == "UNKNOWN") return true;
  constexpr std::string_view kPrefix = "UNKNOWN_";
  if (id.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view digits = id.substr(kPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value))
      return false;
  }
  return value > 0;
}

std::string render_summary(const ports::TranscriptionRunMetadata& run, const SummarySpeakers& speakers, bool english) {
  const auto& entry = run.entry;
  const std::int64_t offset = run_offset_seconds(entry.run_id);
  std::string out = "# " + escape_markdown(entry.title) + "\n\n";

  if (entry.started_at_unix_ms) {
    if (auto start = start_text(*entry.started_at_unix_ms, offset))
      out += (english ? "- Started at: " : "- 開始日時: ") + *start + "\n";
  }
  if (entry.duration_ms) out += (english ? "- Duration: " : "- 記録時間: ") + clock_text(*entry.duration_ms) + "\n";
  out += "- Run ID: " + escape_markdown(entry.run_id) + (english ? "\n\n## Summary\n\n" : "\n\n## 要約\n\n");

  if (run.summary && !trim_white_space(*run.summary).empty()) {
    out += escape_markdown(*run.summary);
  } else {
    out += english ? "This recording has no summary. Refer to the transcript for details."
                   : "この記録には要約がありません。詳細は本文を参照してください。";
  }

  const bool table = !speakers.speakers.empty();
  if (table || speakers.has_unidentified) out += english ? "\n\n## Speakers\n\n" : "\n\n## 話者\n\n";
  if (table) {
    out += english ? "| ID | Display name |\n| --- | --- |\n" : "| ID | 表示名 |\n| --- | --- |\n";
    for (const auto& [id, name] : speakers.speakers)
      out += "| " + escape_markdown_cell(id) + " | " + escape_markdown_cell(name) + " |\n";
    if (speakers.has_unidentified) out += "\n";
  }
  if (speakers.has_unidentified)
    out += english ? "Some utterances have unidentified speakers." : "話者を特定できない発言が含まれます。";

  if (!run.outline.empty()) {
    const std::string note_offset = offset_text(offset, true);
    out += english ? "\n\n## Topics\n\nTimes are in UTC" + note_offset +
                         ". Parentheses show elapsed time since recording started.\n\n"
                   : "\n\n## 目次\n\n時刻は UTC" + note_offset + "。括弧内は記録開始からの経過時間。\n\n";
    for (std::size_t i = 0; i < run.outline.size(); ++i) {
      const auto& item = run.outline[i];
      out += "- " + outline_label(entry.started_at_unix_ms, item.start_ms, offset, english) + " " +
             escape_markdown(item.heading);
      if (i + 1 < run.outline.size()) out += "\n";
    }
  }
  out += english ? kFooterEn : kFooterJa;
  return out;
}

}  // namespace vd::adapters::summary
