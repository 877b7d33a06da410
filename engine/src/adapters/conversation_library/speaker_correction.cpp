#include "adapters/conversation_library/speaker_correction.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "adapters/audio_clipper/audio_clipper.hpp"
#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "adapters/conversation_library/summary.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/playback_audio/playback_audio.hpp"
#include "adapters/run_store/run_layout.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "application/usecase/speaker_correction.hpp"
#include "domain/fixed_speech.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
namespace ccs = usecase::correct_conversation_speaker;
using CorrectionError = ports::SpeakerCorrectionError;
using Library = FileSystemTranscriptionListStore;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
using domain::saturating_add;

// A run opened for a correction or a match query: its folder, its lock and the lines of its
// final transcript as JSON values (blank lines left out).
struct OpenedRun {
  fs::path dir;
  FileLock lock;
  std::vector<json::Value> values;
};

Result<std::vector<json::Value>, CorrectionError> read_values(const fs::path& path) {
  std::vector<json::Value> values;
  std::optional<std::string> invalid;
  auto read = for_each_content_line(path, [&](std::string_view line) {
    auto value = json::parse(line);
    if (!value) {
      invalid = std::move(value).error().message;
      return false;
    }
    values.push_back(std::move(*value));
    return true;
  });
  if (!read) return fail(CorrectionError::failed(read.error().text));
  if (invalid) return fail(CorrectionError::failed(std::move(*invalid)));
  return values;
}

// The run's folder, its lock tried without waiting (a held lock is the active error), its status
// when `needs_completed`, and its final transcript.
Result<OpenedRun, CorrectionError> open_run(Library& library, const std::string& run_id, bool exclusive, bool needs_completed) {
  auto dir = library.ensure_run_dir(run_id);
  if (!dir) return fail(CorrectionError::failed(dir.error().text()));
  auto lock = open_run_lock(library.text_root(), run_id);
  if (!lock) return fail(exclusive ? CorrectionError::failed(lock.error().text) : CorrectionError::active());
  auto attempt = exclusive ? lock->try_exclusive() : lock->try_shared();
  if (!attempt) return fail(exclusive ? CorrectionError::failed(attempt.error().text) : CorrectionError::active());
  if (*attempt == FileLock::Attempt::Busy) return fail(CorrectionError::active());
  if (needs_completed) {
    auto metadata = library.run_metadata(run_id);
    if (!metadata) return fail(CorrectionError::failed(metadata.error().text()));
    if (metadata->entry.status != ports::TranscriptionRunStatus::Completed) return fail(CorrectionError::active());
  }
  auto values = read_values(*dir / "transcript.jsonl");
  if (!values) return fail(std::move(values).error());
  return OpenedRun{std::move(*dir), std::move(*lock), std::move(*values)};
}

Result<std::vector<domain::SourcedTranscriptSegment>, CorrectionError> utterances_of(const std::vector<json::Value>& values) {
  std::vector<domain::SourcedTranscriptSegment> utterances;
  utterances.reserve(values.size());
  for (const auto& v : values) {
    auto segment = json::from_value<domain::SourcedTranscriptSegment>(v);
    if (!segment) return fail(CorrectionError::failed(segment.error().message));
    utterances.push_back(std::move(*segment));
  }
  return utterances;
}

// The index of the one utterance the target names; the changed error unless exactly one.
Result<std::size_t, CorrectionError> locate(const std::vector<domain::SourcedTranscriptSegment>& utterances,
                                  const ports::SpeakerMatchTarget& target) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < utterances.size(); ++i) {
    const auto& u = utterances[i];
    if (u.start_ms != target.start_ms || u.end_ms != target.end_ms || u.speaker_id != target.previous_speaker_id ||
        u.source.key() != target.source) {
      continue;
    }
    if (found) return fail(CorrectionError::changed());
    found = i;
  }
  if (!found) return fail(CorrectionError::changed());
  return *found;
}

