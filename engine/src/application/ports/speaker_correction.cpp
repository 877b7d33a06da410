#include "application/ports/speaker_correction.hpp"

namespace vd::ports {

const json::RecordDesc& json_describe(json::Tag<SpeakerMatchTarget>) {
  static const auto d = json::record<SpeakerMatchTarget>(
      "SpeakerMatchTarget", json::Unknown::Reject,
      {
          json::field<&SpeakerMatchTarget::source>("source"),
          json::field<&SpeakerMatchTarget::start_ms>("start_ms"),
          json::field<&SpeakerMatchTarget::end_ms>("end_ms"),
          json::field<&SpeakerMatchTarget::previous_speaker_id>("previous_speaker_id"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SpeakerCorrection>) {
  static const auto d = json::record<SpeakerCorrection>(
      "SpeakerCorrection", json::Unknown::Reject,
      {
          json::field<&SpeakerCorrection::source>("source"),
          json::field<&SpeakerCorrection::start_ms>("start_ms"),
          json::field<&SpeakerCorrection::end_ms>("end_ms"),
          json::field<&SpeakerCorrection::previous_speaker_id>("previous_speaker_id"),
          json::field<&SpeakerCorrection::speaker_id>("speaker_id"),
      });
  return d;
}

std::string SpeakerCorrectionError::text() const {
  switch (kind) {
    case Kind::ConversationActive: return "Conversation is active; retry after processing finishes";
    case Kind::UtteranceChanged: return "The selected utterance changed or is ambiguous; reload the conversation";
    case Kind::SpeakerNotRegistered: return "Speaker is not registered: " + detail;
    case Kind::Failed: return "Speaker correction failed: " + detail;
    case Kind::SummaryRefresh:
      return "Speaker correction saved, but summary.md refresh failed: " + detail +
             "; retry with transcript export-summary <run_id>";
  }
  return detail;
}

}  // namespace vd::ports
