#ifndef VD_DOMAIN_SPEECH_RECORDS_HPP
#define VD_DOMAIN_SPEECH_RECORDS_HPP
// The records of what is spoken in one capture: transcript segments, diarization records,
// speaker timelines and output filters; and speaker identity allocation from voice
// embeddings. The capture voice features are built from these; speech.hpp adds the
// transcript of a capture and the operations on it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/fixed_speech.hpp"

namespace vd::domain {

// ---------------------------------------------------------------------------------------
// Segment and diarization records

// Why a segment got its speaker label.
struct DiarizationEvidence {
  // Identifier of the capture's list of speech turns and the index of the segment's turn.
  std::optional<std::pair<std::string, uint64_t>> capture_turn;
  std::string speaker_scope;
  bool single_turn = false;

  // The same evidence for a segment that no longer coincides with one diarization turn.
  DiarizationEvidence without_timing() const;

  bool operator==(const DiarizationEvidence&) const = default;
};

// One speaker-labelled utterance; times count from the start of the capture's audio.
struct TranscriptSegment {
  std::optional<DiarizationEvidence> diarization;
  std::optional<FixedSpeech> fixed_speech;
  bool speech_turn_joined = false;
  std::string speaker_id;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;

  bool operator==(const TranscriptSegment&) const = default;
};

// One raw turn of a diarization result.
struct DiarizationSegment {
  std::string anonymous_speaker;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;

  bool operator==(const DiarizationSegment&) const = default;
};

// One entry of a speaker timeline (no JSON form).
struct SpeakerTimelineSegment {
  std::string speaker;
  std::optional<std::string> speaker_scope;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;

  bool operator==(const SpeakerTimelineSegment&) const = default;
};

// Which speakers of a source appear in the output: a transcript's, a preset's diarized
// source's (`PresetFilter`) and the command line's (`cli::CliSpeakerOutputFilter`). The preset
// and the command line keep JSON forms of their own (see their descriptions).
struct SpeakerOutputFilter {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Include {
    std::vector<std::string> speakers;
    bool operator==(const Include&) const = default;
  };
  struct Exclude {
    std::vector<std::string> speakers;
    bool operator==(const Exclude&) const = default;
  };

  std::variant<All, Include, Exclude> value;

  static SpeakerOutputFilter all() { return SpeakerOutputFilter{All{}}; }
  static SpeakerOutputFilter include(std::vector<std::string> speakers) {
    return SpeakerOutputFilter{Include{std::move(speakers)}};
  }
  static SpeakerOutputFilter exclude(std::vector<std::string> speakers) {
    return SpeakerOutputFilter{Exclude{std::move(speakers)}};
  }

  // Byte equality of the whole label with a listed text.
  bool allows(std::string_view speaker_id) const;
  bool is_all() const { return std::holds_alternative<All>(value); }
  // The listed speakers of an include or exclude filter, or null for all.
  const std::vector<std::string>* speakers() const;

  bool operator==(const SpeakerOutputFilter&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<DiarizationEvidence>);
const json::RecordDesc& json_describe(json::Tag<TranscriptSegment>);
const json::RecordDesc& json_describe(json::Tag<DiarizationSegment>);
// Tag "mode", content "speakers": required for include/exclude, absent or null for all.
const json::AdjacentDesc& json_describe(json::Tag<SpeakerOutputFilter>);

// ---------------------------------------------------------------------------------------
// Speaker identity allocation and voice candidates

inline constexpr std::string_view kUnknownSpeaker = "UNKNOWN";
inline constexpr std::string_view kUnknownSpeakerPrefix = "UNKNOWN_";

// The failure of creating an embedding from a vector that holds NaN or an infinity: such
// a value has no JSON number form, so the stored record could never be read back.
struct EmbeddingError {
  std::string text;
};

// One voice embedding: a registered speaker's, or a freshly computed one labelled with the
// clip's label.
struct KnownSpeakerEmbedding {
  std::string speaker_id;
  std::string model;
  std::vector<float> vector;

  // Refuses a vector that holds a non-finite value.
  static Result<KnownSpeakerEmbedding, EmbeddingError> create(std::string speaker_id, std::string model,
                                                               std::vector<float> vector);

  bool operator==(const KnownSpeakerEmbedding&) const = default;
};

// One voice of one capture as the allocator receives it.
struct SpeakerEmbeddingCluster {
  std::string speaker;
  std::vector<float> embedding;
  uint64_t duration_ms = 0;

  bool operator==(const SpeakerEmbeddingCluster&) const = default;
};

// One unknown speaker that an allocator has labelled.
struct UnknownSpeakerPrototype {
  std::vector<float> embedding;
  uint64_t number = 0;
  uint64_t weight_ms = 0;

  bool operator==(const UnknownSpeakerPrototype&) const = default;
};

// The registered speakers most similar to the voice of one utterance (scores in thousandths).
struct UtteranceVoiceCandidates {
  std::string speaker_id;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::vector<std::pair<std::string, uint16_t>> candidates;

  bool operator==(const UtteranceVoiceCandidates&) const = default;
};

struct SpeakerIdentityConfigError {
  std::string duplicate_id;
  // "duplicate known speaker identity: <id>"
  std::string text() const;
};

// Assigns the voices of successive captures to registered speakers or to unknown-speaker
// labels that stay stable across captures. Not thread-safe: the owner serialises calls.
class SpeakerIdentityAllocator {
 public:
  static Result<SpeakerIdentityAllocator, SpeakerIdentityConfigError> create(std::optional<uint64_t> max_speakers,
                                                                             std::vector<KnownSpeakerEmbedding> known);

  // Map from each voice's label to its identity.
  std::map<std::string, std::string> assign_capture(std::vector<SpeakerEmbeddingCluster> voices);

  const std::optional<uint64_t>& max_speakers() const { return max_speakers_; }
  const std::vector<UnknownSpeakerPrototype>& prototypes() const { return prototypes_; }
  uint64_t next_number() const { return next_number_; }
  const std::vector<KnownSpeakerEmbedding>& known() const { return known_; }

 private:
  SpeakerIdentityAllocator() = default;

  std::optional<uint64_t> max_speakers_;
  std::vector<UnknownSpeakerPrototype> prototypes_;
  uint64_t next_number_ = 1;
  std::vector<KnownSpeakerEmbedding> known_;
};

// Cosine of two vectors in 32-bit floating point; 0 for empty, unequal-length or zero vectors.
float voice_similarity(const std::vector<float>& a, const std::vector<float>& b);

// Up to five registered speakers of the voice's model with similarity of at least 0.3, best first.
std::vector<std::pair<std::string, float>> rank_voice_candidates(const KnownSpeakerEmbedding& voice,
                                                                  const std::vector<KnownSpeakerEmbedding>& known);

// True when the voice clearly belongs to the confirmed speaker rather than any of the others.
bool matches_confirmed_voice(const KnownSpeakerEmbedding& voice, const KnownSpeakerEmbedding& confirmed,
                             const std::vector<KnownSpeakerEmbedding>& others);

// A stored vector may hold an infinity (a number beyond the float range); it reads as one.
json::Status json_read(json::Deserializer& d, KnownSpeakerEmbedding& out);
void json_write(json::Writer& w, const KnownSpeakerEmbedding& v);
const json::RecordDesc& json_describe(json::Tag<UtteranceVoiceCandidates>);

}  // namespace vd::domain

#endif  // VD_DOMAIN_SPEECH_RECORDS_HPP
