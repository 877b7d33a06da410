#include "adapters/conversation_library/failed_captures.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/conversation_library/capture_names.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "adapters/run_store/run_metadata.hpp"
#include "adapters/storage/coordinated_audio.hpp"
#include "common/files.hpp"
#include "common/time.hpp"
#include "domain/language.hpp"

namespace vd::adapters::retry {
namespace {

namespace fs = std::filesystem;
using ports::RetryError;
using ports::TranscriptionListStoreError;

std::optional<std::uint64_t> integer(const json::Value* v) {
  if (v == nullptr || v->as_u64() == nullptr) return std::nullopt;
  return *v->as_u64();
}
std::optional<std::uint64_t> integer_at(const json::Value& object, std::string_view key) {
  return integer(object.find(key));
}
const std::string* text_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v == nullptr ? nullptr : v->as_string();
}

bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// Reads and parses a JSON file; both failures are Storage with the display text.
Result<json::Value, RetryError> read_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return fail(RetryError::storage(text.error().text));
  auto value = json::parse(*text);
  if (!value) return fail(RetryError::storage(value.error().message));
  return std::move(*value);
}

// A regular file read as JSON, or nothing when the path is not a regular file.
Result<std::optional<json::Value>, RetryError> read_json_if_file(const fs::path& path) {
  if (!is_plain_file(path)) return std::optional<json::Value>();
  auto value = read_json(path);
  if (!value) return fail(std::move(value).error());
  return std::optional<json::Value>(std::move(*value));
}

const json::Array* outcomes_of(const json::Value& metadata) {
  const json::Value* v = metadata.find("source_outcomes");
  return v == nullptr ? nullptr : v->as_array();
}

bool retry_pending(const json::Value& metadata) {
  const json::Value* v = metadata.find("retry_pending");
  return v != nullptr && v->as_bool() != nullptr && *v->as_bool();
}

std::uint64_t expected_failures(const json::Value& metadata) {
  if (retry_pending(metadata)) return 0;
  std::uint64_t sum = 0;
  if (const auto* outcomes = outcomes_of(metadata)) {
    for (const auto& o : *outcomes) sum = saturating_add_ms(sum, integer_at(o, "transcription_failure_count").value_or(0));
  }
  return sum;
}

// The captures folders of a run's source folders, in directory order; unreadable ones skipped.
std::vector<fs::path> capture_dirs(const fs::path& run_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(run_dir / "sources", ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path() / "captures");
  }
  return out;
}

bool any_failure_record(const fs::path& run_dir) {
  for (const auto& dir : capture_dirs(run_dir)) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().ends_with(".failure.json")) return true;
    }
  }
  return false;
}

// The duration of a WAV in whole milliseconds, or nothing when it cannot be measured.
std::optional<std::uint64_t> measured_duration(const fs::path& audio) {
  auto bytes = coordinated_audio::read(audio);
  if (!bytes) return std::nullopt;
  auto wav = audio_codec::parse_wav(*bytes);
  if (!wav || wav->format.sample_rate == 0 || wav->format.channels == 0) return std::nullopt;
  return wav->sample_count() / wav->format.channels * 1000 / wav->format.sample_rate;
}

