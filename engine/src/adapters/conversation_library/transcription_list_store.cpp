#include "adapters/conversation_library/transcription_list_store.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "adapters/conversation_library/audio_metadata.hpp"
#include "adapters/conversation_library/capture_names.hpp"
#include "adapters/conversation_library/failed_captures.hpp"
#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/transcription_list_reading.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/time.hpp"

// The store's run-folder operations and its answers about one run; the list entries are read in
// transcription_list_entries.cpp and the final transcript in final_transcript_text.cpp.

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::TranscriptionListStoreError;
using Store = FileSystemTranscriptionListStore;
using list_reading::read_error;

constexpr std::uint64_t kYear2000UnixMs = 946684800000;

TranscriptionListStoreError dir_error(const fs::path& dir, const std::error_code& ec) {
  return read_error(FileError::from_errno("read directory", dir, ec.value()));
}

Result<bool, TranscriptionListStoreError> file_exists(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) return fail(read_error(FileError::from_errno("stat", path, ec.value())));
  return exists;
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

// The identification a diarized source of a mixed run was started with, from the run's start
// conditions (`applied_audio_input`): the run's source settings keep none when it was "all registered
// speakers". Only while no correction has changed the source since, and only for a diarized start.
std::optional<domain::SpeakerCandidates> started_identification(const json::Value& metadata, const std::string& key) {
  const json::Value* conditions = metadata.find("start_conditions");
  const json::Value* input = conditions != nullptr ? conditions->find("applied_audio_input") : nullptr;
  if (input == nullptr) return std::nullopt;
  if (const json::Value* corrections = metadata.find("corrections"); corrections != nullptr && corrections->as_array()) {
    for (const json::Value& correction : *corrections->as_array()) {
      const json::Value* applied = correction.find("applied_to");
      if (applied == nullptr || !applied->as_array()) continue;
      for (const json::Value& item : *applied->as_array()) {
        const json::Value* source = item.find("source");
        if (source == nullptr) continue;
        auto read = json::from_value<domain::TranscriptSource>(*source);
        if (read && read->key() == key) return std::nullopt;
      }
    }
  }
  const json::Value* speaker = nullptr;
  constexpr std::string_view kApplication = "application:";
  if (key == "microphone") {
    speaker = input->find("microphone");
  } else if (key.starts_with(kApplication)) {
    const json::Value* applications = input->find("applications");
    if (applications != nullptr && applications->as_array()) {
      for (const json::Value& app : *applications->as_array()) {
        const json::Value* bundle = app.find("bundle_id");
        if (bundle != nullptr && bundle->as_string() && *bundle->as_string() == key.substr(kApplication.size())) speaker = app.find("speaker");
      }
    }
  }
  const json::Value* mode = speaker != nullptr ? speaker->find("mode") : nullptr;
  if (mode == nullptr || !mode->as_string() || *mode->as_string() != "diarize") return std::nullopt;
  const json::Value* identification = speaker->find("identification");
  if (identification == nullptr || identification->is_null()) return domain::SpeakerCandidates::all();
  auto read = json::from_value<domain::SpeakerCandidates>(*identification);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

}  // namespace

namespace list_reading {

ports::TranscriptionListStoreError read_error(const FileError& e) {
  return ports::TranscriptionListStoreError::read_run(e.text);
}

}  // namespace list_reading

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
    if (std::any_of(out.begin(), out.end(), [](const auto& s) { return !s.fixed_speaker && !s.speaker_identification; })) {
      if (auto metadata = json::parse(metadata_text)) {
        for (auto& s : out) {
          if (!s.fixed_speaker && !s.speaker_identification) s.speaker_identification = started_identification(*metadata, s.source);
        }
      }
    }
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
// The library port: one run's answers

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

}  // namespace vd::adapters
