#include "adapters/conversation_library/retry_store.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/summary.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/performance/field_builders.hpp"
#include "adapters/run_store/capture_store.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "adapters/run_store/run_metadata.hpp"
#include "adapters/storage/coordinated_audio.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "application/ports/performance.hpp"
#include "application/usecase/mixed.hpp"
#include "application/usecase/relabel.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "domain/merge.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::RetryError;
using RetryKind = ports::RetryError::Kind;
using diagnostics::DiagnosticCode;

RetryError storage(std::string text) { return RetryError::storage(std::move(text)); }

Result<json::Value, RetryError> read_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return fail(storage(text.error().text));
  auto value = json::parse(*text);
  if (!value) return fail(storage(value.error().message));
  return std::move(*value);
}

Result<void, RetryError> write_json(const fs::path& path, const json::Value& value) {
  if (auto w = write_json_atomic(path, value); !w) return fail(storage(w.error().text));
  return {};
}

Result<void, RetryError> remove_if_present(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(storage(FileError::from_errno("remove", path, ec.value()).text));
  return {};
}

fs::path sibling(const fs::path& capture_path, std::string_view suffix) {
  fs::path p = capture_path;
  p.replace_extension();
  return p.concat(suffix);
}

// The failure of reading a capture's saved audio, in the order the user can act on it.
RetryError audio_read_error(const coordinated_audio::ReadError& e) {
  using RK = coordinated_audio::ReadError::Kind;
  if (e.kind == RK::Os && (e.os_code == EACCES || e.os_code == EPERM)) return RetryError::of(RetryKind::AudioAccessDenied);
  if (e.kind == RK::InvalidData) return RetryError::of(RetryKind::AudioIncomplete);
  // Local disks hold no download placeholders, so a file is never "not downloaded" here.
  if (e.kind == RK::Os && e.os_code == ENOENT) return RetryError::of(RetryKind::AudioNotFound);
  return RetryError::of(RetryKind::AudioUnreadable);
}

// The WAV must be whole integer PCM of at most 16 bits whose length matches the saved duration.
Result<void, RetryError> check_wav(const std::vector<std::uint8_t>& bytes, std::optional<std::uint64_t> duration_ms) {
  const RetryError mismatch = RetryError::of(RetryKind::AudioIncomplete);
  auto wav = audio_codec::parse_wav(bytes);
  if (!wav) return fail(mismatch);
  const auto& f = wav->format;
  if (f.channels == 0 || f.sample_rate == 0 || f.sample_format != audio_codec::WavSampleFormat::Int) {
    return fail(mismatch);
  }
  if (!duration_ms) return fail(mismatch);
  if (wav->sample_count() / f.channels * 1000 / f.sample_rate != *duration_ms) return fail(mismatch);
  if (f.bits_per_sample == 16) {
    if (!audio_codec::read_wav_pcm16(*wav)) return fail(mismatch);
  } else if (f.bits_per_sample == 0 || f.bits_per_sample > 16 || wav->data.size() < wav->declared_data_bytes) {
    return fail(mismatch);
  }
  return {};
}

