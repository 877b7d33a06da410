#include "application/usecase/candidate_settings.hpp"

#include <gtest/gtest.h>

#include "support/fake_classifier.hpp"

namespace vd::usecase {
namespace {

using domain::CandidateBatch;
using domain::CandidateDecisions;
using domain::CandidateSettingsInput;
using domain::PresetApplication;
using domain::PresetSettings;
using domain::PresetSituation;
using domain::PresetSource;
using domain::SituationKind;
using domain::SpeakerCandidates;
using test::FakeClassifier;

const std::vector<domain::CandidateSpeaker> kSpeakers{{"alex", "Alex"}, {"bo", "Bo"}, {"cy", "Cy"}};

CandidateSettingsInput candidate(std::size_t attendees, std::vector<std::string> apps = {}) {
  CandidateSettingsInput in;
  in.candidate.title = "Weekly";
  in.candidate.sources.push_back(domain::RecordingSource::microphone());
  for (auto& a : apps) in.candidate.sources.push_back(domain::RecordingSource::application(a));
  in.candidate.context = domain::CandidateContext{{}, "Room 4", true};
  for (std::size_t i = 0; i < attendees; ++i) {
    in.candidate.context->attendees.push_back({"P" + std::to_string(i), "p" + std::to_string(i) + "@x.org"});
  }
  return in;
}

// Answers each attendee "P<i>" with the id in `ids` at i (cycled), and the scene given.
void answer(FakeClassifier& c, std::vector<std::optional<std::string>> ids, std::optional<std::string> scene) {
  c.answer = [ids, scene](const CandidateBatch& b) -> FakeClassifier::Answer {
    CandidateDecisions d;
    for (const auto& a : b.attendees) d.speaker_ids.push_back(ids[std::stoul(a.name.substr(1)) % ids.size()]);
    d.scene = scene;
    return d;
  };
}

std::vector<std::pair<std::string, std::size_t>> chunks(const FakeClassifier& c) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const auto& b : c.classified) out.emplace_back(b.attendees.empty() ? "" : b.attendees[0].name, b.attendees.size());
  return out;
}

TEST(CandidateSettingsPropose, WithoutContextOrSpeakersNothingIsAsked) {
  auto in = candidate(3);
  in.settings.microphone = PresetSource::diarize(SpeakerCandidates::all());
  for (bool with_context : {false, true}) {
    auto case_in = in;
    if (!with_context) case_in.candidate.context.reset();
    FakeClassifier c;
    auto p = candidate_settings::propose(case_in, with_context ? std::vector<domain::CandidateSpeaker>{} : kSpeakers, c);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (domain::CandidateSettingsProposal{in.settings, {}, 0, false}));
    EXPECT_TRUE(c.asked_to_fit.empty());
    EXPECT_TRUE(c.classified.empty());
  }
}

TEST(CandidateSettingsPropose, AttendeesGoInChunksOfTenAndOnlyTheFirstSceneCounts) {
  FakeClassifier c;
  c.answer = [](const CandidateBatch& b) -> FakeClassifier::Answer {
    return CandidateDecisions{std::vector<std::optional<std::string>>(b.attendees.size()),
                              b.attendees[0].name == "P0" ? std::optional<std::string>("in_person") : "online"};
  };
  auto p = candidate_settings::propose(candidate(23, {"us.zoom"}), kSpeakers, c);
  ASSERT_TRUE(p);
  EXPECT_EQ(chunks(c), (std::vector<std::pair<std::string, std::size_t>>{{"P0", 10}, {"P10", 10}, {"P20", 3}}));
  EXPECT_EQ(p->unresolved, 23u);
  ASSERT_TRUE(p->settings.situation);
  EXPECT_EQ(p->settings.situation->kind, SituationKind::InPerson);
  // Every batch carries the candidate's details and all registered speakers.
  EXPECT_EQ(c.classified[1].title, "Weekly");
  EXPECT_EQ(c.classified[1].location, "Room 4");
  EXPECT_TRUE(c.classified[1].online_meeting);
  EXPECT_EQ(c.classified[1].applications, std::vector<std::string>{"us.zoom"});
  EXPECT_EQ(c.classified[1].speakers, kSpeakers);
}

