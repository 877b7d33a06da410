#include "domain/capture_voice_features.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/base64.hpp"

namespace vd::domain {

std::string encode_f32le(const std::vector<float>& values) {
  std::string bytes;
  bytes.reserve(values.size() * 4);
  for (const float f : values) {
    const auto bits = std::bit_cast<uint32_t>(f);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((bits >> shift) & 0xFFu));
  }
  return base64_encode(bytes);
}

std::optional<std::vector<float>> decode_f32le(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes.ok() || bytes->size() % 4 != 0) return std::nullopt;
  std::vector<float> values;
  values.reserve(bytes->size() / 4);
  for (size_t i = 0; i < bytes->size(); i += 4) {
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= static_cast<uint32_t>(static_cast<unsigned char>((*bytes)[i + k])) << (8 * k);
    values.push_back(std::bit_cast<float>(bits));
  }
  return values;
}

CaptureVoice CaptureVoice::create(const KnownSpeakerEmbedding& embedding, uint64_t duration_ms) {
  return CaptureVoice{embedding.speaker_id, embedding.model, duration_ms, encode_f32le(embedding.vector)};
}

std::optional<SpeakerEmbeddingCluster> CaptureVoice::cluster() const {
  auto values = decode_f32le(f32le);
  if (!values || values->empty() || duration_ms == 0 || model.empty()) return std::nullopt;
  if (!std::all_of(values->begin(), values->end(), [](float f) { return std::isfinite(f); })) return std::nullopt;
  if (std::all_of(values->begin(), values->end(), [](float f) { return f == 0.0f; })) return std::nullopt;
  return SpeakerEmbeddingCluster{speaker, std::move(*values), duration_ms};
}

CaptureVoiceFeatures CaptureVoiceFeatures::for_turns(std::string capture_key, uint64_t duration_ms,
                                                     std::vector<DiarizationSegment> turns,
                                                     std::vector<CaptureVoice> voices) {
  std::erase_if(voices, [&](const CaptureVoice& v) {
    return std::none_of(turns.begin(), turns.end(),
                        [&](const DiarizationSegment& t) { return t.anonymous_speaker == v.speaker; });
  });
  return CaptureVoiceFeatures{std::move(capture_key), duration_ms, std::move(turns), std::move(voices)};
}

bool CaptureVoiceFeatures::compatible(const std::vector<KnownSpeakerEmbedding>& known) const {
  if (duration_ms == 0) return false;
  for (const auto& t : turns) {
    if (t.start_ms >= t.end_ms || t.end_ms > duration_ms) return false;
  }
  if (voices.empty()) return true;
  const auto& first = voices.front();
  for (const auto& v : voices) {
    if (v.model != first.model || v.f32le.size() != first.f32le.size()) return false;
  }
  for (const auto& v : voices) {
    const auto c = v.cluster();
    if (!c) return false;
    for (const auto& k : known) {
      if (k.model != v.model || k.vector.size() != c->embedding.size()) return false;
    }
  }
  return true;
}

std::optional<std::vector<SpeakerTimelineSegment>> CaptureVoiceFeatures::identify(
    SpeakerIdentityAllocator& allocator, std::string_view speaker_scope) const {
  std::vector<SpeakerEmbeddingCluster> clusters;
  clusters.reserve(voices.size());
  for (const auto& v : voices) {
    auto c = v.cluster();
    if (!c) return std::nullopt;
    clusters.push_back(std::move(*c));
  }
  const auto identities = allocator.assign_capture(std::move(clusters));
  std::vector<SpeakerTimelineSegment> timeline;
  timeline.reserve(turns.size());
  for (const auto& t : turns) {
    const auto it = identities.find(t.anonymous_speaker);
    timeline.push_back({it != identities.end() ? it->second : std::string(kUnknownSpeaker),
                        std::string(speaker_scope), t.start_ms, t.end_ms});
  }
  return timeline;
}

const json::RecordDesc& json_describe(json::Tag<CaptureVoice>) {
  static const auto d = json::record<CaptureVoice>("CaptureVoice", json::Unknown::Ignore,
                                                   {
                                                       json::field<&CaptureVoice::speaker>("speaker"),
                                                       json::field<&CaptureVoice::model>("model"),
                                                       json::field<&CaptureVoice::duration_ms>("duration_ms"),
                                                       json::field<&CaptureVoice::f32le>("f32le"),
                                                   });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CaptureVoiceFeatures>) {
  static const auto d = json::record<CaptureVoiceFeatures>(
      "CaptureVoiceFeatures", json::Unknown::Ignore,
      {
          json::field<&CaptureVoiceFeatures::capture_key>("capture_key"),
          json::field<&CaptureVoiceFeatures::duration_ms>("duration_ms"),
          json::field<&CaptureVoiceFeatures::turns>("turns"),
          json::field<&CaptureVoiceFeatures::voices>("voices"),
      });
  return d;
}

}  // namespace vd::domain
