#include "adapters/conversation_library/registered_relabel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

#include "adapters/conversation_library/speaker_names.hpp"
#include "adapters/conversation_library/speaker_registration.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "adapters/conversation_library/summary.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/run_store/capture_store.hpp"
#include "adapters/separated_transcriber/separated_transcriber.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"

namespace vd::adapters::registered_relabel {
namespace {

namespace fs = std::filesystem;
using Kind = Error::Kind;

Error err(Kind kind, std::string message = {}) { return Error::of(kind, std::move(message)); }
Error storage(std::string message) { return err(Kind::StorageError, std::move(message)); }

struct SavedFeaturesRecord {
  std::uint64_t capture_start_ms = 0;
  domain::CaptureVoiceFeatures speaker_features{};
};

const json::RecordDesc& json_describe(json::Tag<SavedFeaturesRecord>) {
  static const auto d = json::record<SavedFeaturesRecord>(
      "SavedFeatures", json::Unknown::Ignore,
      {
          json::field<&SavedFeaturesRecord::capture_start_ms>("capture_start_ms"),
          json::field<&SavedFeaturesRecord::speaker_features>("speaker_features"),
      });
  return d;
}

std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
  return a + b;
}

// Moves a capture's turns to source time (source start + capture start + turn time) onto the
// timeline; false when a time overflows.
bool append_in_source_time(std::vector<domain::SpeakerTimelineSegment>& timeline,
                           std::vector<domain::SpeakerTimelineSegment> turns, std::uint64_t source_start,
                           std::uint64_t capture_start) {
  const auto offset = checked_add(source_start, capture_start);
  if (!offset) return false;
  for (domain::SpeakerTimelineSegment& e : turns) {
    const auto start = checked_add(*offset, e.start_ms);
    const auto end = checked_add(*offset, e.end_ms);
    if (!start || !end) return false;
    e.start_ms = *start;
    e.end_ms = *end;
    timeline.push_back(std::move(e));
  }
  return true;
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec)) && !ec;
}

// The length of a voice's embedding vector; none when it does not decode.
std::optional<std::size_t> embedding_length(const domain::CaptureVoice& voice) {
  auto values = domain::decode_f32le(voice.f32le);
  if (!values) return std::nullopt;
  return values->size();
}

// Whether every capture's first voice uses the embedding model of the first voice found.
bool one_embedding_model(const std::vector<SavedFeatures>& features) {
  const domain::CaptureVoice* reference = nullptr;
  for (const SavedFeatures& f : features) {
    if (!f.speaker_features.voices.empty()) {
      reference = &f.speaker_features.voices.front();
      break;
    }
  }
  if (!reference) return true;
  const auto reference_length = embedding_length(*reference);
  for (const SavedFeatures& f : features) {
    if (f.speaker_features.voices.empty()) continue;
    const domain::CaptureVoice& first = f.speaker_features.voices.front();
    if (first.model != reference->model || embedding_length(first) != reference_length) return false;
  }
  return true;
}

const std::string* text_member(const json::Value& line, std::string_view key) {
  const json::Value* v = line.find(key);
  return v ? v->as_string() : nullptr;
}

bool is_source_line(const json::Value& line, std::string_view source_key) {
  const std::string* s = text_member(line, "source");
  return s && *s == source_key;
}

Error from_progress(const std::error_code& ec) { return storage(ec.message()); }

}  // namespace

std::string_view Error::code() const {
  switch (kind) {
    case Kind::Busy: return "busy";
    case Kind::Incomplete: return "incomplete";
    case Kind::SettingsUnknown: return "settings_unknown";
    case Kind::FixedSpeaker: return "fixed_speaker";
    case Kind::AudioUnavailable:
    case Kind::AudioUnreadable: return "audio_unavailable";
    case Kind::RegistrationUnavailable: return "registration_unavailable";
    case Kind::CandidateUnavailable: return "candidate_unavailable";
    case Kind::Canceled: return "canceled";
    case Kind::StorageError: return "storage_error";
    case Kind::ProcessingError: return "processing_error";
    case Kind::SummaryExportFailed: return "summary_export_failed";
  }
  return "storage_error";
}

std::string Error::text() const {
  switch (kind) {
    case Kind::AudioUnreadable:
    case Kind::StorageError:
    case Kind::ProcessingError:
    case Kind::SummaryExportFailed: return std::string(code()) + ": " + message;
    default: return std::string(code());
  }
}

