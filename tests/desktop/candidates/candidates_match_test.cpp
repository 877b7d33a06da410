// Conversation candidates: calendar events matched with recorded activity, activity candidates
// for what no event explains, the calendar half read from a real calendar store, and the
// report as the interface receives it.

#include <gtest/gtest.h>

#include <fstream>

#include "backend/calendar/candidates.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace cal = vd::adapters::calendar;
using namespace desktop::backend;
using vd::domain::CandidateBasis;
using vd::domain::ConversationCandidate;
using vd::domain::RecordingRange;
using vd::domain::RecordingRangeSuggestion;
using vd::domain::RecordingRangeSuggestionReport;
using vd::domain::RecordingSource;
using vd::domain::RecordingSuggestionKind;

constexpr std::uint64_t kMin = 60'000;
constexpr std::uint64_t kT0 = 1'700'000'000'000;  // 10:00 of the day the cases happen on
constexpr std::uint64_t kNow = kT0 + 600 * kMin;  // long after every event

std::uint64_t at(std::int64_t minutes) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(kT0) + minutes * 60'000); }

ConversationCandidate event(std::string id, std::int64_t from, std::int64_t to) {
  ConversationCandidate c;
  c.id = std::move(id);
  c.title = "Meeting";
  c.start_ms = at(from);
  c.end_ms = at(to);
  c.basis = CandidateBasis::Calendar;
  c.context = vd::domain::CandidateContext{{}, "", false};
  return c;
}

RecordingRangeSuggestion activity(const RecordingSource& source, std::int64_t from, std::int64_t to) {
  const auto kind = source.is_microphone() ? RecordingSuggestionKind::MicrophoneVoiceActivity
                                           : RecordingSuggestionKind::ApplicationAudioActivity;
  return RecordingRangeSuggestion{source, at(from), at(to), kind, std::nullopt};
}

RecordingRangeSuggestionReport report(std::vector<RecordingRangeSuggestion> s) {
  return RecordingRangeSuggestionReport{RecordingRange{at(-24 * 60), kNow}, std::move(s)};
}

const RecordingSource kMic = RecordingSource::microphone();
const RecordingSource kCall = RecordingSource::application("com.example.Call");
const RecordingSource kPlayer = RecordingSource::application("com.example.Player");

struct Expect {
  std::string id;
  std::int64_t from, to;
  CandidateBasis basis;
  std::vector<RecordingSource> sources;
  std::optional<std::pair<std::int64_t, std::int64_t>> scheduled;
};

struct Case {
  const char* name;
  std::vector<ConversationCandidate> calendar;
  std::vector<RecordingRangeSuggestion> suggestions;
  std::vector<Expect> expected;  // in result order
  std::uint64_t now = kNow;
};

