#include "domain/calendar.hpp"

namespace vd::domain {

std::optional<CalendarEventOrigin> ConversationCandidate::calendar_event_origin() const {
  if (basis == CandidateBasis::AudioActivity) return std::nullopt;
  CalendarEventOrigin origin{id, title, std::nullopt};
  if (context) origin.attendees = context->attendees;
  return origin;
}

const json::RecordDesc& json_describe(json::Tag<Invitee>) {
  static const auto d = json::record<Invitee>("Invitee", json::Unknown::Reject,
                                              {
                                                  json::field<&Invitee::name>("name"),
                                                  json::field<&Invitee::email>("email"),
                                              });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CandidateContext>) {
  static const auto d = json::record<CandidateContext>("CandidateContext", json::Unknown::Reject,
                                                       {
                                                           json::field<&CandidateContext::attendees>("attendees"),
                                                           json::field<&CandidateContext::location>("location"),
                                                           json::field<&CandidateContext::online_meeting>(
                                                               "online_meeting"),
                                                       });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CalendarEventOrigin>) {
  static const auto d = json::record<CalendarEventOrigin>(
      "CalendarEventOrigin", json::Unknown::Ignore,
      {
          json::field<&CalendarEventOrigin::key>("key"),
          json::field<&CalendarEventOrigin::title>("title"),
          json::field<&CalendarEventOrigin::attendees>("attendees", {.skip = json::Skip::IfAbsent}),
      });
  return d;
}

const json::EnumDesc& json_describe(json::Tag<CandidateBasis>) {
  static const auto d = json::enumeration<CandidateBasis>("CandidateBasis",
                                                          {
                                                              {CandidateBasis::Calendar, "calendar"},
                                                              {CandidateBasis::CalendarActivity, "calendar_activity"},
                                                              {CandidateBasis::AudioActivity, "audio_activity"},
                                                          });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<ConversationCandidate>) {
  using C = ConversationCandidate;
  static const auto d = json::record<C>(
      "ConversationCandidate", json::Unknown::Ignore,
      {
          json::field<&C::id>("id"),
          json::field<&C::title>("title"),
          json::field<&C::start_ms>("start_ms"),
          json::field<&C::end_ms>("end_ms"),
          json::field<&C::basis>("basis"),
          json::field<&C::provisional>("provisional", {.defaulted = true}),
          json::field<&C::sources>("sources", {.defaulted = true, .skip = json::Skip::IfEmpty}),
          // Defaulted as well as optional, so that the array form may leave them out from the end.
          json::field<&C::scheduled_range>("scheduled_range", {.defaulted = true, .skip = json::Skip::IfAbsent}),
          json::field<&C::context>("context", {.defaulted = true, .skip = json::Skip::IfAbsent}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Calendar>) {
  static const auto d = json::record<Calendar>("Calendar", json::Unknown::Ignore,
                                               {
                                                   json::field<&Calendar::id>("id"),
                                                   json::field<&Calendar::name>("name"),
                                               });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CalendarEvent>) {
  using E = CalendarEvent;
  static const auto d = json::record<E>("CalendarEvent", json::Unknown::Ignore,
                                        {
                                            json::field<&E::key>("key"),
                                            json::field<&E::calendar_id>("calendar_id"),
                                            json::field<&E::event_id>("event_id"),
                                            json::field<&E::title>("title"),
                                            json::field<&E::url>("url"),
                                            json::field<&E::start_ms>("start_ms"),
                                            json::field<&E::end_ms>("end_ms"),
                                            json::field<&E::attendees>("attendees"),
                                        });
  return d;
}

const json::EnumDesc& json_describe(json::Tag<CalendarRecovery>) {
  static const auto d = json::enumeration<CalendarRecovery>("CalendarRecovery",
                                                            {
                                                                {CalendarRecovery::Reconnect, "reconnect"},
                                                                {CalendarRecovery::Retry, "retry"},
                                                                {CalendarRecovery::SelectCalendars, "select_calendars"},
                                                            });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<ScheduledTranscription>) {
  using S = ScheduledTranscription;
  static const auto d = json::record<S>("ScheduledTranscription", json::Unknown::Ignore,
                                        {
                                            json::field<&S::event>("event"),
                                            json::field<&S::settings>("settings"),
                                            json::field<&S::skipped>("skipped"),
                                            json::field<&S::state>("state"),
                                            json::field<&S::error>("error"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CalendarState>) {
  using S = CalendarState;
  static const auto d = json::record<S>("CalendarState", json::Unknown::Ignore,
                                        {
                                            json::field<&S::recovery>("recovery"),
                                            json::field<&S::connected>("connected", {.defaulted = true}),
                                            json::field<&S::enabled>("enabled", {.defaulted = true}),
                                            json::field<&S::calendars>("calendars", {.defaulted = true}),
                                            json::field<&S::selected>("selected", {.defaulted = true}),
                                            json::field<&S::defaults>("defaults"),
                                            json::field<&S::schedules>("schedules", {.defaulted = true}),
                                            json::field<&S::last_sync_ms>("last_sync_ms"),
                                            json::field<&S::error>("error"),
                                        });
  return d;
}

}  // namespace vd::domain