json::Value Plan::to_json() const {
  json::Object o;
  o["source"] = json::Value(source.key());
  o["speaker_id"] = speaker_id ? json::Value(*speaker_id) : json::Value();
  o["speaker_name"] = speaker_name ? json::Value(*speaker_name) : json::Value();
  o["transcript_revision"] = json::Value(transcript_revision);
  o["candidates"] = json::to_value(candidates);
  o["known_speakers"] = json::Array(known_speakers.begin(), known_speakers.end());
  o["max_speakers"] = max_speakers ? json::Value(*max_speakers) : json::Value();
  o["audio_duration_ms"] = json::Value(audio_duration_ms);
  return o;
}

domain::ResolvedSpeakerCandidates registered_candidates(const domain::SpeakerCandidates& saved,
                                                        const std::vector<std::string>& names,
                                                        const std::string& speaker_id) {
  const std::vector<std::string>* selected = saved.selected_names();
  if (!selected) return domain::ResolvedSpeakerCandidates{domain::ResolvedSpeakerCandidates::All{}};
  std::vector<std::string> with_speaker = *selected;
  with_speaker.push_back(speaker_id);
  return domain::SpeakerCandidates::selected(std::move(with_speaker)).resolve(names);
}

Result<RegisteredRelabel, Error> RegisteredRelabel::open_with_candidates(
    const fs::path& text_root, const fs::path& audio_root, const std::string& run_id,
    const domain::TranscriptSource& source, const std::optional<std::string>& speaker_id,
    const std::optional<domain::SpeakerCandidates>& candidates) {
  auto library = FileSystemTranscriptionListStore::new_with_audio_root(text_root, audio_root);
  // 1-2. The run exists; its lock is free.
  auto run_dir = library.ensure_run_dir(run_id);
  if (!run_dir) return fail(storage(run_dir.error().text()));
  auto lock = open_run_lock(text_root, run_id);
  if (!lock) return fail(storage(lock.error().text));
  auto attempt = lock->try_exclusive();
  if (!attempt) return fail(storage(attempt.error().text));
  if (*attempt == FileLock::Attempt::Busy) return fail(err(Kind::Busy));
  auto shared_lock = std::make_shared<FileLock>(std::move(*lock));

  // 3-5. A completed run whose source was diarized with a saved identification.
  auto entry = library.run_metadata(run_id);
  if (!entry) return fail(storage(entry.error().text()));
  if (entry->entry.status != ports::TranscriptionRunStatus::Completed) return fail(err(Kind::Incomplete));
  auto settings = library.read_source_settings(run_id);
  if (!settings) return fail(storage(settings.error().text()));
  const std::string key = source.key();
  const auto found = std::find_if(settings->begin(), settings->end(),
                                  [&](const ports::TranscriptionSourceSettings& s) { return s.source == key; });
  if (found == settings->end()) return fail(err(Kind::SettingsUnknown));
  if (found->fixed_speaker) return fail(err(Kind::FixedSpeaker));
  if (!found->speaker_identification) return fail(err(Kind::SettingsUnknown));

  // 6. Whom to compare against.
  FileSystemSpeakerStore voices(text_root, audio_root);
  Plan plan;
  plan.source = source;
  plan.max_speakers = found->diarization_max_speakers;
  if (speaker_id) {
    if (candidates) return fail(err(Kind::SettingsUnknown));
    auto registrations = speaker_registration::registrations(voices, run_id);
    if (!registrations) return fail(storage(registrations.error().text()));
    const auto reg = std::find_if(registrations->begin(), registrations->end(), [&](const SpeakerRegistration& r) {
      return r.available && r.speaker_id == *speaker_id && r.origin.source == key;
    });
    if (reg == registrations->end()) return fail(err(Kind::RegistrationUnavailable));
    plan.speaker_id = *speaker_id;
    plan.speaker_name = reg->display_name;
    std::vector<std::string> filter_names;
    if (const auto* i = std::get_if<domain::SpeakerOutputFilter::Include>(&found->speaker_output_filter.value))
      filter_names = i->speakers;
    if (const auto* e = std::get_if<domain::SpeakerOutputFilter::Exclude>(&found->speaker_output_filter.value))
      filter_names = e->speakers;
    plan.candidates = registered_candidates(*found->speaker_identification, filter_names, *speaker_id);
  } else {
    if (!candidates) return fail(err(Kind::SettingsUnknown));
    plan.candidates = candidates->resolve({});
  }

  // 7. Every candidate has a voice sample.
  auto samples = voices.list_samples();
  if (!samples) return fail(storage(samples.error().text()));
  if (const auto* names = plan.candidates.selected_names()) {
    for (const std::string& id : *names) {
      if (std::find(samples->begin(), samples->end(), id) == samples->end())
        return fail(err(Kind::CandidateUnavailable));
    }
    plan.known_speakers = *names;
  } else {
    plan.known_speakers = *samples;
  }

  // 8-9. The source's capture records.
  FileSystemRelabelRunStore view =
      FileSystemRelabelRunStore::with_lock(text_root, audio_root, run_id, shared_lock).for_source(source);
  const SessionPaths& paths = *view.source_paths();
  std::vector<std::pair<std::uint64_t, fs::path>> captures;
  {
    std::error_code ec;
    fs::directory_iterator it(paths.captures_dir, ec);
    if (ec) return fail(err(Kind::AudioUnavailable));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (auto n = FileSystemRelabelRunStore::capture_index_from_path(it->path())) captures.emplace_back(*n, it->path());
    }
    if (ec) return fail(storage(FileError::from_errno("read directory", paths.captures_dir, ec.value()).text));
  }
  if (captures.empty()) return fail(err(Kind::AudioUnavailable));
  std::sort(captures.begin(), captures.end());

  // 10. Saved voice features, kept only when every capture has usable ones.
  std::optional<std::vector<SavedFeatures>> saved(std::in_place);
  for (const auto& [n, path] : captures) {
    auto text = read_file(path);
    if (!text) {
      saved.reset();
      break;
    }
    auto record = json::from_text<SavedFeaturesRecord>(*text);
    if (!record) {
      saved.reset();
      break;
    }
    saved->push_back(SavedFeatures{record->capture_start_ms, std::move(record->speaker_features)});
  }
  if (saved) {
    std::vector<domain::KnownSpeakerEmbedding> known;
    for (const std::string& id : plan.known_speakers) {
      auto embedding = voices.read_embedding(id);
      if (!embedding) return fail(storage(embedding.error().text()));
      known.push_back(std::move(*embedding));
    }
    bool usable = one_embedding_model(*saved);
    for (const SavedFeatures& f : *saved) usable = usable && f.speaker_features.compatible(known);
    if (!usable) saved.reset();
  }

  // 11. Every capture's audio is there.
  for (const auto& [n, path] : captures) {
    auto audio = paths.existing_audio_path(n);
    if (!audio || !is_plain_file(*audio)) return fail(err(Kind::AudioUnavailable));
  }

  // 12. The source's timing.
  auto source_meta = view.read_source_metadata();
  if (!source_meta) return fail(err(Kind::SettingsUnknown));
  plan.audio_duration_ms = source_meta->recording_duration_ms;

  // 13-15. The final transcript, its revision and the source's lines in it.
  auto transcript = read_file(*run_dir / "transcript.jsonl");
  if (!transcript) return fail(storage(transcript.error().text));
  if (!is_valid_utf8(*transcript)) return fail(storage("stream did not contain valid UTF-8"));
  plan.transcript_revision = sha256_hex(*transcript);
  std::vector<json::Value> lines;
  for (const std::string_view line : content_lines(*transcript)) {
    auto value = json::parse(line);
    if (!value) return fail(storage(value.error().message));
    lines.push_back(std::move(*value));
  }
  if (std::none_of(lines.begin(), lines.end(), [&](const json::Value& l) { return is_source_line(l, key); }))
    return fail(err(Kind::Incomplete));

  RegisteredRelabel relabel(std::move(plan), std::move(view));
  relabel.lines_ = std::move(lines);
  relabel.saved_features_ = std::move(saved);
  relabel.source_start_ = source_meta->started_at_unix_ms;
  return relabel;
}

