#include "domain/calendar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/candidate_settings.hpp"

namespace vd::domain {
namespace {

const std::string kEvent =
    R"({"key":"k1","calendar_id":"c1","event_id":"e1","title":"Sync","url":"https://x/e1",)"
    R"("start_ms":1000,"end_ms":2000,"attendees":["a@example.com"]})";

TEST(CalendarStateJson, EmptyObjectTakesEveryDefault) {
  auto state = json::from_text<CalendarState>("{}");
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(*state, CalendarState{});
}

TEST(CalendarStateJson, ReadsFullStateAndNullRules) {
  const std::string text = R"({"recovery":"select_calendars","connected":true,"enabled":true,)"
                           R"("calendars":[{"id":"c1","name":"Work","color":"red"}],"selected":["c1"],)"
                           R"("defaults":null,"schedules":[{"event":)" +
                           kEvent + R"(,"settings":null,"skipped":false,"state":"planned","error":null}],)"
                           R"("last_sync_ms":5,"error":"A selected calendar is unavailable; select calendars again",)"
                           R"("unknown":{"x":[1,2]}})";
  auto state = json::from_text<CalendarState>(text);
  ASSERT_TRUE(state.ok()) << state.error().message;
  EXPECT_EQ(state->recovery, CalendarRecovery::SelectCalendars);
  EXPECT_TRUE(state->connected);
  EXPECT_EQ(state->calendars, (std::vector<Calendar>{{"c1", "Work"}}));
  ASSERT_EQ(state->schedules.size(), 1u);
  EXPECT_EQ(state->schedules[0].event.attendees, std::vector<std::string>{"a@example.com"});
  EXPECT_EQ(state->last_sync_ms, 5u);

  struct Case {
    const char* text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"recovery":null})", true},
      {R"({"last_sync_ms":null,"error":null,"defaults":null})", true},
      {R"({"connected":null})", false},
      {R"({"calendars":null})", false},
      {R"({"recovery":"Retry"})", false},
      {R"({"recovery":"retry","recovery":"retry"})", false},
      {R"({"last_sync_ms":-1})", false},
      {R"({"schedules":[{"event":{"key":"k"},"skipped":false,"state":""}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_text<CalendarState>(c.text).ok(), c.ok) << c.text;
}

TEST(CalendarEventJson, AllKeysRequiredAndWrittenInOrder) {
  auto event = json::from_text<CalendarEvent>(kEvent);
  ASSERT_TRUE(event.ok()) << event.error().message;
  EXPECT_EQ(json::to_compact(*event), kEvent);
  const std::vector<std::string> bad = {
      R"({"key":"k1","calendar_id":"c1","event_id":"e1","title":"Sync","start_ms":1000,"end_ms":2000,"attendees":[]})",
      R"({"key":"k1","calendar_id":"c1","event_id":"e1","title":"Sync","url":"u","start_ms":-5,"end_ms":2000,"attendees":[]})",
      R"({"key":"k1","calendar_id":"c1","event_id":"e1","title":"Sync","url":"u","start_ms":1.5,"end_ms":2000,"attendees":[]})",
  };
  for (const auto& text : bad) EXPECT_FALSE(json::from_text<CalendarEvent>(text).ok()) << text;
}

TEST(ScheduledTranscriptionJson, AbsentValuesWriteNullAndReadBackAbsent) {
  auto event = *json::from_text<CalendarEvent>(kEvent);
  const ScheduledTranscription schedule{event, std::nullopt, true, "skipped", std::nullopt};
  const std::string text = json::to_compact(schedule);
  EXPECT_EQ(text, R"({"event":)" + kEvent + R"(,"settings":null,"skipped":true,"state":"skipped","error":null})");
  auto back = json::from_text<ScheduledTranscription>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, schedule);

  const ScheduledTranscription with_settings{event, PresetSettings{}, false, "planned", "failed"};
  auto again = json::from_text<ScheduledTranscription>(json::to_compact(with_settings));
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, with_settings);
}

TEST(CalendarEventOriginJson, AttendeesOmittedOnlyWhenAbsent) {
  EXPECT_EQ(json::to_compact(CalendarEventOrigin{"k", "Sync", std::nullopt}), R"({"key":"k","title":"Sync"})");
  EXPECT_EQ(json::to_compact(CalendarEventOrigin{"k", "Sync", std::vector<Invitee>{}}),
            R"({"key":"k","title":"Sync","attendees":[]})");
  const CalendarEventOrigin with_people{"k", "Sync", std::vector<Invitee>{{"Ann", "ann@example.com"}}};
  EXPECT_EQ(json::to_value(with_people).to_compact(),
            R"({"attendees":[{"email":"ann@example.com","name":"Ann"}],"key":"k","title":"Sync"})");

  struct Case {
    const char* text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"key":"k","title":"t","attendees":null,"extra":true})", true},
      {R"({"title":"t"})", false},
      {R"({"key":"k","title":"t","attendees":[{"name":"A","email":"a","role":"x"}]})", false},
      {R"({"key":"k","title":"t","attendees":[{"name":"A"}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_text<CalendarEventOrigin>(c.text).ok(), c.ok) << c.text;
}

TEST(ConversationCandidate, CalendarEventOrigin) {
  ConversationCandidate candidate{"event-key", "Weekly", 1, 2, CandidateBasis::Calendar, false, {}, {}, {}};
  EXPECT_EQ(candidate.calendar_event_origin(), (CalendarEventOrigin{"event-key", "Weekly", std::nullopt}));

  candidate.basis = CandidateBasis::CalendarActivity;
  candidate.context = CandidateContext{{}, "Room 1", false};
  EXPECT_EQ(candidate.calendar_event_origin(), (CalendarEventOrigin{"event-key", "Weekly", std::vector<Invitee>{}}));
  candidate.context->attendees = {{"Ann", "ann@example.com"}};
  EXPECT_EQ(candidate.calendar_event_origin()->attendees, candidate.context->attendees);

  candidate.basis = CandidateBasis::AudioActivity;
  EXPECT_EQ(candidate.calendar_event_origin(), std::nullopt);
}

}  // namespace
}  // namespace vd::domain
