// Glossary records, events built from keys, event matching, and the compact event text that
// stored addition fingerprints depend on.

#include <gtest/gtest.h>

#include <string>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "domain/glossary.hpp"
#include "support/json_expect.hpp"

namespace {
namespace json = vd::json;
using namespace vd::domain;

using vd::test::strip_position;

TEST(GlossaryEvent, CompactTextIsTheFingerprintForm) {
  const GlossaryEvent event{"a\"c\\ct", "cal/\xC3\xA9", "s\x01\x7f\b", "Weekly\tsync"};
  const std::string text = json::to_compact(event);
  EXPECT_EQ(text, "{\"account\":\"a\\\"c\\\\ct\",\"calendar\":\"cal/\xC3\xA9\",\"series\":\"s\\u0001\x7f\\b\","
                  "\"title\":\"Weekly\\tsync\"}");
  // Digest of the same bytes computed independently of this code base.
  EXPECT_EQ(vd::sha256_hex(text), "582c7bad236f35f90ae03c3d3f7b138aac22f8a066c9f936786bb3703f7de737");
  auto back = json::from_text<GlossaryEvent>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, event);
}

TEST(GlossaryEvent, FromKey) {
  const GlossaryEvent expected{"acct", "cal", "s1", "Weekly sync"};
  for (const char* key : {R"(["acct","cal","s1",null])", R"( [ "acct" , "cal","s1", 18446744073709551615 ] )"}) {
    auto e = GlossaryEvent::from_key(key, " \t Weekly sync\xE3\x80\x80 ");
    ASSERT_TRUE(e.ok()) << key << ": " << e.error().message;
    EXPECT_EQ(*e, expected);
  }
  auto untrimmed = GlossaryEvent::from_key(R"([" a ","","",0])", "   ");
  ASSERT_TRUE(untrimmed.ok());
  EXPECT_EQ(*untrimmed, (GlossaryEvent{" a ", "", "", ""}));

  struct Bad {
    const char* key;
    const char* message;
  };
  const Bad bad[] = {
      {R"(["acct","cal","s1"])", "invalid length 3, expected a tuple of size 4"},
      {R"({"account":"acct"})", "invalid type: map, expected a tuple of size 4"},
      {R"(["acct","cal","s1",-1])", "invalid value: integer `-1`, expected u64"},
      {R"(["acct","cal","s1",1.5])", "invalid type: floating point `1.5`, expected u64"},
      {R"(["acct","cal","s1",null,null])", "trailing characters"},
      {R"(["acct","cal","s1",null] x)", "trailing characters"},
      {R"(["acct",1,"s1",null])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& b : bad) {
    auto e = GlossaryEvent::from_key(b.key, "t");
    ASSERT_FALSE(e.ok()) << b.key;
    EXPECT_EQ(strip_position(e.error().message), b.message) << b.key;
  }
}

TEST(GlossaryEvent, Matching) {
  struct Case {
    GlossaryEvent a, b;
    bool match;
  };
  const Case cases[] = {
      {{"acct", "cal", "s1", "x"}, {"acct", "cal", "s1", "y"}, true},
      {{"acct", "cal", "", ""}, {"acct", "cal", "", ""}, true},
      {{"acct", "cal", "s1", "Weekly sync"}, {"acct", "cal", "s2", "Weekly sync"}, true},
      {{"acct", "cal", "s1", ""}, {"acct", "cal", "s2", ""}, false},
      {{"acct", "cal", "s1", "Weekly sync"}, {"acct", "cal", "s2", "weekly sync"}, false},
      {{"acct", "cal", "s1", "t"}, {"acct", "other", "s1", "t"}, false},
      {{"acct", "cal", "s1", "t"}, {"Acct", "cal", "s1", "t"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.matches(c.b), c.match) << json::to_compact(c.a) << " / " << json::to_compact(c.b);
    EXPECT_EQ(c.b.matches(c.a), c.match);
  }
}

TEST(GlossaryRecords, JsonForms) {
  auto g = json::from_text<Glossary>(R"(["g1","Team",["Kanban"," a<b "]])");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(*g, (Glossary{"g1", "Team", {"Kanban", " a<b "}}));
  EXPECT_EQ(json::to_compact(*g), R"({"id":"g1","name":"Team","terms":["Kanban"," a<b "]})");
  auto extra = json::from_text<Glossary>(R"({"terms":[],"x":null,"name":"n","id":"i"})");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(json::to_compact(*extra), R"({"id":"i","name":"n","terms":[]})");

  struct Case {
    const char* input;
    const char* message;
  };
  const Case glossary_cases[] = {
      {"{}", "missing field `id`"},
      {R"({"id":"i"})", "missing field `name`"},
      {R"({"id":"i","name":"n"})", "missing field `terms`"},
      {R"(["i","n"])", "invalid length 2, expected struct Glossary with 3 elements"},
      {"1", "invalid type: integer `1`, expected struct Glossary"},
  };
  for (const auto& c : glossary_cases)
    EXPECT_EQ(strip_position(json::from_text<Glossary>(c.input).error().message), c.message) << c.input;

  const Case binding_cases[] = {
      {R"({"event":{"account":"a","calendar":"c","series":"s","title":"t"}})", "missing field `glossary_ids`"},
      {R"({"event":{"account":"a","calendar":"c","series":"s"},"glossary_ids":[]})", "missing field `title`"},
      {R"([["a","c","s"],[]])", "invalid length 3, expected struct GlossaryEvent with 4 elements"},
      {"[]", "invalid length 0, expected struct GlossaryBinding with 2 elements"},
      {"null", "invalid type: null, expected struct GlossaryBinding"},
  };
  for (const auto& c : binding_cases)
    EXPECT_EQ(strip_position(json::from_text<GlossaryBinding>(c.input).error().message), c.message) << c.input;

  const GlossaryBinding binding{{"a", "c", "s", "t"}, {"g1", "g2"}};
  EXPECT_EQ(json::to_compact(binding),
            R"({"event":{"account":"a","calendar":"c","series":"s","title":"t"},"glossary_ids":["g1","g2"]})");
  EXPECT_EQ(json::to_pretty(GlossaryEvent{"a", "c", "s", "t"}),
            "{\n  \"account\": \"a\",\n  \"calendar\": \"c\",\n  \"series\": \"s\",\n  \"title\": \"t\"\n}");
}

}  // namespace
