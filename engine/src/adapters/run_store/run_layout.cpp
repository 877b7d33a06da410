#include "adapters/run_store/run_layout.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "adapters/run_store/run_metadata.hpp"
#include "adapters/run_store/store_error.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using ports::CaptureStoreError;

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

std::atomic<std::uint64_t> g_run_sequence{0};

FileError invalid_data(std::string text) { return FileError{EINVAL, std::move(text)}; }

bool is_char_boundary(std::string_view text, std::size_t pos) {
  if (pos == text.size()) return true;
  if (pos > text.size()) return false;
  return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Path components with empty and "." parts dropped, so "a//b/./c" equals "a/b/c".
std::vector<std::string> plain_components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

int source_rank(const domain::TranscriptSource& s) {
  if (std::holds_alternative<domain::TranscriptSource::Microphone>(s.value)) return 0;
  if (std::holds_alternative<domain::TranscriptSource::Application>(s.value)) return 1;
  return 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Run ids

std::optional<std::string> format_run_id_time(std::uint64_t unix_ms, std::int64_t offset_seconds) {
  if (offset_seconds < -kMaxUtcOffsetSeconds || offset_seconds > kMaxUtcOffsetSeconds) return std::nullopt;
  const auto local = time_at_offset(unix_ms, offset_seconds);
  if (!local) return std::nullopt;
  return format_time(*local, "%Y%m%dT%H%M%S_%f%z");
}

Result<std::string, CaptureStoreError> current_session_dir_name() {
  const std::uint64_t now = platform::effects().wall_ms();
  const auto offset = utc_offset_seconds(now);
  if (!offset || *offset < -kMaxUtcOffsetSeconds || *offset > kMaxUtcOffsetSeconds) {
    return fail(store_error(CaptureStoreError::Kind::TimezoneOffset,
                            "The system's UTC offset could not be determined"));
  }
  auto prefix = format_run_id_time(now, *offset);
  if (!prefix) {
    return fail(store_error(CaptureStoreError::Kind::SessionDirectoryName, "the local date is out of range"));
  }
  const std::uint64_t seq = g_run_sequence.fetch_add(1, std::memory_order_relaxed);
  return *prefix + "-" + std::to_string(static_cast<long long>(::getpid())) + "-" + std::to_string(seq);
}

bool is_safe_run_id(std::string_view run_id) {
  if (run_id.empty() || run_id == "." || run_id == "..") return false;
  return run_id.find('/') == std::string_view::npos && run_id.find('\0') == std::string_view::npos;
}

Result<CaptureSessionDirs, CaptureStoreError> create_session_dirs(const fs::path& text_root,
                                                                  const fs::path& audio_root) {
  auto id = current_session_dir_name();
  if (!id) return fail(std::move(id).error());
  CaptureSessionDirs dirs;
  dirs.run_id = std::move(id).value();
  dirs.run_dir = text_root / "runs" / dirs.run_id;
  dirs.audio_run_dir = audio_root / "runs" / dirs.run_id;

  auto lock = acquire_shared_run_lock(text_root, dirs.run_id);
  if (!lock) return fail(store_error(CaptureStoreError::Kind::SessionLock, lock.error().text));
  dirs.run_lock = std::move(lock).value();

  for (const fs::path* dir : {&dirs.run_dir, &dirs.audio_run_dir}) {
    if (auto made = ensure_private_dir(*dir); !made) {
      return fail(store_error(CaptureStoreError::Kind::StorageDirectories, made.error().text));
    }
  }
  return dirs;
}

Result<void, FileError> CaptureSessionDirs::save_start_conditions(const StartConditionsRequest& request) const {
  json::Object conditions;
  conditions.emplace("version", std::uint64_t{1});
  conditions.emplace("entered_via", request.entered_via_desktop ? "desktop" : "cli");
  conditions.emplace("resolution_version", std::uint64_t{1});
  conditions.emplace("applied_audio_input", request.applied_audio_input);
  if (request.situation) conditions.emplace("situation", json::to_value(*request.situation));
  if (request.generation_language) conditions.emplace("generation_language", *request.generation_language);

  json::Object doc;
  doc.emplace("start_conditions", json::Value(std::move(conditions)));
  doc.emplace("corrections", json::Value(json::Array{}));
  if (request.display_title) {
    const std::string_view trimmed = trim_white_space(*request.display_title);
    if (!trimmed.empty()) doc.emplace("display_title", std::string(trimmed));
  }
  if (request.calendar_event) doc.emplace("calendar_event", json::to_value(*request.calendar_event));
  if (request.processing) doc.emplace("processing", json::to_value(*request.processing));
  return write_json_atomic(run_dir / "metadata.json", json::Value(std::move(doc)));
}

// ---------------------------------------------------------------------------------------
// Paths of one source

std::string capture_stem(std::uint64_t n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "capture-%06llu", static_cast<unsigned long long>(n));
  return buf;
}

const json::RecordDesc& json_describe(json::Tag<AudioMetadata>) {
  static const auto d = json::record<AudioMetadata>(
      "AudioMetadata", json::Unknown::Ignore,
      {
          json::field<&AudioMetadata::capture_start_ms>("capture_start_ms"),
          json::field<&AudioMetadata::duration_ms>("duration_ms"),
          json::field<&AudioMetadata::relative_path>("relative_path"),
      });
  return d;
}

SessionPaths SessionPaths::for_source(const CaptureSessionDirs& dirs, const domain::TranscriptSource& source) {
  const std::string dir = source.as_storage_dir_name();
  const fs::path text_dir = dirs.run_dir / "sources" / dir;
  SessionPaths p;
  p.audio_relative_dir = fs::path("runs") / dirs.run_id / "sources" / dir / "audios";
  p.audios_dir = dirs.audio_run_dir / "sources" / dir / "audios";
  p.captures_dir = text_dir / "captures";
  p.metadata_path = text_dir / "metadata.json";
  p.transcript_path = text_dir / "transcript.jsonl";
  p.merge_audit_path = text_dir / "merge-audit.jsonl";
  p.audio_extension = "wav";
  return p;
}

fs::path SessionPaths::audio_path(std::uint64_t n) const {
  return audios_dir / (capture_stem(n) + "." + audio_extension);
}

fs::path SessionPaths::capture_path(std::uint64_t n) const { return captures_dir / (capture_stem(n) + ".json"); }

fs::path SessionPaths::audio_relative_path(std::uint64_t n) const {
  return audio_relative_dir / (capture_stem(n) + "." + audio_extension);
}

Result<fs::path, FileError> SessionPaths::existing_audio_path(std::uint64_t n) const {
  const std::string stem = capture_stem(n);
  auto text = read_file(captures_dir / (stem + ".audio.json"));
  if (!text) {
    if (text.error().code == ENOENT) return audio_path(n);
    return fail(std::move(text).error());
  }
  auto meta = json::from_text<AudioMetadata>(*text);
  if (!meta) return fail(invalid_data(meta.error().message));

  // Only this capture's own audio in this source is acceptable, whatever the file says.
  const auto named = plain_components(meta->relative_path);
  const auto expected_dir = plain_components(audio_relative_dir);
  bool matches = false;
  for (const char* ext : {".wav", ".opus"}) {
    auto expected = expected_dir;
    expected.push_back(stem + ext);
    if (named == expected) matches = true;
  }
  if (!matches) return fail(invalid_data("Invalid audio metadata path"));
  fs::path out = audios_dir / named.back();
  if (!path_within_root(audios_dir, out)) return fail(invalid_data("Invalid audio metadata path"));
  return out;
}

// ---------------------------------------------------------------------------------------
// Sources of a run

bool transcript_source_less(const domain::TranscriptSource& a, const domain::TranscriptSource& b) {
  const int ra = source_rank(a);
  const int rb = source_rank(b);
  if (ra != rb) return ra < rb;
  if (ra == 1) return *a.bundle_id() < *b.bundle_id();
  return false;
}

Result<std::vector<domain::TranscriptSource>, FileError> stored_source_keys(const fs::path& run_dir) {
  const fs::path sources = run_dir / "sources";
  std::vector<domain::TranscriptSource> out;
  std::error_code ec;
  fs::directory_iterator it(sources, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return fail(FileError::from_errno("read directory", sources, ec.value()));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(FileError::from_errno("read directory", sources, ec.value()));
    const fs::directory_entry& entry = *it;
    const fs::file_status st = entry.symlink_status(ec);
    if (ec) return fail(FileError::from_errno("stat", entry.path(), ec.value()));
    if (!fs::is_directory(st)) continue;

    const std::string name = entry.path().filename().native();
    const fs::path key_path = sources / name / "source.json";
    auto text = read_file(key_path);
    if (!text) return fail(std::move(text).error());
    auto source = json::from_text<domain::TranscriptSource>(*text);
    if (!source) return fail(invalid_data(source.error().message));
    if (source->as_storage_dir_name() != name) {
      return fail(invalid_data("source directory does not match source key"));
    }
    out.push_back(std::move(source).value());
  }
  if (ec) return fail(FileError::from_errno("read directory", sources, ec.value()));
  std::stable_sort(out.begin(), out.end(), transcript_source_less);
  return out;
}

// ---------------------------------------------------------------------------------------
// Run id parsers

std::optional<std::uint32_t> parse_digits(std::string_view text, std::size_t start, std::size_t end) {
  if (end < start || !is_char_boundary(text, start) || !is_char_boundary(text, end)) return std::nullopt;
  std::string_view part = text.substr(start, end - start);
  if (part.empty() || part == "+" || part == "-") return std::nullopt;
  if (part.front() == '+') part.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<RunIdOffset> parse_run_id_offset(std::string_view run_id) {
  if (run_id.size() < 24) return std::nullopt;
  const char sign = run_id[19];
  if (sign != '+' && sign != '-') return std::nullopt;
  const auto hours = parse_digits(run_id, 20, 22);
  const auto minutes = parse_digits(run_id, 22, 24);
  if (!hours || !minutes || *hours > 25 || *minutes > 59) return std::nullopt;
  const int factor = sign == '-' ? -1 : 1;
  return RunIdOffset{factor * static_cast<int>(*hours), factor * static_cast<int>(*minutes)};
}

std::optional<std::uint64_t> parse_run_id_started_at_unix_ms(std::string_view run_id) {
  if (run_id.size() < 24) return std::nullopt;
  const auto year = parse_digits(run_id, 0, 4);
  const auto month = parse_digits(run_id, 4, 6);
  const auto day = parse_digits(run_id, 6, 8);
  if (!year || !month || !day || run_id[8] != 'T') return std::nullopt;
  const auto hour = parse_digits(run_id, 9, 11);
  const auto minute = parse_digits(run_id, 11, 13);
  const auto second = parse_digits(run_id, 13, 15);
  if (!hour || !minute || !second || run_id[15] != '_') return std::nullopt;
  const auto milli = parse_digits(run_id, 16, 19);
  const auto offset = parse_run_id_offset(run_id);
  if (!milli || !offset) return std::nullopt;

  if (*month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59 || *milli > 999) return std::nullopt;

  const std::int64_t local_ms = days_from_civil(*year, *month, *day) * kMsPerDay +
                                (static_cast<std::int64_t>(*hour) * 3600 + *minute * 60 + *second) * 1000 + *milli;
  const std::int64_t offset_ms = (static_cast<std::int64_t>(offset->hours) * 3600 + offset->minutes * 60) * 1000;
  const std::int64_t utc_ms = local_ms - offset_ms;
  if (utc_ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(utc_ms);
}

}  // namespace vd::adapters