TEST(CandidateMatching, EventsMoveOntoActivityAndActivityBecomesCandidates) {
  using B = CandidateBasis;
  const Case cases[] = {
      {"29 minutes of microphone in a 60-minute event do not match",
       {event("e", 0, 60)}, {activity(kMic, 10, 39)}, {{"e", 0, 60, B::Calendar, {}, {}}}},
      {"30 minutes match; the union is the event itself, so times and basis stay",
       {event("e", 0, 60)}, {activity(kMic, 10, 40)}, {{"e", 0, 60, B::Calendar, {kMic}, {}}}},
      {"29 minutes of call audio move the event onto them",
       {event("e", 0, 60)}, {activity(kCall, 10, 39)}, {{"e", 10, 39, B::CalendarActivity, {kCall}, {{0, 60}}}}},
      {"activity starting 61 minutes early does not match the event and stands alone",
       {event("e", 0, 60)}, {activity(kCall, -61, 60)},
       {{"audio:application:com.example.Call:" + std::to_string(at(-61)), -61, 60, B::AudioActivity, {kCall}, {}},
        {"e", 0, 60, B::Calendar, {}, {}}}},
      {"microphone around the event widens it",
       {event("e", 0, 60)}, {activity(kMic, -10, 70)}, {{"e", -10, 70, B::CalendarActivity, {kMic}, {{0, 60}}}}},
      {"a following event caps the widened end",
       {event("e", 0, 60), event("f", 60, 90)}, {activity(kMic, -10, 70)},
       {{"f", 60, 90, B::Calendar, {}, {}}, {"e", -10, 60, B::CalendarActivity, {kMic}, {{0, 60}}}}},
      {"an event still running is left as it is",
       {event("e", 0, 60)}, {activity(kCall, 0, 30)}, {{"e", 0, 60, B::Calendar, {}, {}}}, at(45)},
      {"an event in the future is left out",
       {event("e", 0, 60)}, {}, {}, at(-1)},
      {"application and microphone over one ended range give one activity candidate, mic listed first",
       {}, {activity(kMic, 0, 40), activity(kCall, 0, 40)},
       {{"audio:application:com.example.Call:" + std::to_string(at(0)), 0, 40, B::AudioActivity, {kCall, kMic}, {}}}},
      {"two call applications give two candidates; the microphone joins the first",
       {}, {activity(kPlayer, 0, 40), activity(kCall, 0, 40), activity(kMic, 2, 38)},
       {{"audio:application:com.example.Call:" + std::to_string(at(0)), 0, 40, B::AudioActivity, {kCall, kMic}, {}},
        {"audio:application:com.example.Player:" + std::to_string(at(0)), 0, 40, B::AudioActivity, {kPlayer}, {}}}},
      {"activity starting at the analysed range's start is not a candidate",
       {}, {activity(kCall, -24 * 60, -23 * 60)}, {}},
      {"activity mostly inside an event makes no candidate of its own",
       {event("e", 0, 60)}, {activity(kMic, 5, 55)}, {{"e", 0, 60, B::Calendar, {kMic}, {}}}},
  };
  for (const Case& c : cases) {
    const auto out = match_candidates(c.calendar, report(c.suggestions), c.now);
    ASSERT_EQ(out.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const Expect& e = c.expected[i];
      EXPECT_EQ(out[i].id, e.id) << c.name;
      EXPECT_EQ(out[i].start_ms, at(e.from)) << c.name;
      EXPECT_EQ(out[i].end_ms, at(e.to)) << c.name;
      EXPECT_EQ(out[i].basis, e.basis) << c.name;
      EXPECT_EQ(out[i].sources, e.sources) << c.name;
      std::optional<RecordingRange> scheduled;
      if (e.scheduled) scheduled = RecordingRange{at(e.scheduled->first), at(e.scheduled->second)};
      EXPECT_EQ(out[i].scheduled_range, scheduled) << c.name;
    }
  }
}

TEST(CandidateMatching, RecentActivityIsProvisional) {
  const auto out = match_candidates({}, report({activity(kCall, -30, -1)}), kT0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].provisional);
  const auto settled = match_candidates({}, report({activity(kCall, -30, -3)}), kT0);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_FALSE(settled[0].provisional);
}

// ---- the calendar half, from a real store -----------------------------------------------

class CalendarHalf : public ::testing::Test {
 protected:
  void write(bool connected, std::vector<std::string> selected, std::vector<json::Value> events,
             std::uint64_t fetched_ms) {
    auto store = cal::Store::open(dir.path());
    ASSERT_TRUE(store.ok());
    vd::domain::CalendarState state;
    state.connected = connected;
    state.selected = selected;
    ASSERT_TRUE(store->save(state).ok());
    cal::CalendarCache cache;
    cache.calendars = {*json::parse(R"({"id":"me@example.com","primary":true})")};
    cache.selected = selected;
    for (auto& e : events) cache.events.push_back(cal::CachedEvent{"cal1", std::move(e)});
    cache.fetched_ms = fetched_ms;
    ASSERT_TRUE(store->save_cache(cache).ok());
  }

  vd::Result<std::vector<ConversationCandidate>, cal::CalendarError> read(std::uint64_t now) {
    auto store = cal::Store::open(dir.path());
    EXPECT_TRUE(store.ok());
    return calendar_candidates(*store, now);
  }

  vd::test::TempDir dir;
};

json::Value ev(const std::string& text) { return *json::parse(text); }

