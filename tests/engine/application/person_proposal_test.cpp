#include "application/usecase/person_proposal.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_classifier.hpp"

namespace vd::usecase {
namespace {

using domain::CandidateBatch;
using domain::CandidateDecisions;
using domain::PersonMatch;
using domain::PersonProposal;
using domain::PersonProposalInput;

using test::FakeClassifier;

PersonProposalInput person(std::string name, std::string email = "") {
  return PersonProposalInput{{std::move(name), std::move(email)}, std::nullopt, false};
}

TEST(FreeIdentifier, SkipsReservedIdsWhateverTheirCase) {
  EXPECT_EQ(free_identifier("alex", {}), "alex");
  EXPECT_EQ(free_identifier("alex", {"ALEX", "Alex_2", "alex_4"}), "alex_3");
  // Only ASCII capitals are folded.
  EXPECT_EQ(free_identifier("\xC3\xA9mile", {"\xC3\x89MILE"}), "\xC3\xA9mile");
}

TEST(PersonProposalDefaults, NamesAndIdentifiers) {
  struct Case {
    const char* what;
    PersonProposalInput input;
    ReservedIds reserved;
    std::string display_name;
    std::string suggested_id;
  };
  const std::string sixty(60, 'a');
  const Case cases[] = {
      {"trimmed, taken twice", person("  Alex Sample \t"), {"alex_sample", "ALEX_SAMPLE_2"}, "Alex Sample", "alex_sample_3"},
      {"e-mail local part", person("", " j.doe@example.com "), {}, "j.doe@example.com", "j_doe"},
      {"e-mail without at sign", person(" ", "Jo--Doe"), {}, "Jo--Doe", "jo_doe"},
      {"only non-ASCII letters", person("\xE5\xB1\xB1\xE7\x94\xB0"), {}, "\xE5\xB1\xB1\xE7\x94\xB0", "person"},
      {"person taken", person("\xE5\xB1\xB1\xE7\x94\xB0"), {"Person"}, "\xE5\xB1\xB1\xE7\x94\xB0", "person_2"},
      {"controls dropped", person("Ann\x01 Lee\xC2\x85"), {}, "Ann Lee", "ann_lee"},
      {"separators collapse", person("__O'Brien,  Ren\xC3\xA9" "e--2__"), {}, "__O'Brien,  Ren\xC3\xA9" "e--2__", "o_brien_ren_e_2"},
      {"long name cut to 48", person(sixty), {}, sixty, std::string(48, 'a')},
      {"cut name with suffix", person(sixty), {std::string(48, 'a')}, sixty, std::string(48, 'a') + "_2"},
  };
  for (const auto& c : cases) {
    const PersonProposal p = person_proposal::defaults(c.input, c.reserved);
    EXPECT_EQ(p.display_name, c.display_name) << c.what;
    EXPECT_EQ(p.suggested_id, c.suggested_id) << c.what;
    EXPECT_EQ(p.match_status, PersonMatch::Manual) << c.what;
    EXPECT_FALSE(p.speaker_id) << c.what;
  }
}

class PersonProposalSuggest : public ::testing::Test {
 protected:
  std::vector<domain::CandidateSpeaker> speakers{{"alex", "Alex Sample"}, {"bo", "Bo Lee"}, {"cy", "Cy Park"}};
  FakeClassifier classifier;

  void answer_with(std::optional<std::string> id) {
    classifier.answer = [id](const CandidateBatch&) { return CandidateDecisions{{id}, std::string("online")}; };
  }
  PersonProposalInput matching(std::string name = "  Bo Lee ", std::string email = "bo@x.org") {
    return PersonProposalInput{{std::move(name), std::move(email)}, std::nullopt, true};
  }
};

TEST_F(PersonProposalSuggest, ConfirmedOrNotAskedNeverReachesTheClassifier) {
  auto confirmed = matching();
  confirmed.confirmed_speaker_id = "bo";
  auto p = person_proposal::suggest(confirmed, {}, speakers, classifier);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->match_status, PersonMatch::Confirmed);
  EXPECT_EQ(p->speaker_id, "bo");

  auto manual = person_proposal::suggest(person("Bo Lee"), {}, speakers, classifier);
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->match_status, PersonMatch::Manual);

  auto nobody = person_proposal::suggest(matching(), {}, {}, classifier);
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->match_status, PersonMatch::Unresolved);
  EXPECT_TRUE(classifier.asked_to_fit.empty());
  EXPECT_TRUE(classifier.classified.empty());
}

TEST_F(PersonProposalSuggest, AnsweredSpeakerIsSuggested) {
  answer_with("bo");
  auto p = person_proposal::suggest(matching(), {"bo_lee"}, speakers, classifier);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (PersonProposal{"Bo Lee", "bo_lee_2", PersonMatch::Suggested, std::string("bo")}));
  ASSERT_EQ(classifier.classified.size(), 1u);
  // The person goes to the classifier as given, untrimmed, with every registered speaker.
  EXPECT_EQ(classifier.classified[0],
            (CandidateBatch{"", "", false, {}, {{"  Bo Lee ", "bo@x.org"}}, speakers}));
}

TEST_F(PersonProposalSuggest, NoMatchOrASharedNameStaysUnresolved) {
  answer_with(std::nullopt);
  auto none = person_proposal::suggest(matching(), {}, speakers, classifier);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->match_status, PersonMatch::Unresolved);
  EXPECT_FALSE(none->speaker_id);

  speakers.push_back({"alex2", " alex\tSAMPLE"});
  answer_with("alex");
  auto shared = person_proposal::suggest(matching("Alex Sample"), {}, speakers, classifier);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->match_status, PersonMatch::Unresolved);
  EXPECT_FALSE(shared->speaker_id);
}

TEST_F(PersonProposalSuggest, InconsistentClassificationFails) {
  struct Case {
    const char* what;
    std::function<bool(const CandidateBatch&)> fit;
    std::function<Result<CandidateDecisions, ports::CandidateClassificationError>(const CandidateBatch&)> answer;
  };
  const auto ok_fit = [](const CandidateBatch&) { return true; };
  const Case cases[] = {
      {"does not fit", [](const CandidateBatch&) { return false; }, nullptr},
      {"classifier fails", ok_fit,
       [](const CandidateBatch&) -> Result<CandidateDecisions, ports::CandidateClassificationError> {
         return fail(ports::CandidateClassificationError{});
       }},
      {"two answers", ok_fit, [](const CandidateBatch&) { return CandidateDecisions{{"bo", std::nullopt}, {}}; }},
      {"no answer", ok_fit, [](const CandidateBatch&) { return CandidateDecisions{}; }},
      {"unregistered id", ok_fit, [](const CandidateBatch&) { return CandidateDecisions{{"zed"}, {}}; }},
  };
  for (const auto& c : cases) {
    FakeClassifier scripted;
    scripted.fit = c.fit;
    if (c.answer) scripted.answer = c.answer;
    auto p = person_proposal::suggest(matching(), {}, speakers, scripted);
    ASSERT_FALSE(p) << c.what;
    EXPECT_EQ(p.error().text(), "Could not suggest conversation settings; use the current settings or try again.");
    if (!c.answer) {
      EXPECT_TRUE(scripted.classified.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace vd::usecase
