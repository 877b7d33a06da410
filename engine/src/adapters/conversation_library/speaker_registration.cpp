#include "adapters/conversation_library/speaker_registration.hpp"

#include <limits>
#include <set>
#include <system_error>

#include "adapters/conversation_library/file_checks.hpp"
#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/speaker_people.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "application/usecase/speaker_correction.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAlreadyRegistered =
    "This audio is already registered. Reload registrations before continuing.";
constexpr std::string_view kUtteranceChanged = "The selected utterance has changed. Reload candidates.";

// Both files of a registered speaker exist.
bool available(const FileSystemSpeakerStore& store, const std::string& id) {
  auto wav = store.sample_path(id);
  auto emb = store.embedding_path(id);
  return wav && emb && is_regular(*wav) && is_regular(*emb);
}

// The speaker-names lock with interrupted replacements put back, and names.json loaded.
struct LockedRegistry {
  FileLock lock;
  SpeakerNames registry;
};

Result<LockedRegistry, ports::SpeakerStoreError> lock_registry(const FileSystemSpeakerStore& store) {
  auto lock = speaker_names::lock(store.speaker_dir());
  if (!lock) return fail(std::move(lock).error());
  if (auto recovered = store.recover_replacements(); !recovered) return fail(std::move(recovered).error());
  auto registry = SpeakerNames::load(store.speaker_dir());
  if (!registry) return fail(std::move(registry).error());
  return LockedRegistry{std::move(*lock), std::move(*registry)};
}

// The final transcript's segments that cover [window_start, window_end] of the origin's source
// with a label that names no one and no assignment by the user.
Result<std::size_t, std::string> covering_unknown_segments(const fs::path& transcript, const std::string& source,
                                                           std::uint64_t window_start, std::uint64_t window_end) {
  std::size_t count = 0;
  std::optional<std::string> invalid;
  auto read = for_each_content_line(transcript, [&](std::string_view line) {
    auto value = json::parse(line);
    if (!value) {
      invalid = std::move(value).error().message;
      return false;
    }
    const json::Value* src = value->find("source");
    const json::Value* start = value->find("start_ms");
    const json::Value* stop = value->find("end_ms");
    const json::Value* speaker = value->find("speaker_id");
    if (!src || !src->as_string() || *src->as_string() != source) return true;
    if (!start || !start->as_u64() || *start->as_u64() > window_start) return true;
    if (!stop || !stop->as_u64() || *stop->as_u64() < window_end) return true;
    if (value->find("speaker_assignment")) return true;
    if (!speaker || !speaker->as_string() ||
        !usecase::correct_conversation_speaker::is_unknown(*speaker->as_string())) {
      return true;
    }
    ++count;
    return true;
  });
  if (!read) return fail(read.error().text);
  if (invalid) return fail(std::move(*invalid));
  return count;
}

}  // namespace

