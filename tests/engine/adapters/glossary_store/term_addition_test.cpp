// Term additions: once per request id, replays, fingerprints and event bindings.

#include <thread>

#include "common/hash.hpp"
#include "glossary_fixture.hpp"

namespace vd::adapters {
namespace {

using namespace test_support;
using ports::GlossaryError;
using Strings = std::vector<std::string>;
using Opt = std::optional<std::string>;
using OptEvent = std::optional<domain::GlossaryEvent>;

using TermAdditionTest = GlossaryFixture;

TEST_F(TermAdditionTest, RepeatedRequestAddsOnce) {
  auto first = store.add_term("req-1", std::nullopt, "  Team  ", " Zozo ", std::nullopt);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, (domain::Glossary{"glossary-1", "Team", {"Zozo"}}));
  auto again = store.add_term("req-1", std::nullopt, "Team", "Zozo", std::nullopt);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *first);

  auto reg = registry();
  ASSERT_EQ(reg.additions.size(), 1u);
  EXPECT_EQ(reg.additions[0].request_id, "req-1");
  EXPECT_EQ(reg.additions[0].term_hash, sha256_hex("Zozo"));
  EXPECT_EQ(reg.additions[0].fingerprint, sha256_hex(R"([null,"Team","Zozo"])"));
  EXPECT_EQ(reg.additions[0].glossary_id, "glossary-1");
  EXPECT_EQ(reg.glossaries.size(), 1u);

  auto answer = store.addition_result("req-1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::optional<domain::Glossary>(*first));

  auto taken = store.add_term("req-2", std::nullopt, "Team", "Other", std::nullopt);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "Glossary name already exists: Team. Use update to replace it.");
}