Result<void, Error> verify_coverage(const std::vector<json::Value>& lines, std::string_view source_key,
                                    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  for (const json::Value& line : lines) {
    if (!is_source_line(line, source_key)) continue;
    const json::Value* start = line.find("start_ms");
    const json::Value* end = line.find("end_ms");
    if (!start || !end || !start->as_u64() || !end->as_u64()) return fail(err(Kind::SettingsUnknown));
    const std::uint64_t s = *start->as_u64();
    const std::uint64_t e = *end->as_u64();
    if (e <= s) return fail(err(Kind::AudioUnavailable));
    const bool covered = std::any_of(merged.begin(), merged.end(),
                                     [&](const auto& r) { return r.first <= s && e <= r.second; });
    if (!covered) return fail(err(Kind::AudioUnavailable));
  }
  return {};
}

Result<std::uint64_t, Error> apply_timeline(std::vector<json::Value>& lines, std::string_view source_key,
                                            const std::vector<domain::SpeakerTimelineSegment>& timeline,
                                            const CaptureMap& captures) {
  std::uint64_t changed = 0;
  for (json::Value& line : lines) {
    if (!is_source_line(line, source_key) || line.find("speaker_assignment")) continue;
    auto segment = json::from_value<domain::TranscriptSegment>(line);
    if (!segment) return fail(storage(segment.error().message));

    std::string speaker;
    std::optional<domain::DiarizationEvidence> evidence;
    const auto& old = segment->diarization;
    if (old && old->capture_turn && !captures.empty()) {
      const auto found = captures.find(old->capture_turn->first);
      if (found == captures.end()) return fail(err(Kind::SettingsUnknown));
      const auto [first, last] = found->second;
      const std::uint64_t turn = old->capture_turn->second;
      if (first > last || last > timeline.size() || turn >= last - first) return fail(err(Kind::SettingsUnknown));
      const domain::SpeakerTimelineSegment& entry = timeline[first + turn];
      speaker = entry.speaker;
      evidence = old;
      if (!evidence->speaker_scope.empty() && entry.speaker_scope) evidence->speaker_scope = *entry.speaker_scope;
    } else {
      domain::TranscriptSegment relabelled = domain::relabel_segment(*segment, timeline);
      speaker = std::move(relabelled.speaker_id);
      evidence = std::move(relabelled.diarization);
    }
    if (speaker == segment->speaker_id && evidence == segment->diarization) continue;

    json::Object* object = line.as_object();
    if (!object) return fail(err(Kind::SettingsUnknown));
    object->erase("speaker");
    object->erase("speaker_display_name");
    (*object)["speaker_id"] = json::Value(speaker);
    if (evidence) {
      (*object)["diarization"] = json::to_value(*evidence);
    } else {
      object->erase("diarization");
    }
    ++changed;
  }
  return changed;
}