TEST_F(CalendarHalf, OneCandidatePerRecentAcceptedTimedEvent) {
  // 2023-11-14T22:13:20Z is kT0.
  const std::uint64_t now = kT0 + 60 * kMin;
  write(true, {"cal1"},
        {ev(R"({"id":"a","summary":"Standup","start":{"dateTime":"2023-11-14T22:00:00Z"},
               "end":{"dateTime":"2023-11-14T22:30:00Z"},"location":"Room 1","hangoutLink":"https://meet",
               "attendees":[{"email":"x@example.com","displayName":"X"},{"email":"r@example.com","resource":true},
                            {"email":"n@example.com","responseStatus":"declined"},{}]})"),
         ev(R"({"id":"declined","start":{"dateTime":"2023-11-14T21:00:00Z"},"end":{"dateTime":"2023-11-14T21:30:00Z"},
               "attendees":[{"self":true,"responseStatus":"declined"}]})"),
         ev(R"({"id":"allday","start":{"date":"2023-11-14"},"end":{"date":"2023-11-15"}})"),
         ev(R"({"id":"gone","status":"cancelled","start":{"dateTime":"2023-11-14T21:00:00Z"},
               "end":{"dateTime":"2023-11-14T21:30:00Z"}})"),
         ev(R"({"id":"old","start":{"dateTime":"2023-11-12T21:00:00Z"},"end":{"dateTime":"2023-11-12T21:30:00Z"}})"),
         ev(R"({"id":"r_1","recurringEventId":"r","originalStartTime":{"dateTime":"2023-11-14T20:00:00+00:00"},
               "start":{"dateTime":"2023-11-14T20:00:00Z"},"end":{"dateTime":"2023-11-14T20:30:00Z"}})")},
        now);
  auto out = read(now);
  ASSERT_TRUE(out.ok()) << out.error().text();
  ASSERT_EQ(out->size(), 2u);
  const ConversationCandidate& a = (*out)[0];
  EXPECT_EQ(a.id, R"(["me@example.com","cal1","a",null])");
  EXPECT_EQ(a.title, "Standup");
  ASSERT_TRUE(a.context);
  EXPECT_EQ(a.context->attendees, (std::vector<vd::domain::Invitee>{{"X", "x@example.com"}}));
  EXPECT_EQ(a.context->location, "Room 1");
  EXPECT_TRUE(a.context->online_meeting);
  EXPECT_EQ((*out)[1].id, R"(["me@example.com","cal1","r",1699992000000])");
  EXPECT_EQ((*out)[1].title, "");
}