// Cuts planned windows out of the run's audio, keeping the last file read in memory so
// consecutive clips of one file read it once.
class WindowClipper {
 public:
  explicit WindowClipper(const std::vector<ports::TranscriptionAudioFile>& files) : files_(files) {}

  Result<ports::RecordedAudio, std::string> clip(const ccs::SampleWindow& window) {
    const auto& file = files_[window.file_index];
    if (cached_ != window.file_index) {
      auto bytes = playback_audio::read(file.path, file.source);
      if (!bytes) return fail(bytes.error().text());
      bytes_ = std::move(*bytes);
      cached_ = window.file_index;
    }
    constexpr std::uint64_t kNsPerMs = 1'000'000;
    if (window.start_offset_ms > kMax / kNsPerMs || window.duration_ms > kMax / kNsPerMs) {
      return fail(std::string("sample window is out of range"));
    }
    auto clip = audio_clipper::clip_bytes(bytes_, window.start_offset_ms * kNsPerMs, window.duration_ms * kNsPerMs);
    if (!clip) return fail(clip.error().text());
    return std::move(*clip);
  }

  ccs::ClipWindow as_function() {
    return [this](const ccs::SampleWindow& w) { return clip(w); };
  }

 private:
  const std::vector<ports::TranscriptionAudioFile>& files_;
  std::optional<std::size_t> cached_;
  std::vector<std::uint8_t> bytes_;
};

// Gives an utterance object its new speaker; false when the value is not an object.
bool assign(json::Value& value, const std::string& speaker_id, const char* assignment) {
  json::Object* object = value.as_object();
  if (!object) return false;
  for (const char* key : {"speaker", "speaker_display_name"}) {
    if (auto it = object->find(std::string_view(key)); it != object->end()) object->erase(it);
  }
  (*object)["speaker_id"] = json::Value(speaker_id);
  (*object)["speaker_assignment"] = json::Value(assignment);
  return true;
}

bool is_manual(const json::Value& value) {
  const json::Value* assignment = value.find("speaker_assignment");
  const std::string* text = assignment ? assignment->as_string() : nullptr;
  return text && *text == "manual";
}

// Every value as one compact line, replacing transcript.jsonl atomically; on failure the old
// file stays and no temporary is left.
Result<void, CorrectionError> rewrite(const fs::path& run_dir, const std::vector<json::Value>& values) {
  if (auto written = platform::effects().replace_file(run_dir / "transcript.jsonl", json::to_compact_lines(values)); !written) {
    return fail(CorrectionError::failed(written.error().text));
  }
  return {};
}

// The stored candidates of a capture record; everything else in it is ignored.
struct SavedCandidates {
  std::vector<domain::UtteranceVoiceCandidates> voice_candidates;
};

const json::RecordDesc& json_describe(json::Tag<SavedCandidates>) {
  static const auto d = json::record<SavedCandidates>(
      "SavedCandidates", json::Unknown::Ignore,
      {json::field<&SavedCandidates::voice_candidates>("voice_candidates", {.defaulted = true})});
  return d;
}

const std::uint64_t* u64_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member ? member->as_u64() : nullptr;
}

const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member ? member->as_string() : nullptr;
}

// The embeddings of every registered voice but `except`, read under the caller's names lock.
Result<std::vector<domain::KnownSpeakerEmbedding>, CorrectionError> registered_embeddings(const FileSystemSpeakerStore& voices,
                                                                               const std::string* except) {
  auto entries = voices.list_sample_entries_unlocked();
  if (!entries) return fail(CorrectionError::failed(entries.error().text()));
  std::vector<domain::KnownSpeakerEmbedding> known;
  for (const auto& entry : *entries) {
    if (except && entry.speaker_id == *except) continue;
    auto embedding = voices.read_embedding_unlocked(entry.speaker_id);
    if (!embedding) return fail(CorrectionError::failed(embedding.error().text()));
    known.push_back(std::move(*embedding));
  }
  return known;
}

void sort_and_cut(ports::VoiceCandidates& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  if (candidates.size() > 5) candidates.resize(5);
}

}  // namespace

