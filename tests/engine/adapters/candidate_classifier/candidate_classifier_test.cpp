#include "adapters/candidate_classifier/candidate_classifier.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "adapters/account_auth/account_auth.hpp"
#include "support/fake_cloud.hpp"
#include "support/fake_server.hpp"
#include "support/model_service_fixture.hpp"

namespace vd::adapters::candidate_classifier {
namespace {

using domain::CandidateBatch;
using domain::CandidateDecisions;

CandidateBatch batch(std::size_t attendees, std::size_t speakers) {
  CandidateBatch b;
  b.title = "Design review";
  b.location = "https://meet.example/abc";
  b.online_meeting = true;
  b.applications = {"us.zoom.xos"};
  for (std::size_t i = 0; i < attendees; ++i) b.attendees.push_back({"Person " + std::to_string(i), "p@x.org"});
  for (std::size_t k = 0; k < speakers; ++k) b.speakers.push_back({"sp" + std::to_string(k), "Speaker " + std::to_string(k)});
  return b;
}

// One answer: the choice and each option's probability.
json::Value choice(const std::string& chosen, const std::map<std::string, double>& probabilities,
                   double confidence = 0.8) {
  json::Object p;
  for (const auto& [k, v] : probabilities) p.emplace(k, json::Value(v));
  return json::Value(json::Object{{"choice", json::Value(chosen)},
                                  {"probabilities", json::Value(std::move(p))},
                                  {"confidence", json::Value(confidence)}});
}

// A confident answer for attendee questions over three speakers.
json::Value attendee(const std::string& chosen, double p = 0.94) {
  std::map<std::string, double> all{{"s0", 0}, {"s1", 0}, {"s2", 0}, {"none", 0}, {"uncertain", 0}};
  all[chosen] = p;
  all[chosen == "uncertain" ? "none" : "uncertain"] = 1 - p;
  return choice(chosen, all);
}

json::Value scene(const std::string& chosen, double p = 0.95) {
  std::map<std::string, double> all{{"online", 0}, {"in_person", 0}, {"uncertain", 0}};
  all[chosen] = p;
  all[chosen == "uncertain" ? "online" : "uncertain"] = 1 - p;
  return choice(chosen, all);
}

json::Value answer_of(json::Object answers, std::string model = "jev-1.13.0") {
  return json::Value(json::Object{{"model", json::Value(std::move(model))}, {"answers", json::Value(std::move(answers))}});
}

TEST(CandidateProviderInput, AsksOneQuestionPerAttendeeAndTheScene) {
  const json::Value input = provider_input(batch(2, 2));
  EXPECT_EQ(*input.find("model")->as_string(), "jev-1.13.0");
  EXPECT_EQ(input.find("state")->to_compact(),
            R"({"applications":["us.zoom.xos"],"location":"https://meet.example/abc","online_meeting":true,)"
            R"("registered_speakers":[{"id":"sp0","name":"Speaker 0"},{"id":"sp1","name":"Speaker 1"}],"title":"Design review"})");
  const json::Object& questions = *input.find("questions")->as_object();
  ASSERT_EQ(questions.size(), 3u);
  const json::Value& a1 = questions.at("a1");
  EXPECT_EQ(*a1.find("type")->as_string(), "choice");
  EXPECT_EQ(a1.find("instructions")->find("attendee")->to_compact(), R"({"email":"p@x.org","name":"Person 1"})");
  EXPECT_EQ(a1.find("instructions")->find("task")->as_string()->rfind("Match this calendar invitee", 0), 0u);
  const json::Object& options = *a1.find("criteria")->as_object();
  EXPECT_EQ(options.size(), 4u);
  EXPECT_EQ(options.at("s1").to_compact(), R"({"id":"sp1","name":"Speaker 1"})");
  EXPECT_EQ(*options.at("none").as_string(), "Clearly a different person from all registered speakers.");
  EXPECT_EQ(questions.at("scene").find("criteria")->to_compact(),
            R"({"in_person":"In-person conversation.","online":"Online meeting with remote participants.",)"
            R"("uncertain":"Insufficient or conflicting evidence."})");
}

TEST(CandidateFits, Limits) {
  struct Case {
    const char* what;
    CandidateBatch batch;
    bool fits;
  };
  auto with = [](auto change) {
    CandidateBatch b = batch(2, 3);
    change(b);
    return b;
  };
  const Case cases[] = {
      {"ordinary", batch(10, 3), true},
      {"no attendees", batch(0, 3), true},
      {"253 speakers", batch(1, 253), true},
      {"no speakers", batch(1, 0), false},
      {"254 speakers", batch(1, 254), false},
      {"11 attendees", batch(11, 3), false},
      {"21 applications", with([](CandidateBatch& b) { b.applications.assign(21, "a"); }), false},
      {"2000-byte title", with([](CandidateBatch& b) { b.title.assign(2000, 't'); }), true},
      {"2001-byte title", with([](CandidateBatch& b) { b.title.assign(2001, 't'); }), false},
      {"2001-byte location", with([](CandidateBatch& b) { b.location.assign(2001, 'l'); }), false},
      {"513-byte e-mail", with([](CandidateBatch& b) { b.attendees[0].email.assign(513, 'e'); }), false},
      {"empty speaker id", with([](CandidateBatch& b) { b.speakers[0].id.clear(); }), false},
      {"257-byte speaker id", with([](CandidateBatch& b) { b.speakers[0].id.assign(257, 'i'); }), false},
      {"257-byte application", with([](CandidateBatch& b) { b.applications[0].assign(257, 'a'); }), false},
      // Each question repeats every speaker: 100 speakers of 300-byte names pass each field limit
      // but not the per-question or whole-input size.
      {"too large as a whole", with([](CandidateBatch& b) {
         b.speakers.clear();
         for (int k = 0; k < 100; ++k) b.speakers.push_back({"id" + std::to_string(k), std::string(300, 'n')});
       }),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(fits(c.batch), c.fits) << c.what;
}

TEST(CandidateParse, DecidesOnlyConfidentSpeakerAndSceneChoices) {
  const CandidateBatch b = batch(4, 3);
  auto d = parse(answer_of({{"a0", attendee("s2")},
                            {"a1", attendee("s0", 0.89)},
                            {"a2", attendee("none", 0.95)},
                            {"a3", attendee("uncertain", 0.99)},
                            {"scene", scene("in_person", 0.9)}}),
                 b);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (CandidateDecisions{{"sp2", std::nullopt, std::nullopt, std::nullopt}, std::string("in_person")}));

  auto undecided_scene = parse(answer_of({{"a0", attendee("s1")}, {"a1", attendee("s1")}, {"a2", attendee("s1")},
                                          {"a3", attendee("s1")}, {"scene", scene("uncertain", 0.97)}}),
                               b);
  ASSERT_TRUE(undecided_scene);
  EXPECT_EQ(undecided_scene->speaker_ids, (std::vector<std::optional<std::string>>(4, "sp1")));
  EXPECT_FALSE(undecided_scene->scene);

  // Without attendees only the scene is asked.
  auto scene_only = parse(answer_of({{"scene", scene("online")}}), batch(0, 3));
  ASSERT_TRUE(scene_only);
  EXPECT_EQ(*scene_only, (CandidateDecisions{{}, std::string("online")}));
}

TEST(CandidateParse, SumsAndTies) {
  const CandidateBatch b = batch(1, 3);
  struct Case {
    const char* what;
    json::Value a0;
    bool ok;
    std::optional<std::string> decided;
  };
  const Case cases[] = {
      {"sum 0.99", choice("s0", {{"s0", 0.9}, {"s1", 0.09}, {"s2", 0}, {"none", 0}, {"uncertain", 0}}), true, "sp0"},
      {"sum 1.0151", choice("s0", {{"s0", 0.92}, {"s1", 0.0951}, {"s2", 0}, {"none", 0}, {"uncertain", 0}}), false, {}},
      {"sum 0.984", choice("s0", {{"s0", 0.9}, {"s1", 0.084}, {"s2", 0}, {"none", 0}, {"uncertain", 0}}), false, {}},
      {"tie, chosen one of them", choice("s1", {{"s0", 0.5}, {"s1", 0.5}, {"s2", 0}, {"none", 0}, {"uncertain", 0}}), true, {}},
      {"chosen below another", choice("s0", {{"s0", 0.4}, {"s1", 0.6}, {"s2", 0}, {"none", 0}, {"uncertain", 0}}), false, {}},
      {"integer probabilities", choice("s2", {{"s0", 0}, {"s1", 0}, {"s2", 1}, {"none", 0}, {"uncertain", 0}}), true, "sp2"},
  };
  for (const auto& c : cases) {
    auto d = parse(answer_of({{"a0", c.a0}, {"scene", scene("online")}}), b);
    ASSERT_EQ(d.ok(), c.ok) << c.what;
    if (d) {
      EXPECT_EQ(d->speaker_ids.front(), c.decided) << c.what;
    }
  }
}

TEST(CandidateParse, InconsistentAnswersFailAsAWhole) {
  const CandidateBatch b = batch(1, 3);
  const auto with_a0 = [&](json::Value a0) { return answer_of({{"a0", std::move(a0)}, {"scene", scene("online")}}); };
  const auto edited = [](std::function<void(json::Object&)> change) {
    json::Value a = attendee("s0");
    change(*a.as_object());
    return a;
  };
  struct Case {
    const char* what;
    json::Value answer;
  };
  const Case cases[] = {
      {"other model", answer_of({{"a0", attendee("s0")}, {"scene", scene("online")}}, "jev-1.12.0")},
      {"one answer more", answer_of({{"a0", attendee("s0")}, {"a1", attendee("s0")}, {"scene", scene("online")}})},
      {"scene missing", answer_of({{"a0", attendee("s0")}, {"x", scene("online")}})},
      {"choice not an option", with_a0(edited([](json::Object& a) { a["choice"] = json::Value("s3"); }))},
      {"choice not text", with_a0(edited([](json::Object& a) { a["choice"] = json::Value(0); }))},
      {"confidence above 1", with_a0(edited([](json::Object& a) { a["confidence"] = json::Value(1.5); }))},
      {"confidence missing", with_a0(edited([](json::Object& a) { a.erase("confidence"); }))},
      {"probability missing", with_a0(choice("s0", {{"s0", 0.95}, {"s1", 0.05}, {"s2", 0}, {"none", 0}}))},
      {"probability renamed", with_a0(choice("s0", {{"s0", 0.95}, {"s1", 0.05}, {"s2", 0}, {"none", 0}, {"maybe", 0}}))},
      {"negative probability", with_a0(choice("s0", {{"s0", 0.95}, {"s1", 0.1}, {"s2", -0.05}, {"none", 0}, {"uncertain", 0}}))},
      {"probability not a number",
       with_a0(edited([](json::Object& a) { (*a["probabilities"].as_object())["s1"] = json::Value("0.05"); }))},
      {"answers not an object",
       json::Value(json::Object{{"model", json::Value("jev-1.13.0")}, {"answers", json::Value(json::Array{})}})},
  };
  for (const auto& c : cases) {
    auto d = parse(c.answer, b);
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error().text(), "Could not suggest conversation settings; use the current settings or try again.");
  }
}

class ClassifierRequests : public test::ModelServiceFixture {
 protected:
  ClassifierRequests() : ModelServiceFixture(std::string(kBaseVariable), "/v1/systemone", "candidate-settings") {}
  test::FakeServer& service_ = provider_;
};

TEST_F(ClassifierRequests, OwnKeyAsksTheServiceWithTheProviderInput) {
  const CandidateBatch b = batch(1, 3);
  answer(200, answer_of({{"a0", attendee("s1")}, {"scene", scene("online")}}).to_compact());
  auto classifier = ConfiguredCandidateClassifier::create(true, " rk-test ");
  ASSERT_TRUE(classifier);
  auto d = classifier->classify(b);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (CandidateDecisions{{"sp1"}, std::string("online")}));
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer rk-test");
  EXPECT_EQ(json::parse(requests[0].body)->to_compact(), provider_input(b).to_compact());
  EXPECT_TRUE(cloud_.requests().empty());

  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {500, answer_of({{"a0", attendee("s1")}, {"scene", scene("online")}}).to_compact()}, {200, "not json"}}) {
    answer(status, body);
    EXPECT_FALSE(classifier->classify(b)) << status << body;
  }
  // An oversized answer fails, cut off as it arrives.
  answer_streamed(std::uint64_t{1} << 30);
  EXPECT_FALSE(classifier->classify(b));
  EXPECT_LT(streamed_sent(), std::uint64_t{64} << 20);
  // A batch out of limits is refused before any request.
  const auto before = service_.request_count();
  EXPECT_FALSE(classifier->classify(batch(11, 3)));
  EXPECT_EQ(service_.request_count(), before);
}

TEST_F(ClassifierRequests, CloudSendsTheBatchWithVersionAndRequestId) {
  const CandidateBatch b = batch(1, 1);
  answer(200, answer_of({{"a0", choice("s0", {{"s0", 0.95}, {"none", 0.05}, {"uncertain", 0}})}, {"scene", scene("in_person")}})
                  .to_compact());
  auto classifier = ConfiguredCandidateClassifier::create(false, "");
  ASSERT_TRUE(classifier);
  auto d = classifier->classify(b);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (CandidateDecisions{{"sp0"}, std::string("in_person")}));
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer session-tok");
  auto body = json::parse(requests[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body->find("version")->as_string(), "candidate-settings-v1");
  EXPECT_EQ(body->find("batch")->to_compact(), json::to_value(b).to_compact());
  const std::string prefix = "candidate-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(body->find("request_id")->as_string()->rfind(prefix, 0), 0u);
  EXPECT_TRUE(service_.requests().empty());

  answer_streamed(std::uint64_t{1} << 30);
  EXPECT_FALSE(classifier->classify(b));
  EXPECT_LT(streamed_sent(), std::uint64_t{64} << 20);
}

}  // namespace
}  // namespace vd::adapters::candidate_classifier