Result<void, RetryError> inventory_source(const fs::path& run_dir, const fs::path& audio_run_dir,
                                          const domain::TranscriptSource& source, bool check_audio,
                                          std::vector<InventoryCapture>& out) {
  const std::string dir_name = source.as_storage_dir_name();
  const fs::path source_dir = run_dir / "sources" / dir_name;
  const fs::path captures = source_dir / "captures";
  const fs::path audios = audio_run_dir / "sources" / dir_name / "audios";

  std::optional<std::uint64_t> capture_duration;
  std::uint64_t capture_overlap = 0;
  {
    auto text = read_file(source_dir / "metadata.json");
    if (text) {
      auto value = json::parse(*text);
      if (!value) return fail(RetryError::storage(value.error().message));
      capture_duration = integer_at(*value, "capture_duration_ms");
      capture_overlap = integer_at(*value, "capture_overlap_ms").value_or(0);
    } else if (text.error().code != ENOENT) {
      return fail(RetryError::storage(text.error().text));
    }
  }

  std::vector<fs::path> audio_list;
  std::error_code ec;
  if (check_audio) {
    fs::directory_iterator it(audios, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      if (ec == std::errc::permission_denied) return fail(RetryError::of(RetryError::Kind::AudioAccessDenied));
      return fail(RetryError::storage(FileError::from_errno("read directory", audios, ec.value()).text));
    }
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        audio_list.push_back(it->path());
      }
      if (ec) return fail(RetryError::storage(FileError::from_errno("read directory", audios, ec.value()).text));
    }
  }

  ec.clear();
  fs::directory_iterator it(captures, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(RetryError::storage(FileError::from_errno("read directory", captures, ec.value()).text));
      const std::string name = it->path().filename().native();
      std::optional<std::uint64_t> index;
      for (std::string_view suffix : {".audio.json", ".timing.json", ".failure.json", ".json"}) {
        if ((index = capture_index_with_suffix(name, suffix))) break;
      }
      if (!index) continue;
      const std::string stem = capture_stem(*index);
      fs::path audio = audios / (stem + ".wav");
      auto sidecar = read_file(captures / (stem + ".audio.json"));
      if (!sidecar) {
        if (is_plain_file(audios / (stem + ".opus"))) audio = audios / (stem + ".opus");
      } else {
        auto value = json::parse(*sidecar);
        if (!value) return fail(RetryError::storage(value.error().message));
        if (const json::Value* rel = value->find("relative_path")) {
          const std::string* text = rel->as_string();
          if (text == nullptr) return fail(RetryError::of(RetryError::Kind::AudioIncomplete));
          const fs::path expected =
              fs::path("runs") / run_dir.filename() / "sources" / dir_name / "audios" / stem;
          const fs::path stored(*text);
          if (same_path_components(stored, fs::path(expected).concat(".wav"))) {
            audio = audios / (stem + ".wav");
          } else if (same_path_components(stored, fs::path(expected).concat(".opus"))) {
            audio = audios / (stem + ".opus");
          } else {
            return fail(RetryError::of(RetryError::Kind::AudioIncomplete));
          }
        }
      }
      if (std::find(audio_list.begin(), audio_list.end(), audio) == audio_list.end()) audio_list.push_back(audio);
    }
    if (ec) return fail(RetryError::storage(FileError::from_errno("read directory", captures, ec.value()).text));
  }

  std::stable_sort(audio_list.begin(), audio_list.end());

  // A capture of full length (longer than the overlap) is followed by the next one a stride later.
  const std::uint64_t nominal = capture_duration.value_or(0);
  const std::uint64_t stride = nominal > capture_overlap ? nominal - capture_overlap : 0;
  std::uint64_t previous = 0;
  std::uint64_t predicted = 0;
  bool chain = true;
  for (const fs::path& audio : audio_list) {
    const std::string name = audio.filename().native();
    auto index = capture_index_with_suffix(name, ".wav");
    if (!index) index = capture_index_with_suffix(name, ".opus");
    if (!index) continue;
    const std::string stem = capture_stem(*index);
    const fs::path record_path = captures / (stem + ".json");

    auto record = read_json_if_file(record_path);
    if (!record) return fail(std::move(record).error());
    auto timing = read_json_if_file(captures / (stem + ".timing.json"));
    if (!timing) return fail(std::move(timing).error());
    std::optional<json::Value> sidecar;
    if (auto text = read_file(captures / (stem + ".audio.json"))) {
      if (auto value = json::parse(*text)) sidecar = std::move(*value);
    }

    std::optional<std::uint64_t> duration;
    if (sidecar) duration = integer_at(*sidecar, "duration_ms");
    if (!duration && *record) {
      if (const json::Value* src = (*record)->find("source_audio")) duration = integer_at(*src, "duration_ms");
    }
    if (!duration && check_audio) duration = measured_duration(audio);

    std::optional<std::uint64_t> position;
    if (*record) position = integer_at(**record, "capture_start_ms");
    if (!position && *timing) position = integer_at(**timing, "capture_start_ms");
    if (!position && sidecar) position = integer_at(*sidecar, "capture_start_ms");
    if (!position && check_audio && chain && *index == previous + 1) position = predicted;

    chain = false;
    if (position && duration && capture_duration && *duration == nominal && *duration > capture_overlap &&
        *position <= UINT64_MAX - stride) {
      predicted = *position + stride;
      chain = true;
    }
    out.push_back(InventoryCapture{source, *index, position, duration, audio, record_path, is_plain_file(record_path)});
    previous = *index;
  }
  return {};
}

}  // namespace