Result<ports::VoiceCandidates, CorrectionError> FileSystemSpeakerCorrectionStore::speaker_matches(
    const std::string& run_id, const ports::SpeakerMatchTarget& target, ports::SpeakerEmbedder& embedder) {
  auto library = Library::new_with_audio_root(text_root_, audio_root_);
  auto opened = open_run(library, run_id, false, true);
  if (!opened) return fail(std::move(opened).error());
  auto utterances = utterances_of(opened->values);
  if (!utterances) return fail(std::move(utterances).error());
  auto index = locate(*utterances, target);
  if (!index) return fail(std::move(index).error());

  std::vector<domain::KnownSpeakerEmbedding> known;
  {
    FileSystemSpeakerStore voices(text_root_, audio_root_);
    auto names_lock = speaker_names::lock(voices.speaker_dir());
    if (!names_lock) return fail(CorrectionError::failed(names_lock.error().text()));
    if (auto recovered = voices.recover_replacements(); !recovered) {
      return fail(CorrectionError::failed(recovered.error().text()));
    }
    auto registered = registered_embeddings(voices, nullptr);
    if (!registered) return fail(std::move(registered).error());
    known = std::move(*registered);
  }
  if (known.empty()) return ports::VoiceCandidates{};

  auto files = library.audio_files(run_id);
  if (!files) return fail(CorrectionError::failed(files.error().text()));
  auto plan = ccs::sample_plan(*utterances, *index, *files);
  if (!plan) return fail(std::move(plan).error());
  if (!*plan) return ports::VoiceCandidates{};
  WindowClipper clipper(*files);
  auto clip = clipper.clip(**plan);
  if (!clip) return fail(CorrectionError::failed(std::move(clip).error()));

  // The embedder may take long; writers of the run need not wait for it.
  opened->lock.unlock();
  auto voice = embedder.embed_speaker("candidate", *clip);
  if (!voice) return fail(CorrectionError::failed(voice.error().text()));
  return domain::rank_voice_candidates(*voice, known);
}

Result<ports::VoiceCandidates, CorrectionError> FileSystemSpeakerCorrectionStore::saved_speaker_matches(
    const std::string& run_id, const ports::SpeakerMatchTarget& target) {
  auto library = Library::new_with_audio_root(text_root_, audio_root_);
  auto opened = open_run(library, run_id, false, false);
  if (!opened) return fail(std::move(opened).error());

  std::size_t matching = 0;
  for (const auto& v : opened->values) {
    const std::string* source = string_member(v, "source");
    const std::string* speaker = string_member(v, "speaker_id");
    const std::uint64_t* start = u64_member(v, "start_ms");
    const std::uint64_t* end = u64_member(v, "end_ms");
    if (source && *source == target.source && start && *start == target.start_ms && end &&
        *end == target.end_ms && speaker && *speaker == target.previous_speaker_id && !v.find("speaker_assignment")) {
      ++matching;
    }
  }
  if (matching != 1) return ports::VoiceCandidates{};

  auto files = library.audio_files(run_id);
  if (!files) return fail(CorrectionError::failed(files.error().text()));
  std::map<std::string, float> best;
  for (const auto& file : *files) {
    if (file.source != target.source || !file.start_unix_ms || !file.duration_ms) continue;
    const std::uint64_t file_start = *file.start_unix_ms;
    if (target.start_ms < file_start || target.start_ms >= saturating_add(file_start, *file.duration_ms)) continue;
    auto source = domain::TranscriptSource::from_key(file.source);
    if (!source) return fail(CorrectionError::failed(std::string(source.error().text())));
    const fs::path record = opened->dir / "sources" / source->as_storage_dir_name() / "captures" /
                            (capture_stem(file.capture_index) + ".json");
    std::error_code ec;
    if (!fs::is_regular_file(record, ec)) continue;
    auto text = read_file(record);
    if (!text) return fail(CorrectionError::failed(text.error().text));
    auto saved = json::from_text<SavedCandidates>(*text);
    if (!saved) return fail(CorrectionError::failed(saved.error().message));
    for (const auto& entry : saved->voice_candidates) {
      if (entry.speaker_id != target.previous_speaker_id) continue;
      if (saturating_add(file_start, entry.start_ms) > target.start_ms ||
          target.start_ms >= saturating_add(file_start, entry.end_ms)) {
        continue;
      }
      for (const auto& [id, score] : entry.candidates) {
        if (score < 300 || score > 1000) continue;
        const float similarity = static_cast<float>(score) / 1000.0f;
        auto [it, inserted] = best.emplace(id, similarity);
        if (!inserted) it->second = std::max(it->second, similarity);
      }
    }
  }
  ports::VoiceCandidates ranked(best.begin(), best.end());
  sort_and_cut(ranked);
  return ranked;
}