bool is_char_boundary(const std::string& text, std::uint64_t at) {
  if (at > text.size()) return false;
  if (at == text.size()) return true;
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// A re-timed piece: its fixed-speech parts tile its text exactly, in time order, inside it.
bool is_retimed_piece(const domain::SourcedTranscriptSegment& s) {
  if (!s.fixed_speech || s.fixed_speech->parts.empty()) return false;
  std::uint64_t byte = 0;
  std::uint64_t time = s.start_ms;
  for (const auto& part : s.fixed_speech->parts) {
    if (part.start_byte != byte || part.end_byte <= part.start_byte) return false;
    if (!is_char_boundary(s.text, part.start_byte) || !is_char_boundary(s.text, part.end_byte)) return false;
    if (part.start_ms < time || part.start_ms >= part.end_ms || part.end_ms > s.end_ms) return false;
    byte = part.end_byte;
    time = part.end_ms;
  }
  return byte == s.text.size();
}

// The old pieces that replace `n`, or nothing when `n` stays.
std::optional<std::vector<domain::SourcedTranscriptSegment>> retimed_split(
    const domain::SourcedTranscriptSegment& n, const std::vector<std::optional<domain::SourcedTranscriptSegment>>& old) {
  if (!n.fixed_speech) return std::nullopt;
  std::vector<domain::SourcedTranscriptSegment> covered;
  for (const auto& o : old) {
    if (o && o->source == n.source && o->start_ms >= n.start_ms && o->end_ms <= n.end_ms) covered.push_back(*o);
  }
  if (covered.size() < 2) return std::nullopt;
  if (covered.front().start_ms != n.start_ms || covered.back().end_ms != n.end_ms) return std::nullopt;
  std::string joined;
  for (const auto& c : covered) joined += c.text;
  if (joined != n.text) return std::nullopt;
  if (!std::all_of(covered.begin(), covered.end(), is_retimed_piece)) return std::nullopt;
  return covered;
}

bool user_set_speaker(const json::Value& line) {
  const json::Value* a = line.find("speaker_assignment");
  const std::string* s = a == nullptr ? nullptr : a->as_string();
  return s != nullptr && (*s == "confirmed_voice" || *s == "manual");
}

// Lends `line` the speaker of the first old line the user set that spans it and contains its text.
void keep_user_speaker(json::Value& line, const std::vector<json::Value>& old_lines) {
  json::Object* object = line.as_object();
  if (object == nullptr) return;
  const json::Value* start = line.find("start_ms");
  const json::Value* end = line.find("end_ms");
  const json::Value* text = line.find("text");
  if (start == nullptr || end == nullptr || start->as_u64() == nullptr || end->as_u64() == nullptr) return;
  if (text == nullptr || text->as_string() == nullptr || text->as_string()->empty()) return;
  const std::string& new_text = *text->as_string();
  for (const auto& old : old_lines) {
    if (!user_set_speaker(old)) continue;
    const json::Value* source = old.find("source");
    const json::Value* new_source = line.find("source");
    if (source == nullptr || new_source == nullptr || !(*source == *new_source)) continue;
    const json::Value* old_start = old.find("start_ms");
    const json::Value* old_end = old.find("end_ms");
    if (old_start == nullptr || old_start->as_u64() == nullptr || *old_start->as_u64() > *start->as_u64()) continue;
    if (old_end == nullptr || old_end->as_u64() == nullptr || *old_end->as_u64() < *end->as_u64()) continue;
    const json::Value* old_text = old.find("text");
    if (old_text == nullptr || old_text->as_string() == nullptr) continue;
    if (old_text->as_string()->find(new_text) == std::string::npos) continue;
    const json::Value* speaker = old.find("speaker_id");
    (*object)["speaker_id"] = speaker != nullptr ? *speaker : json::Value();
    (*object)["speaker_assignment"] = *old.find("speaker_assignment");
    return;
  }
}

// One compact JSON line per item, replacing `path` atomically.
template <class T>
Result<void, RetryError> write_lines(const fs::path& path, const std::vector<T>& items) {
  if (auto w = platform::effects().replace_file(path, json::to_compact_lines(items)); !w) return fail(storage(w.error().text));
  return {};
}

// Lines of a JSONL file that are not blank, each parsed; a missing or unreadable file has none.
Result<std::vector<json::Value>, RetryError> read_lines(const fs::path& path) {
  std::vector<json::Value> out;
  std::optional<std::string> invalid;
  (void)for_each_content_line(path, [&](std::string_view line) {
    auto value = json::parse(line);
    if (!value) {
      invalid = std::move(value).error().message;
      return false;
    }
    out.push_back(std::move(*value));
    return true;
  });
  if (invalid) return fail(storage(std::move(*invalid)));
  return out;
}

}  // namespace