TEST(CandidateSettingsPropose, ChunksThatDoNotFitAreHalvedAndTheNextStartsAtTenAgain) {
  FakeClassifier c;
  c.fit = [](const CandidateBatch& b) { return b.attendees.size() <= 2; };
  auto p = candidate_settings::propose(candidate(10), kSpeakers, c);
  ASSERT_TRUE(p);
  EXPECT_EQ(chunks(c), (std::vector<std::pair<std::string, std::size_t>>{
                           {"P0", 2}, {"P2", 2}, {"P4", 1}, {"P5", 2}, {"P7", 1}, {"P8", 2}}));
  std::vector<std::size_t> tried;
  for (const auto& b : c.asked_to_fit) tried.push_back(b.attendees.size());
  EXPECT_EQ(tried, (std::vector<std::size_t>{10, 5, 2, 8, 4, 2, 6, 3, 1, 5, 2, 3, 1, 2}));
}

TEST(CandidateSettingsPropose, MatchedSpeakersAreListedOnceInFirstOrder) {
  FakeClassifier c;
  answer(c, {"bo", std::nullopt, "bo", "alex"}, std::nullopt);
  auto p = candidate_settings::propose(candidate(4), kSpeakers, c);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->matched_speakers, (std::vector<std::string>{"bo", "alex"}));
  EXPECT_EQ(p->unresolved, 1u);
}

TEST(CandidateSettingsPropose, FailuresGiveNoProposal) {
  struct Case {
    const char* what;
    std::size_t attendees;
    std::function<bool(const CandidateBatch&)> fit;
    std::function<FakeClassifier::Answer(const CandidateBatch&)> answer;
  };
  const auto fits = [](const CandidateBatch&) { return true; };
  const auto never = [](const CandidateBatch&) { return false; };
  const Case cases[] = {
      {"one attendee does not fit", 1, never, nullptr},
      {"no attendees and the scene question does not fit", 0, never, nullptr},
      {"classifier fails", 3, fits,
       [](const CandidateBatch&) -> FakeClassifier::Answer { return fail(ports::CandidateClassificationError{}); }},
      {"an answer short", 3, fits,
       [](const CandidateBatch&) -> FakeClassifier::Answer { return CandidateDecisions{{"bo", "bo"}, {}}; }},
      {"unregistered id", 2, fits,
       [](const CandidateBatch&) -> FakeClassifier::Answer { return CandidateDecisions{{"bo", "Bo"}, {}}; }},
  };
  for (const auto& c : cases) {
    FakeClassifier classifier;
    classifier.fit = c.fit;
    if (c.answer) classifier.answer = c.answer;
    EXPECT_FALSE(candidate_settings::propose(candidate(c.attendees), kSpeakers, classifier)) << c.what;
  }
}

TEST(CandidateSettingsPropose, WithoutAKindUnnarrowedDiarizedSourcesGetTheMatchedSpeakers) {
  auto in = candidate(2);  // no application source, so "online" gives no kind
  in.settings.microphone = PresetSource::diarize(SpeakerCandidates::all(), 3);
  in.settings.applications = {PresetApplication{"a.narrowed", PresetSource::diarize(SpeakerCandidates::selected({"cy"}))},
                              PresetApplication{"a.plain", PresetSource::plain()},
                              PresetApplication{"a.open", PresetSource::diarize(SpeakerCandidates::all())}};
  FakeClassifier c;
  answer(c, {"bo", "alex"}, "online");
  auto p = candidate_settings::propose(in, kSpeakers, c);
  ASSERT_TRUE(p);
  auto expected = in.settings;
  expected.microphone = PresetSource::diarize(SpeakerCandidates::selected({"bo", "alex"}), 3);
  expected.applications[2].speaker = PresetSource::diarize(SpeakerCandidates::selected({"bo", "alex"}));
  EXPECT_EQ(p->settings, expected);
  EXPECT_TRUE(p->applied);

  // Settings the matches do not change are not "applied", though speakers were matched.
  FakeClassifier again;
  answer(again, {"bo", "alex"}, "online");
  auto unchanged = candidate_settings::propose(CandidateSettingsInput{in.candidate, p->settings, {}}, kSpeakers, again);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->matched_speakers.size(), 2u);
  EXPECT_FALSE(unchanged->applied);
}

