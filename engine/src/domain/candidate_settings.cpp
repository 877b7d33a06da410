#include "domain/candidate_settings.hpp"

namespace vd::domain {

const json::RecordDesc& json_describe(json::Tag<CandidateSettingsInput>) {
  using I = CandidateSettingsInput;
  static const auto d = json::record<I>("CandidateSettingsInput", json::Unknown::Reject,
                                        {
                                            json::field<&I::candidate>("candidate"),
                                            json::field<&I::settings>("settings"),
                                            json::field<&I::own_speaker_id>("own_speaker_id"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CandidateSpeaker>) {
  static const auto d = json::record<CandidateSpeaker>("CandidateSpeaker", json::Unknown::Ignore,
                                                       {
                                                           json::field<&CandidateSpeaker::id>("id"),
                                                           json::field<&CandidateSpeaker::name>("name"),
                                                       });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CandidateBatch>) {
  using B = CandidateBatch;
  static const auto d = json::record<B>("CandidateBatch", json::Unknown::Ignore,
                                        {
                                            json::field<&B::title>("title"),
                                            json::field<&B::location>("location"),
                                            json::field<&B::online_meeting>("online_meeting"),
                                            json::field<&B::applications>("applications"),
                                            json::field<&B::attendees>("attendees"),
                                            json::field<&B::speakers>("speakers"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CandidateSettingsProposal>) {
  using P = CandidateSettingsProposal;
  static const auto d = json::record<P>("CandidateSettingsProposal", json::Unknown::Ignore,
                                        {
                                            json::field<&P::settings>("settings"),
                                            json::field<&P::matched_speakers>("matched_speakers"),
                                            json::field<&P::unresolved>("unresolved"),
                                            json::field<&P::applied>("applied"),
                                        });
  return d;
}

}  // namespace vd::domain