// Both forms consume the relabel: it ends here, and with it the run lock.
Result<std::uint64_t, Error> RegisteredRelabel::apply(ports::SpeakerRelabeler& relabeler,
                                                      ports::TranscriptionProgressReporter& progress,
                                                      const CancelCheck& canceled) && {
  RegisteredRelabel self = std::move(*this);
  return self.run_apply(relabeler, progress, canceled);
}

Result<std::uint64_t, Error> RegisteredRelabel::apply_saved(const std::vector<domain::KnownSpeakerEmbedding>& known,
                                                            ports::TranscriptionProgressReporter& progress,
                                                            const CancelCheck& canceled) && {
  RegisteredRelabel self = std::move(*this);
  return self.run_apply_saved(known, progress, canceled);
}

Result<std::uint64_t, Error> RegisteredRelabel::run_apply(ports::SpeakerRelabeler& relabeler,
                                                          ports::TranscriptionProgressReporter& progress,
                                                          const CancelCheck& canceled) {
  if (canceled()) return fail(err(Kind::Canceled));
  auto captures = store_.read_captures();
  if (!captures) {
    if (captures.error().kind == ports::RelabelRunStoreError::Kind::ReadAudio)
      return fail(err(Kind::AudioUnreadable, captures.error().message));
    return fail(storage(captures.error().text()));
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const ports::StoredRelabelCapture& c : *captures) {
    const auto duration = wav_duration_ms(c.audio.bytes);
    if (!duration) return fail(err(Kind::AudioUnreadable, "invalid WAV audio"));
    if (*duration < 1) return fail(err(Kind::AudioUnavailable));
    const auto start = checked_add(source_start_, c.capture_start_ms);
    const auto end = start ? checked_add(*start, *duration) : std::nullopt;
    if (!end) return fail(err(Kind::SettingsUnknown));
    ranges.emplace_back(*start, *end);
  }
  VD_TRY(verify_coverage(lines_, plan_.source.key(), std::move(ranges)));

  for (std::size_t i = 0; i < captures->size(); ++i) {
    if (auto r = progress.capture_queued(); !r) return fail(from_progress(r.error()));
  }
  if (auto r = progress.source_queue_closed(); !r) return fail(from_progress(r.error()));

  std::vector<domain::SpeakerTimelineSegment> timeline;
  for (const ports::StoredRelabelCapture& c : *captures) {
    if (canceled()) return fail(err(Kind::Canceled));
    auto entries = relabeler.relabel_speakers(c);
    if (!entries) {
      if (auto r = progress.capture_failed(); !r) return fail(from_progress(r.error()));
      return fail(err(Kind::ProcessingError, entries.error().text()));
    }
    if (!append_in_source_time(timeline, std::move(*entries), source_start_, c.capture_start_ms)) {
      return fail(err(Kind::SettingsUnknown));
    }
    if (auto r = progress.capture_succeeded(); !r) return fail(from_progress(r.error()));
  }
  return publish(timeline, {}, canceled);
}