TEST(CandidateSettingsPropose, ASceneCompletesANewSituation) {
  auto in = candidate(3, {"us.zoom", "com.slack"});
  in.settings.applications = {PresetApplication{"us.zoom", PresetSource::diarize(SpeakerCandidates::all())},
                              PresetApplication{"com.slack", PresetSource::diarize(SpeakerCandidates::all(), 2)}};
  in.own_speaker_id = "cy";
  FakeClassifier c;
  answer(c, {"bo", "alex", std::nullopt}, "online");
  auto p = candidate_settings::propose(in, kSpeakers, c);
  ASSERT_TRUE(p);

  PresetSituation s;
  s.version = 2;
  s.kind = SituationKind::Online;
  s.listening = domain::SituationListening::Unknown;
  s.local_presence = domain::SituationPresence::Unknown;
  s.applications = {"us.zoom", "com.slack"};
  s.remote_speakers = {"bo", "alex"};
  s.local_speakers = {"bo", "alex", "cy"};
  // No microphone source counts as customized; so does the application with a speaker limit.
  s.customized_sources = {"microphone", "com.slack"};
  PresetSettings expected = in.settings;
  expected.situation = s;
  EXPECT_EQ(p->settings, expected.resolved_situation());
  EXPECT_TRUE(p->applied);

  // An own id that is not registered counts as absent.
  in.own_speaker_id = "me";
  FakeClassifier again;
  answer(again, {"bo", "alex", std::nullopt}, "in_person");
  auto unregistered_own = candidate_settings::propose(in, kSpeakers, again);
  ASSERT_TRUE(unregistered_own);
  EXPECT_EQ(unregistered_own->settings.situation->kind, SituationKind::InPerson);
  EXPECT_EQ(unregistered_own->settings.situation->local_speakers, (std::vector<std::string>{"bo", "alex"}));
  EXPECT_EQ(unregistered_own->settings.situation->remote_speakers, (std::vector<std::string>{"bo", "alex"}));
}

TEST(CandidateSettingsPropose, AnExistingSituationKeepsItsKindAndFilledLists) {
  auto in = candidate(2, {"us.zoom"});
  PresetSituation memo;
  memo.version = 2;
  memo.kind = SituationKind::Memo;
  memo.local_speakers = {"cy"};
  memo.customized_sources = {"microphone"};
  in.settings.situation = memo;
  in.settings.microphone = PresetSource::fixed("cy");
  in.own_speaker_id = "alex";
  FakeClassifier c;
  answer(c, {"bo", "alex"}, "online");
  auto p = candidate_settings::propose(in, kSpeakers, c);
  ASSERT_TRUE(p);
  PresetSituation s = memo;
  s.remote_speakers = {"bo"};
  PresetSettings expected = in.settings;
  expected.situation = s;
  EXPECT_EQ(p->settings, expected.resolved_situation());
  EXPECT_EQ(p->settings.situation->kind, SituationKind::Memo);
  EXPECT_EQ(p->settings.situation->local_speakers, std::vector<std::string>{"cy"});
}

TEST(CandidateSettingsPropose, OnlineAloneWithKnownListeningPutsOnlyTheOwnSpeakerLocally) {
  auto in = candidate(2, {"us.zoom"});
  PresetSituation s;
  s.version = 2;
  s.kind = SituationKind::Online;
  s.listening = domain::SituationListening::Headphones;
  s.local_presence = domain::SituationPresence::Alone;
  s.applications = {"us.zoom"};
  in.settings.situation = s;
  in.own_speaker_id = "alex";
  FakeClassifier c;
  answer(c, {"bo", "alex"}, std::nullopt);
  auto p = candidate_settings::propose(in, kSpeakers, c);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->settings.situation->local_speakers, std::vector<std::string>{"alex"});
  EXPECT_EQ(p->settings.situation->remote_speakers, std::vector<std::string>{"bo"});
}

}  // namespace
}  // namespace vd::usecase
