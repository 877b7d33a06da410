// The glossary registry against real files: list, save, delete, bindings and consistency.

#include <limits>

#include "glossary_fixture.hpp"

namespace vd::adapters {
namespace {

using namespace test_support;
using ports::GlossaryError;
using Strings = std::vector<std::string>;

using GlossaryStoreTest = GlossaryFixture;

TEST_F(GlossaryStoreTest, FirstSaveWritesAllFourKeysPrivately) {
  ASSERT_TRUE(store.list());
  EXPECT_TRUE(store.list()->empty());
  ASSERT_TRUE(store.for_event(event("s")));
  EXPECT_TRUE(store.for_event(event("s"))->empty());
  EXPECT_FALSE(fs::exists(root));

  auto g = store.save(std::nullopt, "Team", {"Zozo", "Vezor"});
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(*g, (domain::Glossary{"glossary-1", "Team", {"Zozo", "Vezor"}}));
  EXPECT_EQ(slurp(file),
            "{\n  \"next_id\": 1,\n  \"additions\": [],\n  \"glossaries\": [\n    {\n      \"id\": \"glossary-1\",\n"
            "      \"name\": \"Team\",\n      \"terms\": [\n        \"Zozo\",\n        \"Vezor\"\n      ]\n    }\n  ],\n"
            "  \"bindings\": []\n}");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir / "glossaries.lock"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "glossaries.json.tmp"));
}

TEST_F(GlossaryStoreTest, OlderFileWithoutAdditionsAndBindingsIsUpgradedOnNextChange) {
  put(file, R"({"next_id":2,"glossaries":[{"id":"glossary-2","name":"A","terms":["x"],"note":"kept out"}]})");
  auto listed = store.list();
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, (std::vector<domain::Glossary>{{"glossary-2", "A", {"x"}}}));
  ASSERT_TRUE(store.remove("glossary-2"));
  EXPECT_EQ(slurp(file), "{\n  \"next_id\": 2,\n  \"additions\": [],\n  \"glossaries\": [],\n  \"bindings\": []\n}");
}

TEST_F(GlossaryStoreTest, SaveUpdateDeleteRules) {
  auto a = make("A", {"x"});
  auto b = make("B");
  ASSERT_TRUE(store.bind_event(event("s"), {a.id}));
  auto upd = store.save(a.id, "A", {"y", "z"});
  ASSERT_TRUE(upd);
  auto reg = registry();
  EXPECT_EQ(reg.glossaries, (std::vector<domain::Glossary>{{"glossary-1", "A", {"y", "z"}}, b}));
  ASSERT_EQ(reg.bindings.size(), 1u);

  std::string before = slurp(file);
  EXPECT_EQ(store.save(a.id, "B", {}).error().text(), "Glossary name already exists: B. Use update to replace it.");
  EXPECT_EQ(store.save(std::nullopt, "B", {}).error().text(),
            "Glossary name already exists: B. Use update to replace it.");
  EXPECT_EQ(store.save("glossary-7", "C", {}).error().text(), "Glossary not found: glossary-7");
  EXPECT_EQ(store.remove("glossary-7").error().text(), "Glossary not found: glossary-7");
  EXPECT_EQ(slurp(file), before);

  ASSERT_TRUE(store.remove(b.id));
  EXPECT_EQ(make("C").id, "glossary-3");
}

