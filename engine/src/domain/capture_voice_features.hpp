// What is kept of the voices of one capture: its diarization turns and one compact
// embedding per voice, enough to identify its speakers again without the audio.

#ifndef VD_DOMAIN_CAPTURE_VOICE_FEATURES_HPP
#define VD_DOMAIN_CAPTURE_VOICE_FEATURES_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "domain/speech_records.hpp"

namespace vd::domain {

// One diarized voice: its embedding as Base64 of little-endian 32-bit floats.
struct CaptureVoice {
  std::string speaker;
  std::string model;
  uint64_t duration_ms = 0;
  std::string f32le;

  // `embedding.speaker_id` holds the voice's anonymous label.
  static CaptureVoice create(const KnownSpeakerEmbedding& embedding, uint64_t duration_ms);

  // The voice as the identity allocator takes it; none when the embedding is unusable.
  std::optional<SpeakerEmbeddingCluster> cluster() const;

  bool operator==(const CaptureVoice&) const = default;
};

struct CaptureVoiceFeatures {
  std::string capture_key;
  uint64_t duration_ms = 0;
  std::vector<DiarizationSegment> turns;
  std::vector<CaptureVoice> voices;

  // Keeps only the voices whose label occurs in the turns.
  static CaptureVoiceFeatures for_turns(std::string capture_key, uint64_t duration_ms,
                                        std::vector<DiarizationSegment> turns, std::vector<CaptureVoice> voices);

  // True when the features can be identified against the registered speakers `known`.
  bool compatible(const std::vector<KnownSpeakerEmbedding>& known) const;

  // One timeline entry per turn, labelled by the allocator; none (allocator unchanged) when
  // a voice is unusable.
  std::optional<std::vector<SpeakerTimelineSegment>> identify(SpeakerIdentityAllocator& allocator,
                                                               std::string_view speaker_scope) const;

  bool operator==(const CaptureVoiceFeatures&) const = default;
};

// The Base64 text of little-endian 32-bit floats, and back (none on any decoding fault or
// a byte count that is not a multiple of 4).
std::string encode_f32le(const std::vector<float>& values);
std::optional<std::vector<float>> decode_f32le(std::string_view text);

const json::RecordDesc& json_describe(json::Tag<CaptureVoice>);
const json::RecordDesc& json_describe(json::Tag<CaptureVoiceFeatures>);

}  // namespace vd::domain

#endif  // VD_DOMAIN_CAPTURE_VOICE_FEATURES_HPP
