#ifndef VD_DOMAIN_SPEECH_HPP
#define VD_DOMAIN_SPEECH_HPP
// What is spoken in one capture: its diarized transcript (the segment, diarization and
// speaker identity records are in speech_records.hpp); speech turns, relabelling and
// filtering.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/capture_voice_features.hpp"
#include "domain/fixed_speech.hpp"
#include "domain/language.hpp"
#include "domain/speech_records.hpp"

namespace vd::domain {

// ---------------------------------------------------------------------------------------
// The transcript of one capture

struct DiarizedTranscript {
  std::optional<CaptureVoiceFeatures> speaker_features;
  std::vector<UtteranceVoiceCandidates> voice_candidates;
  std::string text;
  std::vector<TranscriptSegment> segments;

  bool operator==(const DiarizedTranscript&) const = default;
};

// The features are read but never written in this form.
json::Status json_read(json::Deserializer& d, DiarizedTranscript& out);
void json_write(json::Writer& w, const DiarizedTranscript& v);

// ---------------------------------------------------------------------------------------
// Speech turns, relabelling and filtering

struct SpeechTurn {
  std::string speaker;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool joined = false;

  bool operator==(const SpeechTurn&) const = default;
};

struct SpeechTurnSettings {
  std::chrono::nanoseconds join_gap = std::chrono::seconds(10);
  std::chrono::nanoseconds pad = std::chrono::milliseconds(150);
  std::chrono::nanoseconds min_duration = std::chrono::milliseconds(300);
  // Must be positive.
  std::chrono::nanoseconds max_duration = std::chrono::seconds(480);
};

std::vector<SpeechTurn> build_speech_turns(const std::vector<DiarizationSegment>& segments, uint64_t limit_ms,
                                           const SpeechTurnSettings& settings);
std::vector<SpeechTurn> build_filtered_speech_turns(const std::vector<DiarizationSegment>& segments,
                                                    uint64_t limit_ms, const std::set<std::string>& allowed,
                                                    const SpeechTurnSettings& settings);
std::vector<SpeechTurn> split_and_pad_turn(SpeechTurn turn, uint64_t limit_ms, const SpeechTurnSettings& settings);

TranscriptSegment relabel_segment(TranscriptSegment segment, const std::vector<SpeakerTimelineSegment>& timeline);
DiarizedTranscript relabel_transcript_by_timeline(DiarizedTranscript transcript,
                                                  const std::vector<SpeakerTimelineSegment>& timeline);
DiarizedTranscript filter_transcript_by_speaker(DiarizedTranscript transcript, const SpeakerOutputFilter& filter);

// A short title from the first sentence of a text; "無題" when there is nothing to go on.
std::string generate_transcript_title(std::string_view text);

// The title of a conversation that has none, in the language its summary was written in:
// "無題", or "Untitled" for an English conversation.
std::string untitled_transcript_title(std::optional<Language> language);

}  // namespace vd::domain

#endif  // VD_DOMAIN_SPEECH_HPP