TEST_F(GlossaryStoreTest, BindingNeedsCompleteIdentityBeforeTouchingDisk) {
  for (const auto& e : {event("s", "t", "", "cal"), event("s", "t", "acc", ""), event("", "t")}) {
    auto r = store.bind_event(e, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Calendar identity is incomplete.");
    EXPECT_EQ(r.error().kind, GlossaryError::Kind::Invalid);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(store.bind_event(event("s", ""), {})) << "an empty title is fine";
  EXPECT_EQ(registry().bindings, (std::vector<domain::GlossaryBinding>{{event("s", ""), {}}}));
}

TEST_F(GlossaryStoreTest, RebindingReplacesByIdentityAndMovesToTheEnd) {
  auto a = make("A");
  auto b = make("B");
  ASSERT_TRUE(store.bind_event(event("s1", "Old title"), {a.id}));
  ASSERT_TRUE(store.bind_event(event("s2"), {b.id}));
  ASSERT_TRUE(store.bind_event(event("s1", "New title"), {b.id, a.id, b.id}));
  auto reg = registry();
  ASSERT_EQ(reg.bindings.size(), 2u);
  EXPECT_EQ(reg.bindings[0].event.series, "s2");
  EXPECT_EQ(reg.bindings[1], (domain::GlossaryBinding{event("s1", "New title"), {b.id, a.id, b.id}}));

  std::string before = slurp(file);
  auto missing = store.bind_event(event("s3"), {a.id, "glossary-9", "glossary-8"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Glossary not found: glossary-9");
  EXPECT_EQ(slurp(file), before);
}

TEST_F(GlossaryStoreTest, ForEventMatchesSeriesOrTitleAndLaterWins) {
  auto a = make("A", {"x"});
  auto b = make("B", {"y"});
  ASSERT_TRUE(store.bind_event(event("s1", "Standup"), {a.id}));
  ASSERT_TRUE(store.bind_event(event("s2", "Standup"), {b.id, a.id}));

  struct Case {
    const char* what;
    domain::GlossaryEvent asked;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {"same series, later binding matches by title first", event("s1", "Standup"), {b.id, a.id}},
      {"title only, other series", event("s9", "Standup"), {b.id, a.id}},
      {"series only, other title", event("s1", "Retro"), {a.id}},
      {"other calendar", event("s1", "Standup", "acc", "other"), {}},
      {"other account", event("s1", "Standup", "x", "cal"), {}},
      {"title case differs", event("s9", "standup"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = store.for_event(c.asked);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(ids_of(*r), c.expected);
  }

  // A stored empty title matches nothing by title.
  ASSERT_TRUE(store.bind_event(event("s5", ""), {a.id}));
  EXPECT_EQ(ids_of(*store.for_event(event("s6", ""))), Strings{});

  ASSERT_TRUE(store.remove(b.id));
  auto gone = store.for_event(event("s2", "Standup"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "Glossary not found: " + b.id);
  EXPECT_EQ(registry().bindings.size(), 3u) << "deleting keeps bindings";
}

TEST_F(GlossaryStoreTest, InconsistentRegistriesRefuseEveryOperation) {
  struct Case {
    const char* what;
    std::string glossaries;
    uint64_t next_id;
  };
  const std::vector<Case> cases = {
      {"id zero", R"([{"id":"glossary-0","name":"A","terms":[]}])", 3},
      {"above next_id", R"([{"id":"glossary-4","name":"A","terms":[]}])", 3},
      {"wrong prefix", R"([{"id":"preset-1","name":"A","terms":[]}])", 3},
      {"equal ids",
       R"([{"id":"glossary-1","name":"A","terms":[]},{"id":"glossary-1","name":"B","terms":[]}])", 3},
      {"equal names",
       R"([{"id":"glossary-1","name":"A","terms":[]},{"id":"glossary-2","name":"A","terms":[]}])", 3},
      {"blank name", R"([{"id":"glossary-1","name":" \u00a0 ","terms":[]}])", 3},
  };
  const std::string expected = "Inconsistent glossary registry; no changes were written.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = R"({"next_id":)" + std::to_string(c.next_id) + R"(,"glossaries":)" + c.glossaries + "}";
    put(file, text);
    EXPECT_EQ(store.list().error().text(), expected);
    EXPECT_EQ(store.for_event(event("s")).error().text(), expected);
    EXPECT_EQ(store.save(std::nullopt, "N", {}).error().text(), expected);
    EXPECT_EQ(store.remove("glossary-1").error().text(), expected);
    EXPECT_EQ(store.bind_event(event("s"), {}).error().text(), expected);
    EXPECT_EQ(store.add_term("r1", std::nullopt, "N", "t", std::nullopt).error().text(), expected);
    EXPECT_EQ(store.addition_result("r1").error().text(), expected);
    EXPECT_EQ(slurp(file), text);
  }
}

TEST_F(GlossaryStoreTest, UnreadableRegistriesAreJsonFailures) {
  const std::string addition =
      R"({"request_id":"r","fingerprint":"f","term_hash":"h","glossary_id":"glossary-1")";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {R"({"next_id":0,"additions":[)" + addition + R"(,"extra":1}],"glossaries":[]})", "unknown field `extra`"},
      {R"({"next_id":0,"glossaries":[],"other":[]})", "unknown field `other`"},
      {R"({"next_id":0})", "missing field `glossaries`"},
      {R"({"next_id":0,"glossaries":[],"glossaries":[]})", "duplicate field `glossaries`"},
      {R"({"next_id":0,"glossaries":[],"bindings":[{"event":{"account":"a"},"glossary_ids":[]}]})",
       "missing field `calendar`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(file, c.text);
    auto r = store.list();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GlossaryError::Kind::Json);
    EXPECT_EQ(r.error().text().rfind("Glossary JSON: ", 0), 0u) << r.error().text();
    if (!c.message.empty()) {
      EXPECT_NE(r.error().text().find(c.message), std::string::npos) << r.error().text();
    }
    EXPECT_FALSE(store.save(std::nullopt, "N", {}));
    EXPECT_EQ(slurp(file), c.text);
  }
}

TEST_F(GlossaryStoreTest, ExhaustedSequence) {
  put(file, R"({"next_id":18446744073709551615,"glossaries":[{"id":"glossary-1","name":"A","terms":[]}]})");
  EXPECT_EQ(store.save(std::nullopt, "B", {}).error().text(), "Glossary ID sequence is exhausted.");
  EXPECT_EQ(store.add_term("r", std::nullopt, "B", "t", std::nullopt).error().text(),
            "Glossary ID sequence is exhausted.");
  EXPECT_TRUE(store.save("glossary-1", "A2", {"t"}));
  EXPECT_TRUE(store.add_term("r", std::string("glossary-1"), "A2", "u", std::nullopt));
  EXPECT_TRUE(store.remove("glossary-1"));
}

}  // namespace
}  // namespace vd::adapters