const json::RecordDesc& json_describe(json::Tag<SpeakerSampleAnchor>) {
  static const auto d = json::record<SpeakerSampleAnchor>(
      "SpeakerSampleAnchor", json::Unknown::Ignore,
      {
          json::field<&SpeakerSampleAnchor::capture_index>("capture_index"),
          json::field<&SpeakerSampleAnchor::default_start_in_run_ms>("default_start_in_run_ms"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RegistrationRequest>) {
  using R = RegistrationRequest;
  static const auto d = json::record<R>("RegistrationRequest", json::Unknown::Reject,
                                        {
                                            json::field<&R::anchor>("anchor", {.skip = json::Skip::IfAbsent}),
                                            json::field<&R::speaker_id>("speaker_id"),
                                            json::field<&R::display_name>("display_name"),
                                            json::field<&R::origin>("origin"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SpeakerRegistration>) {
  using S = SpeakerRegistration;
  static const auto d = json::record<S>("SpeakerRegistration", json::Unknown::Reject,
                                        {
                                            json::field<&S::available>("available"),
                                            json::field<&S::display_name>("display_name"),
                                            json::field<&S::origin>("origin"),
                                            json::field<&S::speaker_id>("speaker_id"),
                                        });
  return d;
}

namespace speaker_registration {

Result<std::optional<std::string>, Error> existing_registration(const FileSystemSpeakerStore& store,
                                                                      const SpeakerNames& registry,
                                                                      const RegistrationOrigin& origin,
                                                                      const std::optional<std::string>& requested) {
  auto found = registry.registration_for(origin);
  if (!found) return std::optional<std::string>();
  if ((requested && *requested != *found) || !available(store, *found)) return fail(std::string(kAlreadyRegistered));
  return found;
}

Result<std::string, Error> next_person_id(const FileSystemSpeakerStore& store, const SpeakerNames& registry) {
  auto reserved = speaker_people::reserved_ids_in(store.speaker_dir(), store.sample_dir(), registry);
  if (!reserved) return fail(reserved.error().text());
  // Finitely many ids are reserved, so a free one turns up within that many steps.
  for (std::uint64_t n = 1; n != 0; ++n) {
    std::string id = "person_" + std::to_string(n);
    if (!reserved->contains(id)) return id;
  }
  return fail(std::string("No automatic speaker ID is available."));
}

Result<std::vector<SpeakerRegistration>, ports::SpeakerStoreError> registrations(FileSystemSpeakerStore& store,
                                                                                  const std::string& run_id) {
  auto locked = lock_registry(store);
  if (!locked) return fail(std::move(locked).error());
  std::vector<SpeakerRegistration> out;
  for (const auto& [id, entry] : locked->registry.entries()) {
    if (!entry.origin || entry.origin->run_id != run_id) continue;
    out.push_back({id, entry.display_name, *entry.origin, available(store, id)});
  }
  return out;
}

Result<std::string, Error> register_candidate(FileSystemSpeakerStore& store, const RegistrationRequest& request,
                                                    const UnknownSampleClipper& clip,
                                                    ports::SpeakerEmbedder& embedder) {
  std::optional<std::string> requested;
  if (request.speaker_id && !trim_white_space(*request.speaker_id).empty()) {
    if (auto valid = speaker_names::validate_speaker_id(*request.speaker_id); !valid) {
      return fail(valid.error().text());
    }
    requested = *request.speaker_id;
  }
  if (auto valid = speaker_names::validate_display_name(request.display_name); !valid) {
    return fail(valid.error().text());
  }
  const RegistrationOrigin& origin = request.origin;

  // A repeated request is answered before anything of the conversation is read.
  {
    auto locked = lock_registry(store);
    if (!locked) return fail(locked.error().text());
    auto existing = existing_registration(store, locked->registry, origin, requested);
    if (!existing) return fail(std::move(existing).error());
    if (*existing) return **existing;
  }
  if (origin.sample_duration_ms != kSampleMs) {
    return fail(std::string("Registration requires an isolated six-second sample."));
  }

  const fs::path text_root = store.speaker_dir().parent_path();
  const fs::path audio_root = store.sample_dir().parent_path();
  auto run_lock = open_run_lock(text_root, origin.run_id);
  if (!run_lock) return fail(std::move(run_lock).error());
  auto attempt = run_lock->try_shared();
  if (!attempt) return fail(std::move(attempt).error());
  if (*attempt == FileLock::Attempt::Busy) return fail(std::string("The conversation is busy. Try again."));

  auto library = FileSystemTranscriptionListStore::new_with_audio_root(text_root, audio_root);
  auto metadata = library.run_metadata(origin.run_id);
  if (!metadata) return fail(metadata.error().text());
  if (metadata->entry.status != ports::TranscriptionRunStatus::Completed) {
    return fail(std::string("Wait until transcription has completed."));
  }
  if (!metadata->entry.started_at_unix_ms) return fail(std::string("Conversation start time is unavailable."));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t started = *metadata->entry.started_at_unix_ms;
  if (origin.sample_start_in_run_ms > kMax - started) return fail(std::string("Invalid sample time"));
  const std::uint64_t window_start = started + origin.sample_start_in_run_ms;
  if (kSampleMs > kMax - window_start) return fail(std::string("Invalid sample duration"));
  const std::uint64_t window_end = window_start + kSampleMs;

  auto run_dir = library.ensure_run_dir(origin.run_id);
  if (!run_dir) return fail(run_dir.error().text());
  auto covering = covering_unknown_segments(*run_dir / "transcript.jsonl", origin.source, window_start, window_end);
  if (!covering) return fail(std::move(covering).error());
  if (*covering != 1) return fail(std::string(kUtteranceChanged));

  auto source = domain::TranscriptSource::from_key(origin.source);
  if (!source) return fail(std::string(source.error().text()));
  auto wav = clip(origin.run_id, *source, origin.sample_start_in_run_ms, kSampleMs, request.anchor);
  if (!wav) return fail(std::move(wav).error());
  if (!*wav) return fail(std::string("The selected sample is no longer available. Reload candidates."));

  const std::string label = requested.value_or("person_1");
  auto embedding = embedder.embed_speaker(label, ports::RecordedAudio{**wav});
  if (!embedding) return fail(embedding.error().text());
  if (embedding->speaker_id != label) {
    return fail(ports::SpeakerStoreError{ports::SpeakerStoreError::Kind::WriteEmbedding,
                                         "speaker ID mismatch: expected " + label + ", got " + embedding->speaker_id}
                    .text());
  }

  // Another registration of the same sample may have finished meanwhile.
  auto locked = lock_registry(store);
  if (!locked) return fail(locked.error().text());
  auto existing = existing_registration(store, locked->registry, origin, requested);
  if (!existing) return fail(std::move(existing).error());
  if (*existing) return **existing;
  std::string id;
  if (requested) {
    id = *requested;
  } else {
    auto allocated = next_person_id(store, locked->registry);
    if (!allocated) return fail(std::move(allocated).error());
    id = std::move(*allocated);
  }
  embedding->speaker_id = id;
  if (auto created = store.create_sample_locked(id, request.display_name, **wav, *embedding, origin, locked->registry);
      !created) {
    return fail(created.error().text());
  }
  return id;
}

}  // namespace speaker_registration

}  // namespace vd::adapters