Result<void, CorrectionError> FileSystemSpeakerCorrectionStore::correct_speaker(const std::string& run_id,
                                                                      const ports::SpeakerCorrection& correction) {
  return correct(run_id, correction, nullptr);
}

Result<void, CorrectionError> FileSystemSpeakerCorrectionStore::correct_speaker_with(const std::string& run_id,
                                                                           const ports::SpeakerCorrection& correction,
                                                                           ports::SpeakerEmbedder& embedder) {
  return correct(run_id, correction, &embedder);
}

Result<void, CorrectionError> FileSystemSpeakerCorrectionStore::correct(const std::string& run_id,
                                                              const ports::SpeakerCorrection& correction,
                                                              ports::SpeakerEmbedder* embedder) {
  auto library = Library::new_with_audio_root(text_root_, audio_root_);
  auto opened = open_run(library, run_id, true, true);
  if (!opened) return fail(std::move(opened).error());

  // Inside the run lock: no registration, rename or replacement of speakers interleaves.
  FileSystemSpeakerStore voices(text_root_, audio_root_);
  auto names_lock = speaker_names::lock(voices.speaker_dir());
  if (!names_lock) return fail(CorrectionError::failed(names_lock.error().text()));
  if (auto recovered = voices.recover_replacements(); !recovered) return fail(CorrectionError::failed(recovered.error().text()));
  if (auto sample = voices.existing_sample_path(correction.speaker_id); !sample) {
    using Kind = ports::SpeakerStoreError::Kind;
    if (sample.error().kind == Kind::InvalidSpeakerId || sample.error().kind == Kind::SampleNotFound) {
      return fail(CorrectionError::not_registered(correction.speaker_id));
    }
    return fail(CorrectionError::failed(sample.error().text()));
  }

  auto utterances = utterances_of(opened->values);
  if (!utterances) return fail(std::move(utterances).error());
  auto index = locate(*utterances, correction.target());
  if (!index) return fail(std::move(index).error());
  if (!opened->values[*index].is_object()) return fail(CorrectionError::changed());

  std::vector<std::size_t> relabelled{*index};
  if (embedder) {
    std::vector<bool> manual;
    for (const auto& v : opened->values) manual.push_back(is_manual(v));
    auto files = library.audio_files(run_id);
    if (!files) return fail(CorrectionError::failed(files.error().text()));
    auto others = registered_embeddings(voices, &correction.speaker_id);
    if (!others) return fail(std::move(others).error());
    WindowClipper clipper(*files);
    auto matches =
        ccs::identify_matches(*utterances, manual, *index, *files, clipper.as_function(), *embedder, *others);
    if (!matches) return fail(std::move(matches).error());
    relabelled = std::move(*matches);
  }

  for (std::size_t i : relabelled) {
    if (!assign(opened->values[i], correction.speaker_id, i == *index ? "manual" : "confirmed_voice")) {
      return fail(CorrectionError::changed());
    }
  }
  if (auto written = rewrite(opened->dir, opened->values); !written) return written;
  if (auto refreshed = summary::refresh_summary(opened->dir); !refreshed) {
    return fail(CorrectionError::summary_refresh(refreshed.error().text()));
  }
  return {};
}

}  // namespace vd::adapters
