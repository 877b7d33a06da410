#include "domain/person_proposal.hpp"

namespace vd::domain {

const json::RecordDesc& json_describe(json::Tag<PersonProposalInput>) {
  using I = PersonProposalInput;
  static const auto d = json::record<I>("PersonProposalInput", json::Unknown::Reject,
                                        {
                                            json::field<&I::person>("person"),
                                            json::field<&I::confirmed_speaker_id>("confirmed_speaker_id"),
                                            json::field<&I::match_existing>("match_existing"),
                                        });
  return d;
}

const json::EnumDesc& json_describe(json::Tag<PersonMatch>) {
  static const auto d = json::enumeration<PersonMatch>("PersonMatch", {
                                                                          {PersonMatch::Manual, "manual"},
                                                                          {PersonMatch::Confirmed, "confirmed"},
                                                                          {PersonMatch::Suggested, "suggested"},
                                                                          {PersonMatch::Unresolved, "unresolved"},
                                                                      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<PersonProposal>) {
  using P = PersonProposal;
  static const auto d = json::record<P>("PersonProposal", json::Unknown::Ignore,
                                        {
                                            json::field<&P::display_name>("display_name"),
                                            json::field<&P::suggested_id>("suggested_id"),
                                            json::field<&P::match_status>("match_status"),
                                            json::field<&P::speaker_id>("speaker_id"),
                                        });
  return d;
}

}  // namespace vd::domain
