#pragma once
// Registering an unidentified speaker of a saved conversation as a voice of the library: a
// six-second isolated sample of that speaker is cut from the conversation's audio, embedded,
// and stored with names.json recording which conversation sample it came from, so the same
// sample is never registered twice. Without a requested id the next free person id
// ("person_<n>") is allocated; ids that registered, retired or calendar-linked persons hold are
// never handed out again.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/conversation_library/speaker_names.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/source.hpp"

namespace vd::adapters {

// Which capture a sample lies in, as the candidate listing proposed it.
struct SpeakerSampleAnchor {
  std::uint64_t capture_index = 0;
  std::uint64_t default_start_in_run_ms = 0;
  bool operator==(const SpeakerSampleAnchor&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<SpeakerSampleAnchor>);

// The registration command's input. Unknown and repeated keys are refused.
struct RegistrationRequest {
  std::optional<SpeakerSampleAnchor> anchor;
  std::optional<std::string> speaker_id;  // absent, null or blank: allocate a person id
  std::string display_name;
  RegistrationOrigin origin;
  bool operator==(const RegistrationRequest&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<RegistrationRequest>);

// One registration made from a conversation. `available` when both of the speaker's files exist.
struct SpeakerRegistration {
  std::string speaker_id;
  std::string display_name;
  RegistrationOrigin origin;
  bool available = false;
  bool operator==(const SpeakerRegistration&) const = default;
};
const json::RecordDesc& json_describe(json::Tag<SpeakerRegistration>);

// Cuts `duration_ms` of an unknown speaker's isolated stretch that starts `start_in_run_ms`
// after the run's start, as WAV; none when no isolated stretch allows that sample. The error is
// the failure's display text.
using UnknownSampleClipper = std::function<Result<std::optional<std::vector<std::uint8_t>>, Error>(
    const std::string& run_id, const domain::TranscriptSource& source, std::uint64_t start_in_run_ms,
    std::uint64_t duration_ms, const std::optional<SpeakerSampleAnchor>& anchor)>;

namespace speaker_registration {

inline constexpr std::uint64_t kSampleMs = 6000;

// Registers the sample the request names and returns the speaker id: an earlier registration
// of the same sample gives its id again. Failures are the texts shown to the user.
Result<std::string, Error> register_candidate(FileSystemSpeakerStore& store, const RegistrationRequest& request,
                                                    const UnknownSampleClipper& clip,
                                                    ports::SpeakerEmbedder& embedder);

// The registrations whose sample came from `run_id`, in id order.
Result<std::vector<SpeakerRegistration>, ports::SpeakerStoreError> registrations(FileSystemSpeakerStore& store,
                                                                                  const std::string& run_id);

// The speaker already registered from `origin`: none, its id, or a refusal when another id was
// requested or its files are gone. The caller holds the speaker-names lock.
Result<std::optional<std::string>, Error> existing_registration(const FileSystemSpeakerStore& store,
                                                                      const SpeakerNames& registry,
                                                                      const RegistrationOrigin& origin,
                                                                      const std::optional<std::string>& requested);

// The smallest free "person_<n>". The caller holds the speaker-names lock.
Result<std::string, Error> next_person_id(const FileSystemSpeakerStore& store, const SpeakerNames& registry);

}  // namespace speaker_registration

}  // namespace vd::adapters