Result<std::uint64_t, Error> RegisteredRelabel::run_apply_saved(const std::vector<domain::KnownSpeakerEmbedding>& known,
                                                                ports::TranscriptionProgressReporter& progress,
                                                                const CancelCheck& canceled) {
  if (!saved_features_) return fail(err(Kind::SettingsUnknown));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const SavedFeatures& f : *saved_features_) {
    if (!f.speaker_features.compatible(known)) return fail(err(Kind::SettingsUnknown));
    const auto start = checked_add(source_start_, f.capture_start_ms);
    const auto end = start ? checked_add(*start, f.speaker_features.duration_ms) : std::nullopt;
    if (!end) return fail(err(Kind::SettingsUnknown));
    ranges.emplace_back(*start, *end);
    if (auto r = progress.capture_queued(); !r) return fail(from_progress(r.error()));
  }
  VD_TRY(verify_coverage(lines_, plan_.source.key(), std::move(ranges)));
  if (auto r = progress.source_queue_closed(); !r) return fail(from_progress(r.error()));

  auto allocator = domain::SpeakerIdentityAllocator::create(plan_.max_speakers, known);
  if (!allocator) return fail(storage(allocator.error().text()));
  auto scope = separated_transcriber::new_speaker_scope();
  if (!scope) return fail(storage(scope.error().text()));

  std::vector<domain::SpeakerTimelineSegment> timeline;
  CaptureMap captures;
  for (const SavedFeatures& f : *saved_features_) {
    if (canceled()) return fail(err(Kind::Canceled));
    auto turns = f.speaker_features.identify(*allocator, *scope);
    if (!turns) return fail(err(Kind::SettingsUnknown));
    const std::size_t first = timeline.size();
    if (!captures.emplace(f.speaker_features.capture_key, std::pair(first, first + turns->size())).second)
      return fail(err(Kind::SettingsUnknown));
    if (!append_in_source_time(timeline, std::move(*turns), source_start_, f.capture_start_ms)) {
      return fail(err(Kind::SettingsUnknown));
    }
    if (auto r = progress.capture_succeeded(); !r) return fail(from_progress(r.error()));
  }
  return publish(timeline, captures, canceled);
}

Result<std::uint64_t, Error> RegisteredRelabel::publish(const std::vector<domain::SpeakerTimelineSegment>& timeline,
                                                        const CaptureMap& captures, const CancelCheck& canceled) {
  auto changed = apply_timeline(lines_, plan_.source.key(), timeline, captures);
  if (!changed) return fail(std::move(changed).error());
  const fs::path run_dir = store_.run_dir();
  if (*changed > 0) {
    const std::string text = json::to_compact_lines(lines_);
    // Written beside the transcript under a fresh name, synced, and renamed over it only if
    // the job was not canceled in the meantime.
    platform::ReplaceOptions options;
    options.commit_if = [&] { return !canceled(); };
    if (auto w = platform::effects().replace_file(run_dir / "transcript.jsonl", text, options); !w) {
      if (w.error().code == ECANCELED) return fail(err(Kind::Canceled));
      return fail(storage(w.error().text));
    }
  } else if (canceled()) {
    return fail(err(Kind::Canceled));
  }
  if (auto refreshed = summary::refresh_summary(run_dir); !refreshed)
    return fail(err(Kind::SummaryExportFailed, refreshed.error().text()));
  return *changed;
}

}  // namespace vd::adapters::registered_relabel
