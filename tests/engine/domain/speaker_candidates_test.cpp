// Speaker candidates: the two read forms, the single written form, and resolution.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "domain/speaker_candidates.hpp"
#include "support/json_expect.hpp"

namespace {
namespace json = vd::json;
using vd::domain::ResolvedSpeakerCandidates;
using vd::domain::SpeakerCandidates;
using Names = std::vector<std::string>;

using vd::test::ReadWriteCase;

template <class T>
std::string round_trip(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r.ok() ? json::to_compact(*r) : "error: " + r.error().message;
}

TEST(SpeakerCandidates, ReadsEitherFormAndWritesTheTaggedOne) {
  constexpr const char* kNoMatch = "error: data did not match any variant of untagged enum Input";
  const ReadWriteCase cases[] = {
      {"[]", R"({"mode":"all"})"},
      {R"(["Alice","Bob"])", R"({"mode":"selected","additional_speakers":["Alice","Bob"]})"},
      {R"(["b","a","b",""])", R"({"mode":"selected","additional_speakers":["b","a","b",""]})"},
      {R"({"mode":"all"})", R"({"mode":"all"})"},
      {R"({"mode":"all","additional_speakers":["x"],"other":{}})", R"({"mode":"all"})"},
      {R"({"additional_speakers":[],"mode":"selected"})", R"({"mode":"selected","additional_speakers":[]})"},
      {R"(["all"])", R"({"mode":"all"})"},
      {R"(["selected",["a"]])", R"({"mode":"selected","additional_speakers":["a"]})"},
      // The tagged form refuses a further element, so the array reads as a list of names.
      {R"(["all","Bob"])", R"({"mode":"selected","additional_speakers":["all","Bob"]})"},
      {R"({"mode":"selected","additional_speakers":["a"],"x":1})", kNoMatch},
      {R"({"mode":"selected"})", kNoMatch},
      {R"({"additional_speakers":["a"]})", kNoMatch},
      {R"({"mode":"some"})", kNoMatch},
      {R"(["a",1])", kNoMatch},
      {"null", kNoMatch},
      {"\"a\"", kNoMatch},
  };
  for (const auto& c : cases) {
    std::string got = round_trip<SpeakerCandidates>(c.input);
    if (got.starts_with("error: ")) got = got.substr(0, got.find(" at line "));
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(SpeakerCandidates, SelectedEmptyDiffersFromAllAndWritesSortedIntoValues) {
  EXPECT_NE(SpeakerCandidates::selected({}), SpeakerCandidates::all());
  EXPECT_EQ(SpeakerCandidates::from({}), SpeakerCandidates::all());
  EXPECT_NE(SpeakerCandidates::selected({"a", "b"}), SpeakerCandidates::selected({"b", "a"}));
  EXPECT_EQ(json::to_value(SpeakerCandidates::selected({"x"})).to_compact(),
            R"({"additional_speakers":["x"],"mode":"selected"})");
  auto from_tree = json::from_value<SpeakerCandidates>(*json::parse(R"(["x"])"));
  ASSERT_TRUE(from_tree.ok());
  EXPECT_EQ(*from_tree, SpeakerCandidates::selected({"x"}));
}

TEST(SpeakerCandidates, ResolvePutsFurtherNamesFirstWithoutRepeats) {
  EXPECT_EQ(SpeakerCandidates::selected({"B", "A", "B"}).resolve({"A", "C"}),
            (ResolvedSpeakerCandidates{ResolvedSpeakerCandidates::Selected{{"A", "C", "B"}}}));
  EXPECT_TRUE(SpeakerCandidates::all().resolve({"A"}).is_all());
  EXPECT_EQ(SpeakerCandidates::selected({}).resolve({}),
            (ResolvedSpeakerCandidates{ResolvedSpeakerCandidates::Selected{{}}}));
  EXPECT_EQ(*SpeakerCandidates::selected({"alice", "Alice"}).resolve({}).selected_names(), (Names{"alice", "Alice"}));
}

TEST(ResolvedSpeakerCandidates, JsonForms) {
  const ReadWriteCase ok[] = {
      {R"({"mode":"all"})", R"({"mode":"all"})"},
      {R"({"mode":"all","speakers":null,"x":1})", R"({"mode":"all"})"},
      {R"({"speakers":["a"],"mode":"selected"})", R"({"mode":"selected","speakers":["a"]})"},
      {R"(["all",null])", R"({"mode":"all"})"},
      {R"(["selected",["a","b"]])", R"({"mode":"selected","speakers":["a","b"]})"},
  };
  for (const auto& c : ok) EXPECT_EQ(round_trip<ResolvedSpeakerCandidates>(c.input), c.expected) << c.input;
  for (const char* bad : {R"({"mode":"selected"})", R"({"mode":"all","speakers":["a"]})", R"({"speakers":[]})",
                          R"({"mode":"some"})", R"({"mode":"all","mode":"all"})", R"(["selected"])"}) {
    EXPECT_FALSE(json::from_text<ResolvedSpeakerCandidates>(bad).ok()) << bad;
  }
  EXPECT_EQ(json::from_text<ResolvedSpeakerCandidates>(R"({"mode":"selected"})").error().message,
            "missing field `speakers` at line 1 column 19");
  EXPECT_EQ(json::from_text<ResolvedSpeakerCandidates>(R"({"mode":"all","speakers":["a"]})").error().message,
            "invalid type: sequence, expected unit variant ResolvedSpeakerCandidates::All at line 1 column 26");
}

}  // namespace