TEST_F(TermAdditionTest, ChangedRequestUnderSameIdIsRefused) {
  auto base = make("Base");
  ASSERT_TRUE(store.add_term("r", base.id, "Base", "Zozo", event("s")));
  std::string before = slurp(file);
  struct Case {
    const char* what;
    Opt glossary_id;
    std::string name;
    std::string term;
    OptEvent ev;
  };
  const std::vector<Case> cases = {
      {"other term", base.id, "Base", "Vezor", event("s")},
      {"other name", base.id, "Renamed", "Zozo", event("s")},
      {"no glossary id", std::nullopt, "Base", "Zozo", event("s")},
      {"other event title", base.id, "Base", "Zozo", event("s", "Retro")},
      {"no event", base.id, "Base", "Zozo", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = store.add_term("r", c.glossary_id, c.name, c.term, c.ev);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Save operation changed. Reopen the term form.");
    EXPECT_EQ(slurp(file), before);
  }
  // Surrounding white space is not part of the request's content.
  EXPECT_TRUE(store.add_term("r", base.id, " Base ", "Zozo\t", event("s")));
}

TEST_F(TermAdditionTest, ExistingTermAndGivenNameLeaveTheGlossary) {
  auto g = make("Team", {"Zozo"});
  auto r = store.add_term("r1", g.id, "Ignored name", "Zozo", event("s"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, g);
  auto reg = registry();
  EXPECT_EQ(reg.additions.size(), 1u);
  EXPECT_EQ(reg.bindings, (std::vector<domain::GlossaryBinding>{{event("s"), {g.id}}}));

  // Another term goes to the end; letter case makes a different term.
  EXPECT_EQ(store.add_term("r2", g.id, "x", "zozo", std::nullopt)->terms, (Strings{"Zozo", "zozo"}));
  EXPECT_EQ(store.add_term("r3", std::string("glossary-9"), "x", "t", std::nullopt).error().text(),
            "Glossary not found: glossary-9");
}

TEST_F(TermAdditionTest, RequestChecksComeBeforeTheDiskInOrder) {
  const std::string ok_id(128, 'a');
  struct Case {
    const char* what;
    std::string request_id;
    std::string name;
    std::string term;
    OptEvent ev;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"blank term first", "bad id!", "", " \t ", event(""), "transcription keyword must not be empty"},
      {"forbidden character", "r", "N", "a<b", std::nullopt,
       "transcription keyword must not contain forbidden character '<'"},
      {"blank name", "r", " \u3000", "t", std::nullopt, "Invalid glossary addition."},
      {"empty request id", "", "N", "t", std::nullopt, "Invalid glossary addition."},
      {"129 characters", ok_id + "a", "N", "t", std::nullopt, "Invalid glossary addition."},
      {"dot", "a.b", "N", "t", std::nullopt, "Invalid glossary addition."},
      {"space", "a b", "N", "t", std::nullopt, "Invalid glossary addition."},
      {"non-ASCII letter", "caf\u00e9", "N", "t", std::nullopt, "Invalid glossary addition."},
      {"incomplete event", "r", "N", "t", event("", "t"), "Calendar identity is incomplete."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = store.add_term(c.request_id, std::nullopt, c.name, c.term, c.ev);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GlossaryError::Kind::Invalid);
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(store.add_term(ok_id, std::nullopt, "N", "t", std::nullopt));
  EXPECT_TRUE(store.add_term("A-z_09", std::nullopt, "M", "t", std::nullopt));
}

TEST_F(TermAdditionTest, RemovedTermOrGlossaryEndsReplays) {
  auto g = store.add_term("r1", std::nullopt, "Team", "Zozo", std::nullopt);
  ASSERT_TRUE(g);
  ASSERT_TRUE(store.save(g->id, "Team", {"Other"}));
  auto replay = store.add_term("r1", std::nullopt, "Team", "Zozo", std::nullopt);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().text(), "The saved term or glossary has since been removed.");
  EXPECT_EQ(*store.addition_result("r1"), std::nullopt);

  // The term's return makes the answer come back, with the glossary as it now stands.
  ASSERT_TRUE(store.save(g->id, "Renamed", {"Other", "Zozo"}));
  EXPECT_EQ(store.addition_result("r1")->value().name, "Renamed");
  ASSERT_TRUE(store.remove(g->id));
  EXPECT_EQ(*store.addition_result("r1"), std::nullopt);
  EXPECT_EQ(registry().additions.size(), 1u) << "additions are never removed";
}

TEST_F(TermAdditionTest, BindingFollowsTheMatchingBinding) {
  auto a = make("A");
  auto b = make("B");
  ASSERT_TRUE(store.bind_event(event("old-series", "Standup"), {a.id, b.id}));
  ASSERT_TRUE(store.remove(b.id));

  // Matched by title under another series: that binding stays, and the new one under the
  // request's series holds its surviving ids followed by the result.
  auto r = store.add_term("r1", std::nullopt, "New", "Zozo", event("new-series", "Standup"));
  ASSERT_TRUE(r) << r.error().text();
  auto reg = registry();
  ASSERT_EQ(reg.bindings.size(), 2u);
  EXPECT_EQ(reg.bindings[0], (domain::GlossaryBinding{event("old-series", "Standup"), {a.id, b.id}}));
  EXPECT_EQ(reg.bindings[1], (domain::GlossaryBinding{event("new-series", "Standup"), {a.id, r->id}}));

  // No match at all: {event, [result]} is appended.
  ASSERT_TRUE(store.add_term("r2", a.id, "A", "t", event("other", "Retro")));
  EXPECT_EQ(registry().bindings.back(), (domain::GlossaryBinding{event("other", "Retro"), {a.id}}));
  EXPECT_EQ(ids_of(*store.for_event(event("other", "Retro"))), Strings{a.id});
}

TEST_F(TermAdditionTest, FingerprintEscapesOnlyWhatJsonRequires) {
  const std::string name = "a\"b\\c/d\te\x01" "f\x7f\xe6\x97\xa5";
  domain::GlossaryEvent ev{"acc", "cal", "se\nries", "T"};
  ASSERT_TRUE(store.add_term("r", std::nullopt, name, "Zozo", ev));
  const std::string content = "[null,\"a\\\"b\\\\c/d\\te\\u0001f\x7f\xe6\x97\xa5\",\"Zozo\","
                              "{\"account\":\"acc\",\"calendar\":\"cal\",\"series\":\"se\\nries\",\"title\":\"T\"}]";
  EXPECT_EQ(registry().additions.at(0).fingerprint, sha256_hex(content));

  auto g = store.list()->at(0);
  ASSERT_TRUE(store.add_term("r2", g.id, "x", "Vezor", std::nullopt));
  EXPECT_EQ(registry().additions.at(1).fingerprint, sha256_hex("[\"glossary-1\",\"x\",\"Vezor\"]"));
}

TEST_F(TermAdditionTest, AdditionResultOnFreshRootWritesEmptyRegistry) {
  auto r = store.addition_result("anything at all");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_EQ(slurp(file), "{\n  \"next_id\": 0,\n  \"additions\": [],\n  \"glossaries\": [],\n  \"bindings\": []\n}");
}

TEST_F(TermAdditionTest, ConcurrentSameRequestAddsOnce) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<Opt> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      FileSystemGlossaryStore own(root);
      auto r = own.add_term("same", std::nullopt, "Team", "Zozo", event("s"));
      if (r) ids[t] = r->id;
      else ADD_FAILURE() << r.error().text();
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& id : ids) EXPECT_EQ(id, Opt("glossary-1"));
  auto reg = registry();
  EXPECT_EQ(reg.additions.size(), 1u);
  EXPECT_EQ(reg.glossaries.size(), 1u);
  EXPECT_EQ(reg.next_id, 1u);
}

}  // namespace
}  // namespace vd::adapters