TEST_F(CalendarHalf, StateDecidesBeforeTheCache) {
  write(false, {"cal1"}, {}, kT0);
  auto disconnected = read(kT0);
  ASSERT_TRUE(disconnected.ok());
  EXPECT_TRUE(disconnected->empty());

  write(true, {"cal1"}, {}, kT0);
  auto stale = read(kT0 + 300'001);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().text(), "Calendar sync is delayed; refresh in Settings");
  EXPECT_TRUE(read(kT0 + 300'000).ok());
}

// ---- the report -------------------------------------------------------------------------

TEST(CandidateReportText, KeysInOrderAndUsageByCandidate) {
  CandidateReport r;
  ConversationCandidate c;
  c.id = "audio:microphone:5";
  c.start_ms = 5;
  c.end_ms = 9;
  c.basis = CandidateBasis::AudioActivity;
  r.candidates.push_back(c);
  r.usage["audio:microphone:5"] = CandidateUsage{{RecordingRange{5, 9}}, {}};
  EXPECT_EQ(report_json(r),
            R"({"candidates":[{"id":"audio:microphone:5","title":"","start_ms":5,"end_ms":9,"basis":"audio_activity",)"
            R"("provisional":false}],"usage":{"audio:microphone:5":{"completed":[{"start_unix_ms":5,"end_unix_ms":9}],)"
            R"("running":[]}},"warning":null})");
  EXPECT_EQ(report_json(empty_report(1000)), R"({"candidates":[],"usage":{},"warning":null})");
}

TEST(RecordedSources, EngineOutputMayWriteSourcesAsKeys) {
  auto sources = recorded_sources_of(*json::parse(
      R"([{"source":"microphone","display_name":"Mic"},{"source":"application:com.example.Call"},
          {"source":{"source":"application","bundle_id":"com.example.Player"}}])"));
  ASSERT_TRUE(sources.ok()) << sources.error().display();
  EXPECT_EQ(*sources, (std::vector<RecordingSource>{kMic, kCall, kPlayer}));

  for (const char* bad : {R"({"source":"microphone"})", R"([{"name":"x"}])", R"([{"source":"file"}])"}) {
    auto r = recorded_sources_of(*json::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().display().rfind("Invalid CLI response: ", 0), 0u) << bad;
  }
}

}  // namespace

namespace {

// The candidate and suggestion records as the desktop reads them from the interface and the
// engine: what is required, what defaults, what null means, and what is written back.
TEST(CandidateRecords, ReadAndWrittenBack) {
  struct Case {
    const char* text;
    const char* written;  // null: the read fails with `error` in its message
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":"a","title":"t","start_ms":1,"end_ms":2,"basis":"calendar"})",
       R"({"id":"a","title":"t","start_ms":1,"end_ms":2,"basis":"calendar","provisional":false})", nullptr},
      {R"({"id":"a","title":"t","start_ms":9,"end_ms":2,"basis":"audio_activity","sources":[],"scheduled_range":null,)"
       R"("context":null,"extra":1})",
       R"({"id":"a","title":"t","start_ms":9,"end_ms":2,"basis":"audio_activity","provisional":false})", nullptr},
      {R"(["a","t",1,2,"calendar_activity"])",
       R"({"id":"a","title":"t","start_ms":1,"end_ms":2,"basis":"calendar_activity","provisional":false})", nullptr},
      {R"({"id":"a","title":"t","start_ms":1,"end_ms":2,"basis":"calendar","sources":[{"source":"microphone"},)"
       R"({"source":"application","bundle_id":"com.example.Call"}]})",
       R"({"id":"a","title":"t","start_ms":1,"end_ms":2,"basis":"calendar","provisional":false,"sources":)"
       R"([{"source":"microphone"},{"source":"application","bundle_id":"com.example.Call"}]})",
       nullptr},
      {R"(["a","t",1,2])", nullptr, "struct ConversationCandidate with 9 elements"},
      {R"({"id":"a","title":"t","start_ms":1,"end_ms":2,"basis":"calendar","provisional":null})", nullptr, "bool"},
      {R"({"id":"a","title":"t","start_ms":1,"end_ms":2,"basis":"calendar","sources":null})", nullptr, "sequence"},
      {R"({"id":"a","title":"t","start_ms":-1,"end_ms":2,"basis":"calendar"})", nullptr, "-1"},
      {R"({"id":"a","title":"t","start_ms":1,"end_ms":2,"basis":"Calendar"})", nullptr,
       "`calendar`, `calendar_activity`, `audio_activity`"},
      {R"({"id":"a","title":"t","start_ms":1,"end_ms":2,"basis":"calendar","context":{"attendees":[],"location":"",)"
       R"("online_meeting":false,"description":""}})",
       nullptr, "`attendees`, `location`, `online_meeting`"},
      {R"({"id":"a","title":"t","start_ms":1,"basis":"calendar"})", nullptr, "missing field `end_ms`"},
  };
  for (const Case& c : cases) {
    auto read = json::from_text<ConversationCandidate>(c.text);
    if (c.written) {
      ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().message;
      EXPECT_EQ(json::to_compact(*read), c.written) << c.text;
    } else {
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << c.text << ": " << read.error().message;
    }
  }

  const char* report_errors[][2] = {
      {R"({"analyzed_range":{"start_unix_ms":1,"end_unix_ms":2},"candidates":{}})", "sequence"},
      {R"({"analyzed_range":{"start_unix_ms":1,"end_unix_ms":2},"candidates":[{"source":{"source":"microphone"},)"
       R"("start_unix_ms":1,"end_unix_ms":2,"kind":"voice"}]})",
       "`application_audio_activity` or `microphone_voice_activity`"},
  };
  for (const auto& [text, error] : report_errors) {
    auto read = json::from_text<RecordingRangeSuggestionReport>(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_NE(read.error().message.find(error), std::string::npos) << read.error().message;
  }
}

}  // namespace