std::vector<json::Value> carry_over_final_lines(const std::vector<domain::SourcedTranscriptSegment>& merged,
                                                const std::vector<json::Value>& old_lines) {
  std::vector<std::optional<domain::SourcedTranscriptSegment>> old_segments;
  for (const auto& line : old_lines) {
    auto segment = json::from_value<domain::SourcedTranscriptSegment>(line);
    old_segments.push_back(segment ? std::optional(std::move(*segment)) : std::nullopt);
  }
  std::vector<json::Value> out;
  auto emit = [&](const domain::SourcedTranscriptSegment& s) {
    json::Value line = json::to_value(s);
    keep_user_speaker(line, old_lines);
    out.push_back(std::move(line));
  };
  for (const auto& n : merged) {
    if (auto pieces = retimed_split(n, old_segments)) {
      for (const auto& piece : *pieces) emit(piece);
    } else {
      emit(n);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Opening

Result<RetryStore, RetryError> RetryStore::open(const fs::path& text_root, const fs::path& audio_root,
                                                const std::string& run_id) {
  RetryStore store;
  store.attempt_ = diagnostics::DiagnosticAttempt::make();
  auto opened = [&]() -> Result<void, RetryError> {
    auto library = FileSystemTranscriptionListStore::new_with_audio_root(text_root, audio_root);
    auto run_dir = library.ensure_run_dir(run_id);
    if (!run_dir) return fail(storage(run_dir.error().text()));
    store.run_dir_ = std::move(*run_dir);

    auto lock = open_run_lock(text_root, run_id);
    if (!lock) return fail(storage(lock.error().text));
    auto attempt = lock->try_exclusive();
    if (!attempt || *attempt == FileLock::Attempt::Busy) return fail(RetryError::of(RetryKind::Busy));
    store.run_lock_ = std::make_shared<FileLock>(std::move(lock).value());
    store.audio_run_dir_ = audio_root / "runs" / run_id;

    const fs::path metadata_path = store.run_dir_ / "metadata.json";
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(metadata_path, ec))) {
      return fail(RetryError::not_retryable("No failed transcription parts"));
    }
    auto metadata = read_json(metadata_path);
    if (!metadata) return fail(std::move(metadata).error());
    // A run whose transcription ended without finishing (no process holds its lock any more)
    // is retried from the record it would have written: its unsaved captures are its failed
    // parts, and one with none left is finished by publishing what it saved.
    auto unfinished = retry::unfinished_run_metadata(*metadata, store.run_dir_, store.audio_run_dir_);
    if (!unfinished) return fail(std::move(unfinished).error());
    store.metadata_ = *unfinished ? std::move(**unfinished) : std::move(*metadata);

    auto report = retry::failure_report_for_metadata(store.metadata_, store.run_dir_, store.audio_run_dir_, true);
    if (!report) return fail(std::move(report).error());
    if (!*report && !*unfinished) return fail(RetryError::not_retryable("No failed transcription parts"));
    if (*report && !(*report)->retryable) return fail(RetryError::not_retryable((*report)->reason.value_or("")));

    auto inventory = retry::inventory_with_audio(store.run_dir_, store.audio_run_dir_, true);
    if (!inventory) return fail(std::move(inventory).error());
    store.captures_ = std::move(*inventory);

    // A damaged record of a saved capture would be lost by the merge: refuse before any change.
    for (const auto& c : store.captures_) {
      if (!c.saved) continue;
      auto text = read_file(c.capture_path);
      if (!text) return fail(storage(text.error().text));
      if (auto record = json::from_text<StoredCaptureOwned>(*text); !record) {
        return fail(storage(record.error().message));
      }
    }

    auto settings = library.source_settings_from_metadata(run_id, store.metadata_.to_compact());
    if (!settings) return fail(storage(settings.error().text()));
    store.settings_ = std::move(*settings);
    return {};
  }();
  if (!opened) {
    if (opened.error().kind != RetryKind::Busy) store.attempt_.failed(DiagnosticCode::RecoveryPreparationFailed);
    return fail(std::move(opened).error());  // the lock goes with the store
  }
  return store;
}

Result<std::optional<domain::ProcessingSnapshot>, RetryError> RetryStore::processing() const {
  const json::Value* saved = metadata_.find("processing");
  if (saved == nullptr || saved->is_null()) return std::optional<domain::ProcessingSnapshot>();
  auto snapshot = json::from_value<domain::ProcessingSnapshot>(*saved);
  if (!snapshot) {
    attempt_.failed(DiagnosticCode::RecoveryPreparationFailed);
    return fail(RetryError::not_retryable("Invalid saved processing settings: " + snapshot.error().message));
  }
  return std::optional<domain::ProcessingSnapshot>(std::move(*snapshot));
}

std::optional<domain::Language> RetryStore::generation_language() const {
  // The language the run generated in, else the one it asked for at its start (a run that
  // failed before anything was generated).
  const json::Value* generation = metadata_.find("title_generation");
  const json::Value* language = generation != nullptr ? generation->find("language") : nullptr;
  if (language == nullptr) {
    const json::Value* conditions = metadata_.find("start_conditions");
    language = conditions != nullptr ? conditions->find("generation_language") : nullptr;
  }
  const std::string* text = language != nullptr ? language->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  auto parsed = domain::language_from_text(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// ---------------------------------------------------------------------------------------
// The port

RetryStore::R<std::vector<ports::RetryCapture>> RetryStore::captures() {
  std::vector<ports::RetryCapture> out;
  for (const auto& c : captures_) {
    if (c.saved) continue;
    ports::RetryCapture r;
    r.source = c.source;
    r.capture_path = c.capture_path;
    r.capture_index = c.capture_index;
    r.start_unix_ms = c.capture_start_ms;
    r.duration_ms = c.duration_ms;
    out.push_back(std::move(r));
  }
  return out;
}

RetryStore::R<std::vector<ports::TranscriptionSourceSettings>> RetryStore::settings() { return settings_; }

Result<retry::InventoryCapture*, RetryError> RetryStore::find(const ports::RetryCapture& capture) {
  for (auto& c : captures_) {
    if (c.source == capture.source && c.capture_index == capture.capture_index) return &c;
  }
  return fail(storage("capture " + std::to_string(capture.capture_index) + " of " + capture.source.key() +
                      " is not part of this retry"));
}

diagnostics::DiagnosticAttempt RetryStore::capture_attempt(const retry::InventoryCapture& capture) const {
  fs::path requests = capture.capture_path;
  requests.replace_extension("requests");
  diagnostics::DiagnosticAttempt attempt = attempt_.capture(requests);
  performance::metadata(performance::correlation_fields(attempt.correlation()));
  return attempt;
}

RetryStore::R<void> RetryStore::write_metadata() const { return write_json(run_dir_ / "metadata.json", metadata_); }

RetryStore::R<void> RetryStore::begin() {
  json::Object* object = metadata_.as_object();
  Result<void, RetryError> done = object == nullptr ? Result<void, RetryError>(fail(storage("Metadata must be an object")))
                                                    : Result<void, RetryError>();
  if (done) {
    (*object)["retry_pending"] = true;
    done = write_metadata();
  }
  if (!done) attempt_.failed(DiagnosticCode::ResultSaveFailed);
  return done;
}

RetryStore::R<ports::RecordedAudio> RetryStore::audio(const ports::RetryCapture& capture) {
  auto entry = find(capture);
  if (!entry) return fail(std::move(entry).error());
  const diagnostics::DiagnosticAttempt attempt = capture_attempt(**entry);
  auto read = [&]() -> R<ports::RecordedAudio> {
    auto bytes = coordinated_audio::read((*entry)->audio_path);
    if (!bytes) return fail(audio_read_error(bytes.error()));
    VD_TRY(check_wav(*bytes, (*entry)->duration_ms));
    return ports::RecordedAudio{std::move(*bytes), ports::kWavMediaType};
  }();
  if (!read) attempt.failed(DiagnosticCode::AudioReadFailed);
  return read;
}

RetryStore::R<void> RetryStore::record_error(const ports::RetryCapture& capture, const std::string& message) {
  auto entry = find(capture);
  if (!entry) return fail(std::move(entry).error());
  const diagnostics::DiagnosticAttempt attempt = capture_attempt(**entry);
  json::Object record;
  record["message"] = message;
  auto written = write_json(sibling((*entry)->capture_path, ".failure.json"), json::Value(std::move(record)));
  if (!written) attempt.failed(DiagnosticCode::ResultSaveFailed);
  return written;
}

RetryStore::R<void> RetryStore::save_capture(const ports::RetryCapture& capture,
                                             const domain::DiarizedTranscript& transcript) {
  auto entry = find(capture);
  if (!entry) return fail(std::move(entry).error());
  retry::InventoryCapture& c = **entry;
  const diagnostics::DiagnosticAttempt attempt = capture_attempt(c);
  auto saved = [&]() -> R<void> {
    const fs::path audio_root = audio_run_dir_.parent_path().parent_path();
    if (!path_within_root(audio_root, c.audio_path)) return fail(storage("prefix not found"));
    const fs::path relative = c.audio_path.lexically_relative(audio_root);
    if (!c.capture_start_ms) return fail(RetryError::not_retryable("Capture position missing"));

    AudioMetadata sidecar;
    sidecar.capture_start_ms = c.capture_start_ms;
    sidecar.duration_ms = c.duration_ms;
    sidecar.relative_path = replace_invalid_bytes(relative.generic_string());
    VD_TRY(write_json(sibling(c.capture_path, ".audio.json"), json::to_value(sidecar)));

    StoredCapture record;
    record.speaker_features = transcript.speaker_features;
    record.capture_start_ms = *c.capture_start_ms;
    record.source_audio.audio_id = capture_stem(c.capture_index);
    record.source_audio.relative_path = sidecar.relative_path;
    record.source_audio.content_type = c.audio_path.extension() == ".opus" ? "audio/ogg" : "audio/wav";
    record.voice_candidates = transcript.voice_candidates;
    record.text = transcript.text;
    record.segments = transcript.segments;
    std::string bytes = json::to_pretty(record);
    bytes.push_back('\n');
    if (auto w = platform::effects().replace_file(c.capture_path, bytes); !w) return fail(storage(w.error().text));

    VD_TRY(remove_if_present(sibling(c.capture_path, ".failure.json")));
    c.saved = true;
    return {};
  }();
  if (!saved) attempt.failed(DiagnosticCode::ResultSaveFailed);
  return saved;
}

// ---------------------------------------------------------------------------------------
// Publishing

RetryStore::R<bool> RetryStore::publish() {
  auto published = publish_steps();
  if (!published) attempt_.failed(DiagnosticCode::ResultSaveFailed);
  return published;
}

RetryStore::R<bool> RetryStore::publish_steps() {
  // Each source's capture records, merged again in capture order.
  std::vector<usecase::SourceMergedSegments> sources;
  std::set<std::string> seen;
  for (const auto& setting : settings_) {
    if (!seen.insert(setting.source).second) continue;
    auto source = domain::TranscriptSource::from_key(setting.source);
    if (!source) return fail(storage(std::string(source.error().text())));
    const fs::path source_dir = run_dir_ / "sources" / source->as_storage_dir_name();
    auto meta = read_json(source_dir / "metadata.json");
    if (!meta) return fail(std::move(meta).error());
    const json::Value* started = meta->find("started_at_unix_ms");
    if (started == nullptr || started->as_u64() == nullptr) {
      return fail(RetryError::not_retryable("Recording start missing"));
    }
    const json::Value* policy_value = meta->find("merge_policy");
    auto policy = json::from_value<domain::TranscriptMergePolicy>(policy_value ? *policy_value : json::Value());
    if (!policy) return fail(storage(policy.error().message));

    domain::CaptureMerger merger(*policy);
    std::vector<domain::MergedTranscriptSegment> segments;
    for (const auto& c : captures_) {
      if (!c.saved || !(c.source == *source)) continue;
      auto text = read_file(c.capture_path);
      if (!text) return fail(storage(text.error().text));
      auto record = json::from_text<StoredCapture>(*text);
      if (!record) return fail(storage(record.error().message));
      VD_TRY(remove_if_present(sibling(c.capture_path, ".failure.json")));

      domain::DiarizedTranscript transcript;
      transcript.speaker_features = record->speaker_features;
      transcript.voice_candidates = record->voice_candidates;
      transcript.text = record->text;
      transcript.segments = record->segments;
      transcript = domain::filter_transcript_by_speaker(std::move(transcript), setting.speaker_output_filter);
      const std::uint64_t length = c.duration_ms ? *c.duration_ms : usecase::transcript_end_ms(transcript);
      auto batch = merger.push_capture(domain::CapturedTranscript::from_relative(
          c.capture_index, record->capture_start_ms, domain::saturating_add(record->capture_start_ms, length),
          transcript));
      segments.insert(segments.end(), batch.segments.begin(), batch.segments.end());
    }
    segments.insert(segments.end(), merger.segments.begin(), merger.segments.end());
    VD_TRY(write_lines(source_dir / "transcript.jsonl", segments));
    sources.push_back(usecase::SourceMergedSegments{std::move(segments), *source, *started->as_u64()});
  }

  // The run's final transcript, keeping what the user changed in the one it replaces.
  const fs::path transcript_path = run_dir_ / "transcript.jsonl";
  auto old_lines = read_lines(transcript_path);
  if (!old_lines) return fail(std::move(old_lines).error());
  const std::vector<json::Value> lines = carry_over_final_lines(usecase::merge_source_segments(sources), *old_lines);
  const bool changed = lines != *old_lines;

  std::uint64_t remaining = 0;
  for (const auto& c : captures_) remaining += c.saved ? 0 : 1;
  const bool complete = remaining == 0;

  json::Object* metadata = metadata_.as_object();
  if (metadata == nullptr) return fail(storage("Metadata must be an object"));
  if (auto it = metadata->find("source_outcomes"); it != metadata->end() && it->second.as_array() != nullptr) {
    for (auto& outcome : *it->second.as_array()) {
      json::Object* o = outcome.as_object();
      if (o == nullptr) return fail(storage("Source outcome must be an object"));
      const json::Value* key = outcome.find("source");
      std::uint64_t failed = 0;
      for (const auto& c : captures_) {
        if (!c.saved && key != nullptr && key->as_string() != nullptr && c.source.key() == *key->as_string()) ++failed;
      }
      (*o)["transcription_failure_count"] = failed;
      (*o)["status"] = failed > 0 ? "partial_failure" : "succeeded";
    }
  }
  if (changed) {
    (*metadata)["title"] = nullptr;
    (*metadata)["summary"] = nullptr;
    (*metadata)["outline"] = json::Array{};
    json::Object generation;
    generation["input_chars"] = std::uint64_t{0};
    generation["method"] = "pending";
    // The run keeps its generation language: summary.md is written in it until the new
    // summary arrives, and the new summary is generated in it.
    const json::Value* previous = metadata_.find("title_generation");
    const json::Value* language = previous != nullptr ? previous->find("language") : nullptr;
    if (language != nullptr && language->as_string() != nullptr) generation["language"] = *language;
    (*metadata)["title_generation"] = json::Value(std::move(generation));
    (*metadata)["last_summary_error"] =
        complete ? json::Value("Transcription updated; summary generation has not completed.") : json::Value();
  }
  VD_TRY(write_metadata());
  VD_TRY(write_lines(transcript_path, lines));

  (*metadata)["retry_pending"] = false;
  const bool export_pending = complete || !lines.empty();
  if (export_pending) (*metadata)["summary_export_pending"] = true;
  VD_TRY(write_metadata());
  // summary.md follows later when this refresh fails: the export stays pending.
  if (export_pending) (void)summary::refresh_saved_summary(run_dir_);
  return complete;
}

// ---------------------------------------------------------------------------------------
// The summary side

Result<FileSystemSummaryRegenerationStore, ports::SummaryRegenerationError> RetryStore::summary_store() const {
  std::optional<std::uint64_t> start;
  if (const json::Value* outcomes = metadata_.find("source_outcomes"); outcomes && outcomes->as_array()) {
    for (const auto& o : *outcomes->as_array()) {
      const json::Value* s = o.find("started_at_unix_ms");
      if (s != nullptr && s->as_u64() != nullptr) start = start ? std::min(*start, *s->as_u64()) : *s->as_u64();
    }
  }
  if (!start) {
    const json::Value* s = metadata_.find("started_at_unix_ms");
    if (s != nullptr && s->as_u64() != nullptr) start = *s->as_u64();
  }
  if (!start) return fail(ports::SummaryRegenerationError::storage("Recording start missing"));
  return FileSystemSummaryRegenerationStore::view(run_dir_, run_lock_, *start);
}

Result<ports::SummaryRegenerationInput, ports::SummaryRegenerationError> RetryStore::input() {
  auto view = summary_store();
  if (!view) return fail(std::move(view).error());
  return view->input();
}

Result<void, ports::SummaryRegenerationError> RetryStore::save(const ports::GeneratedTranscriptTitle& generated) {
  return performance::measure(performance::Stage::result_save, [&]() -> Result<void, ports::SummaryRegenerationError> {
    auto view = summary_store();
    if (!view) return fail(std::move(view).error());
    return view->save(generated);
  });
}

Result<void, ports::SummaryRegenerationError> RetryStore::record_failure(const std::string& message) {
  return performance::measure(performance::Stage::result_save, [&]() -> Result<void, ports::SummaryRegenerationError> {
    auto view = summary_store();
    if (!view) return fail(std::move(view).error());
    return view->record_failure(message);
  });
}

}  // namespace vd::adapters
