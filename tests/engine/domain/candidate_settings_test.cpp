#include "domain/candidate_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vd::domain {
namespace {

const std::string kSettings = json::to_compact(PresetSettings{});

TEST(ConversationCandidateJson, MinimalCandidateReadsDefaultsAndWritesSixKeys) {
  const std::string text = R"({"id":"c","title":"T","start_ms":1,"end_ms":2,"basis":"audio_activity"})";
  auto candidate = json::from_text<ConversationCandidate>(text);
  ASSERT_TRUE(candidate.ok()) << candidate.error().message;
  EXPECT_FALSE(candidate->provisional);
  EXPECT_TRUE(candidate->sources.empty());
  EXPECT_EQ(candidate->scheduled_range, std::nullopt);
  EXPECT_EQ(candidate->context, std::nullopt);
  EXPECT_EQ(json::to_compact(*candidate),
            R"({"id":"c","title":"T","start_ms":1,"end_ms":2,"basis":"audio_activity","provisional":false})");
}

TEST(ConversationCandidateJson, FullCandidateRoundTrips) {
  const std::string text =
      R"({"id":"ev","title":"T","start_ms":10,"end_ms":20,"basis":"calendar_activity","provisional":true,)"
      R"("sources":[{"source":"microphone"},{"source":"application","bundle_id":"us.zoom.xos"}],)"
      R"("scheduled_range":{"start_unix_ms":5,"end_unix_ms":25},)"
      R"("context":{"attendees":[{"name":"Ann","email":"ann@example.com"}],"location":"Room","online_meeting":true}})";
  auto candidate = json::from_text<ConversationCandidate>(text);
  ASSERT_TRUE(candidate.ok()) << candidate.error().message;
  EXPECT_EQ(candidate->sources.size(), 2u);
  EXPECT_EQ(candidate->scheduled_range, (RecordingRange{5, 25}));
  EXPECT_EQ(json::to_compact(*candidate), text);
}

TEST(ConversationCandidateJson, ReadRules) {
  const std::string head = R"({"id":"c","title":"T","start_ms":1,"end_ms":2,"basis":"calendar")";
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {head + R"(,"context":null,"scheduled_range":null})", true},
      {head + R"(,"extra":[1,{"a":2}]})", true},
      {head + R"(,"provisional":null})", false},
      {head + R"(,"sources":null})", false},
      {head + R"(,"context":{"attendees":[],"location":"","online_meeting":false,"x":1}})", false},
      {head + R"(,"context":{"attendees":[{"name":"A","email":"a","x":1}],"location":"","online_meeting":false}})",
       false},
      {head + R"(,"context":{"attendees":[],"location":""}})", false},
      {R"({"id":"c","title":"T","start_ms":-1,"end_ms":2,"basis":"calendar"})", false},
      {R"({"id":"c","title":"T","start_ms":1.5,"end_ms":2,"basis":"calendar"})", false},
      {R"({"id":"c","title":"T","start_ms":1,"end_ms":2,"basis":"Calendar"})", false},
      {R"({"id":"c","title":"T","start_ms":1,"end_ms":2})", false},
      {head + R"(,"id":"again"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_text<ConversationCandidate>(c.text).ok(), c.ok) << c.text;
}

TEST(CandidateSettingsInputJson, ReadAndWrite) {
  const std::string candidate = R"({"id":"c","title":"T","start_ms":1,"end_ms":2,"basis":"calendar","x":0})";
  auto input = json::from_text<CandidateSettingsInput>(R"({"candidate":)" + candidate + R"(,"settings":)" +
                                                       kSettings + "}");
  ASSERT_TRUE(input.ok()) << input.error().message;
  EXPECT_EQ(input->own_speaker_id, std::nullopt);
  EXPECT_EQ(json::to_compact(*input),
            R"({"candidate":{"id":"c","title":"T","start_ms":1,"end_ms":2,"basis":"calendar","provisional":false},)"
            R"("settings":)" + kSettings + R"(,"own_speaker_id":null})");

  const std::vector<std::string> bad = {
      R"({"candidate":)" + candidate + R"(,"settings":)" + kSettings + R"(,"extra":1})",
      R"({"candidate":)" + candidate + "}",
      R"({"candidate":)" + candidate + R"(,"settings":{"unknown_setting":1}})",
      R"({"candidate":{"id":"c"},"settings":)" + kSettings + "}",
  };
  for (const auto& text : bad) EXPECT_FALSE(json::from_text<CandidateSettingsInput>(text).ok()) << text;
}

TEST(CandidateValueForms, KeysComeSorted) {
  const CandidateSettingsProposal none{PresetSettings{}, {}, 0, false};
  EXPECT_EQ(json::to_value(none).to_compact(), R"({"applied":false,"matched_speakers":[],"settings":)" +
                                                   json::to_value(PresetSettings{}).to_compact() +
                                                   R"(,"unresolved":0})");
  const CandidateBatch batch{"Sync", "Room", true, {"us.zoom.xos"}, {{"Ann", "a@x"}}, {{"spk-1", "Ann"}}};
  EXPECT_EQ(json::to_value(batch).to_compact(),
            R"({"applications":["us.zoom.xos"],"attendees":[{"email":"a@x","name":"Ann"}],"location":"Room",)"
            R"("online_meeting":true,"speakers":[{"id":"spk-1","name":"Ann"}],"title":"Sync"})");
}

}  // namespace
}  // namespace vd::domain