bool has_failures(const json::Value& metadata) {
  if (retry_pending(metadata)) return true;
  if (const auto* outcomes = outcomes_of(metadata)) {
    for (const auto& o : *outcomes) {
      const std::string* status = text_at(o, "status");
      if (status != nullptr && (*status == "failed" || *status == "partial_failure")) return true;
    }
  }
  return false;
}

RunPartCounts count_run_parts(const json::Value& meta, const fs::path& run_dir, const fs::path* audio_run_dir) {
  RunPartCounts counts;
  std::error_code ec;
  for (fs::directory_iterator it(run_dir / "sources", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path captures = it->path() / "captures";
    std::vector<std::uint64_t> indexes;
    std::vector<std::uint64_t> records;
    std::error_code dir_ec;
    for (fs::directory_iterator c(captures, dir_ec), c_end; !dir_ec && c != c_end; c.increment(dir_ec)) {
      const std::string name = c->path().filename().native();
      std::optional<std::uint64_t> index;
      for (std::string_view suffix : {".audio.json", ".timing.json", ".failure.json"}) {
        if ((index = capture_index_with_suffix(name, suffix))) break;
      }
      if (!index) {
        index = capture_index_with_suffix(name, ".json");
        if (index) records.push_back(*index);
      }
      if (index) indexes.push_back(*index);
    }
    std::vector<std::uint64_t> audio;
    if (audio_run_dir != nullptr) {
      const fs::path audios = *audio_run_dir / "sources" / it->path().filename() / "audios";
      std::error_code audio_ec;
      for (fs::directory_iterator a(audios, audio_ec), a_end; !audio_ec && a != a_end; a.increment(audio_ec)) {
        // A plain file by the type the listing gave (no stat per file on a library's hot path).
        std::error_code type_ec;
        if (a->is_symlink(type_ec) || !a->is_regular_file(type_ec)) continue;
        const std::string name = a->path().filename().native();
        auto index = capture_index_with_suffix(name, ".wav");
        if (!index) index = capture_index_with_suffix(name, ".opus");
        if (index) audio.push_back(*index);
      }
    }
    indexes.insert(indexes.end(), audio.begin(), audio.end());
    std::sort(audio.begin(), audio.end());
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    std::sort(records.begin(), records.end());
    for (std::uint64_t index : indexes) {
      if (std::binary_search(records.begin(), records.end(), index)) {
        ++counts.saved;
        continue;
      }
      ++counts.failed;
      if (std::binary_search(audio.begin(), audio.end(), index)) ++counts.retryable;
    }
  }
  counts.failed = std::max(counts.failed, expected_failures(meta));
  return counts;
}

RunPartCounts count_run_parts(const fs::path& run_dir, const fs::path* audio_run_dir) {
  auto metadata = read_json_if_file(run_dir / "metadata.json");
  const json::Value none = json::Value(json::Object{});
  return count_run_parts(metadata && *metadata ? **metadata : none, run_dir, audio_run_dir);
}

Result<std::vector<InventoryCapture>, RetryError> inventory_with_audio(const fs::path& run_dir,
                                                                      const fs::path& audio_run_dir, bool check_audio) {
  auto sources = stored_source_keys(run_dir);
  if (!sources) return fail(RetryError::storage(sources.error().text));
  std::vector<InventoryCapture> out;
  for (const auto& source : *sources) VD_TRY(inventory_source(run_dir, audio_run_dir, source, check_audio, out));
  return out;
}

Result<std::optional<ports::TranscriptionFailure>, RetryError> failure_report_with_audio(const fs::path& run_dir,
                                                                                        const fs::path& audio_run_dir,
                                                                                        bool check_audio) {
  using Report = std::optional<ports::TranscriptionFailure>;
  auto metadata = read_json_if_file(run_dir / "metadata.json");
  if (!metadata) return fail(std::move(metadata).error());
  if (!*metadata) return Report();
  return failure_report_for_metadata(**metadata, run_dir, audio_run_dir, check_audio);
}

namespace {

// Window ends are whole milliseconds of exact durations: the last one may end a little short.
constexpr std::uint64_t kCaptureEndToleranceMs = 10;

// How far the captures of `source` whose position and length are known reach (0: none).
std::uint64_t captured_through(const std::vector<InventoryCapture>& inventory, const domain::TranscriptSource& source) {
  std::uint64_t through = 0;
  for (const auto& c : inventory) {
    if (c.source == source && c.capture_start_ms && c.duration_ms)
      through = std::max(through, saturating_add_ms(*c.capture_start_ms, *c.duration_ms));
  }
  return through;
}

// True when the captures of the source `key` reach the end of the recording its session metadata
// gives (within a window end's rounding). Without that metadata, or the length in it, nothing
// proves that the saved parts hold the whole recording: false.
bool captured_to_its_end(const std::vector<InventoryCapture>& inventory, const std::string& key,
                         const fs::path& run_dir) {
  const auto any =
      std::find_if(inventory.begin(), inventory.end(), [&](const auto& c) { return c.source.key() == key; });
  if (any == inventory.end()) return false;
  auto session = read_json_if_file(run_dir / "sources" / any->source.as_storage_dir_name() / "metadata.json");
  if (!session || !*session) return false;
  const auto length = integer_at(**session, "recording_duration_ms");
  return length && saturating_add_ms(captured_through(inventory, any->source), kCaptureEndToleranceMs) >= *length;
}

}  // namespace

Result<std::optional<ports::TranscriptionFailure>, RetryError> failure_report_for_metadata(
    const json::Value& meta, const fs::path& run_dir, const fs::path& audio_run_dir, bool check_audio) {
  using Report = std::optional<ports::TranscriptionFailure>;
  if (!has_failures(meta) && !any_failure_record(run_dir)) return Report();

  auto inventory = inventory_with_audio(run_dir, audio_run_dir, check_audio);
  if (!inventory) return fail(std::move(inventory).error());
  std::vector<const InventoryCapture*> failed;
  for (const auto& c : *inventory) {
    if (!c.saved) failed.push_back(&c);
  }
  const RunPartCounts counts = count_run_parts(meta, run_dir, &audio_run_dir);

  std::optional<std::string> reason;
  if (counts.failed == 0 || counts.retryable < counts.failed) reason = "Saved audio for failed parts is missing.";
  if (std::any_of(failed.begin(), failed.end(), [](const auto* c) { return !c->capture_start_ms || !c->duration_ms; })) {
    reason = "The position or duration of a failed part could not be confirmed.";
  }
  const json::Array* outcomes = outcomes_of(meta);
  if (outcomes != nullptr) {
    for (const auto& o : *outcomes) {
      const std::string* status = text_at(o, "status");
      if (status == nullptr || *status != "failed") continue;
      // A source that ended early is retried from its failed parts when their audio is kept and
      // its saved captures reach the end of its recording.
      const std::string* key = text_at(o, "source");
      const bool kept = key != nullptr && std::any_of(failed.begin(), failed.end(), [&](const auto* c) {
        return c->source.key() == *key && is_plain_file(c->audio_path);
      });
      if (kept && captured_to_its_end(*inventory, *key, run_dir)) continue;
      const std::string* message = text_at(o, "error_message");
      reason = message != nullptr ? *message
                                  : std::string("The source did not finish capturing. Retry of saved parts cannot "
                                                "recover the missing recording.");
      break;
    }
  }

  ports::TranscriptionFailure report;
  for (const auto* c : failed) {
    ports::FailedCapture fc;
    fs::path failure_path = c->capture_path;
    failure_path.replace_extension(".failure.json");
    if (auto record = read_json(failure_path)) {
      if (const std::string* message = text_at(*record, "message")) fc.error = *message;
    }
    fc.source = c->source.key();
    fc.capture_index = c->capture_index;
    fc.duration_ms = c->duration_ms;
    std::optional<std::uint64_t> recording_start;
    if (outcomes != nullptr) {
      for (const auto& o : *outcomes) {
        const std::string* key = text_at(o, "source");
        if (key != nullptr && *key == fc.source) {
          recording_start = integer_at(o, "started_at_unix_ms");
          break;
        }
      }
    }
    if (!recording_start) recording_start = integer_at(meta, "started_at_unix_ms");
    if (recording_start && c->capture_start_ms && *c->capture_start_ms <= UINT64_MAX - *recording_start) {
      fc.start_unix_ms = *recording_start + *c->capture_start_ms;
    }
    report.captures.push_back(std::move(fc));
  }
  report.failed = counts.failed;
  report.total = counts.total();
  report.retryable = !reason.has_value();
  report.reason = std::move(reason);
  return Report(std::move(report));
}

bool is_unfinished(const json::Value& metadata) {
  return metadata.find("start_conditions") != nullptr && metadata.find("mode") == nullptr &&
         metadata.find("source_outcomes") == nullptr;
}

namespace {

// The process that created the run, from its id ("...-<pid>-<sequence>"), still runs (or the id
// names none: then nothing can be told).
bool run_process_running(const std::string& run_id) {
  const std::size_t last = run_id.rfind('-');
  if (last == std::string::npos || last == 0) return true;
  const std::size_t before = run_id.rfind('-', last - 1);
  if (before == std::string::npos) return true;
  const std::string digits = run_id.substr(before + 1, last - before - 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return true;
  const pid_t pid = static_cast<pid_t>(std::stol(digits));
  if (pid <= 0) return true;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The capture indexes of one source's captures folder: those with saved audio and those with a
// transcript record (sorted); a capture whose audio has no record was not transcribed.
struct CaptureFiles {
  std::vector<std::uint64_t> audio;
  std::vector<std::uint64_t> records;
  bool unreadable = false;
};

CaptureFiles list_capture_files(const fs::path& dir) {
  CaptureFiles out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (auto index = capture_index_with_suffix(name, ".audio.json")) {
      out.audio.push_back(*index);
    } else if (name.ends_with(".timing.json") || name.ends_with(".failure.json")) {
      continue;
    } else if (auto record = capture_index_with_suffix(name, ".json")) {
      out.records.push_back(*record);
    }
  }
  out.unreadable = static_cast<bool>(ec);
  std::sort(out.records.begin(), out.records.end());
  return out;
}

}  // namespace

bool holds_saved_capture(const fs::path& run_dir) {
  for (const auto& dir : capture_dirs(run_dir)) {
    const CaptureFiles files = list_capture_files(dir);
    if (files.unreadable) {
      std::error_code ec;
      if (fs::exists(dir, ec) || ec) return true;
      continue;
    }
    if (!files.audio.empty() || !files.records.empty()) return true;
  }
  return false;
}

bool abandoned_before_first_capture(const json::Value& run_metadata, const fs::path& run_dir) {
  return is_unfinished(run_metadata) && !run_process_running(run_dir.filename().native()) &&
         !holds_saved_capture(run_dir);
}

bool is_abandoned(const json::Value& run_metadata, const fs::path& run_dir) {
  return is_unfinished(run_metadata) && !run_process_running(run_dir.filename().native());
}

std::optional<ports::TranscriptionFailure> unfinished_failure_summary(const json::Value& run_metadata,
                                                                      const fs::path& run_dir,
                                                                      const fs::path* audio_run_dir) {
  if (!is_abandoned(run_metadata, run_dir)) return std::nullopt;
  const RunPartCounts parts = count_run_parts(run_metadata, run_dir, audio_run_dir);
  if (parts.total() == 0) return std::nullopt;  // no capture was saved: nothing to retry
  ports::TranscriptionFailure summary;
  summary.failed = parts.failed;
  summary.total = parts.total();
  return summary;
}

Result<std::optional<json::Value>, RetryError> unfinished_run_metadata(const json::Value& run_metadata,
                                                                       const fs::path& run_dir,
                                                                       const fs::path& audio_run_dir) {
  using Recovered = std::optional<json::Value>;
  if (!is_unfinished(run_metadata)) return Recovered();
  auto sources = stored_source_keys(run_dir);
  if (!sources) return fail(RetryError::storage(sources.error().text));
  auto inventory = inventory_with_audio(run_dir, audio_run_dir, true);
  if (!inventory) return fail(std::move(inventory).error());
  // Killed before its first capture was saved: nothing to recover.
  if (inventory->empty()) return Recovered();

  ports::MixedCaptureSessionMetadata record;
  record.mode = "mixed";
  record.title_generation.method = "pending";
  std::uint64_t start = UINT64_MAX;
  std::uint64_t end = 0;
  for (const auto& source : *sources) {
    const fs::path path = run_dir / "sources" / source.as_storage_dir_name() / "metadata.json";
    if (!is_plain_file(path)) continue;
    auto text = read_file(path);
    if (!text) return fail(RetryError::storage(text.error().text));
    auto session = json::from_text<ports::CaptureSessionMetadata>(*text);
    if (!session) return fail(RetryError::storage(session.error().message));
    if (!record.processing) record.processing = session->processing;
    start = std::min(start, session->started_at_unix_ms);
    end = std::max(end, saturating_add_ms(session->started_at_unix_ms, session->recording_duration_ms));

    const auto unsaved = static_cast<std::uint64_t>(std::count_if(
        inventory->begin(), inventory->end(), [&](const auto& c) { return c.source == source && !c.saved; }));
    const std::uint64_t through = captured_through(*inventory, source);
    ports::MixedCaptureSourceOutcome outcome;
    outcome.source = source;
    outcome.started_at_unix_ms = session->started_at_unix_ms;
    outcome.status = unsaved > 0 ? ports::MixedCaptureSourceStatus::PartialFailure
                                 : ports::MixedCaptureSourceStatus::Succeeded;
    outcome.transcription_failure_count = unsaved;
    // Ended before its windows reached the end of its recording: the rest has no saved audio, and
    // a retry of the saved parts could not finish the source.
    if (saturating_add_ms(through, kCaptureEndToleranceMs) < session->recording_duration_ms) {
      outcome.status = ports::MixedCaptureSourceStatus::Failed;
      outcome.error_message = "The transcription ended before the whole recording was captured; the audio after " +
                              std::to_string(through / 1000) +
                              " s was not saved, so a retry cannot recover it. Transcribe the recording again.";
    }
    record.source_settings.push_back(ports::MixedCaptureSourceSettings::from_session(source, *session));
    record.source_outcomes.push_back(std::move(outcome));
  }
  if (record.source_outcomes.empty()) return Recovered();
  // The sources save their settings before the run knows its providers: the providers and the
  // language asked for are those the run saved when it started.
  if (!record.processing) {
    if (const json::Value* saved = run_metadata.find("processing"); saved != nullptr && !saved->is_null()) {
      auto snapshot = json::from_value<domain::ProcessingSnapshot>(*saved);
      if (!snapshot) return fail(RetryError::storage(snapshot.error().message));
      record.processing = std::move(*snapshot);
    }
  }
  if (const json::Value* conditions = run_metadata.find("start_conditions")) {
    const json::Value* language = conditions->find("generation_language");
    if (language != nullptr && language->as_string() != nullptr)
      if (auto parsed = domain::language_from_text(*language->as_string())) record.title_generation.language = *parsed;
  }
  // Where the audio came from is known to the process that ended; its span is what the sources
  // recorded.
  const bool file = record.source_outcomes.size() == 1 &&
                    std::holds_alternative<domain::TranscriptSource::File>(record.source_outcomes[0].source.value);
  record.origin = file ? ports::TranscriptionOrigin::audio_file("", start)
                       : ports::TranscriptionOrigin::recording_range(start, std::max(start, end), {});

  json::Value value = json::to_value(record);
  json::Object* object = value.as_object();
  if (object == nullptr) return fail(RetryError::storage("Metadata must be an object"));
  for (const char* key : kRunHistoryKeys) {
    if (const json::Value* kept = run_metadata.find(key)) (*object)[key] = *kept;
  }
  return Recovered(std::move(value));
}

bool every_source_transcribed(const fs::path& run_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(run_dir / "sources", ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_plain_file(it->path() / "metadata.json")) continue;
    const CaptureFiles files = list_capture_files(it->path() / "captures");
    if (files.unreadable || files.records.empty()) return false;
    for (std::uint64_t index : files.audio) {
      if (!std::binary_search(files.records.begin(), files.records.end(), index)) return false;
    }
  }
  return !ec;
}

Result<std::optional<ports::TranscriptionFailure>, TranscriptionListStoreError> metadata_failure_report(
    const fs::path& run_dir, const fs::path& audio_run_dir) {
  using Report = std::optional<ports::TranscriptionFailure>;
  auto metadata = read_json_if_file(run_dir / "metadata.json");
  if (!metadata) return fail(TranscriptionListStoreError::read_run(metadata.error().text()));
  // A run whose process ended before it finished is reported from the closing record a retry
  // recovers for it, so its details give the list's counts, whether a retry can finish it and why not.
  if (*metadata && is_abandoned(**metadata, run_dir)) {
    auto recovered = unfinished_run_metadata(**metadata, run_dir, audio_run_dir);
    if (!recovered) return fail(TranscriptionListStoreError::read_run(recovered.error().text()));
    if (*recovered) {
      auto report = failure_report_for_metadata(**recovered, run_dir, audio_run_dir, false);
      if (!report) return fail(TranscriptionListStoreError::read_run(report.error().text()));
      if (*report) return std::move(*report);
    }
    // No source saved its settings: the parts are counted, and nothing can be retried.
    Report summary = unfinished_failure_summary(**metadata, run_dir, &audio_run_dir);
    if (summary) summary->retryable = false;
    return summary;
  }
  if (!*metadata) return Report();
  auto report = failure_report_for_metadata(**metadata, run_dir, audio_run_dir, false);
  if (!report) return fail(TranscriptionListStoreError::read_run(report.error().text()));
  return std::move(*report);
}

namespace {

Result<std::optional<ports::TranscriptionFailure>, TranscriptionListStoreError> failure_summary_of(
    const fs::path& run_dir, const json::Value* metadata, const fs::path* audio_run_dir) {
  using Report = std::optional<ports::TranscriptionFailure>;
  if (metadata == nullptr) return Report();

  const json::Value& meta = *metadata;
  if (!has_failures(meta) && !any_failure_record(run_dir)) return Report();
  const RunPartCounts counts = count_run_parts(meta, run_dir, audio_run_dir);
  ports::TranscriptionFailure summary;
  summary.failed = counts.failed;
  summary.total = counts.total();
  return Report(std::move(summary));
}

}  // namespace

Result<std::optional<ports::TranscriptionFailure>, TranscriptionListStoreError> failure_summary(const fs::path& run_dir) {
  auto metadata = read_json_if_file(run_dir / "metadata.json");
  if (!metadata) return fail(TranscriptionListStoreError::parse_run(metadata.error().text()));
  return failure_summary_of(run_dir, *metadata ? &**metadata : nullptr, nullptr);
}

Result<std::optional<ports::TranscriptionFailure>, TranscriptionListStoreError> failure_summary(
    const fs::path& run_dir, const std::string* metadata_text, const fs::path* audio_run_dir) {
  if (metadata_text == nullptr || !is_plain_file(run_dir / "metadata.json")) {
    return std::optional<ports::TranscriptionFailure>();
  }
  auto metadata = json::parse(*metadata_text);
  if (!metadata) return fail(TranscriptionListStoreError::parse_run(metadata.error().message));
  return failure_summary_of(run_dir, &*metadata, audio_run_dir);
}

}  // namespace vd::adapters::retry
