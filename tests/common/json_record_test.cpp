// Reading and writing described records, unions and enumerations through every source.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "support/json_expect.hpp"

namespace jt {
namespace json = vd::json;

struct Part {
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool bounds_verified = false;
};
const json::RecordDesc& json_describe(json::Tag<Part>) {
  static const auto d = json::record<Part>("TimedTextPart", json::Unknown::Ignore,
                                           {
                                               json::field<&Part::start_byte, json::Usize>("start_byte"),
                                               json::field<&Part::end_byte, json::Usize>("end_byte"),
                                               json::field<&Part::start_ms>("start_ms"),
                                               json::field<&Part::end_ms>("end_ms"),
                                               json::field<&Part::bounds_verified>("bounds_verified", {.defaulted = true}),
                                           });
  return d;
}

// A union in the shape of a speaker filter: "all", or a list of names to include/exclude.
struct FilterAll {};
struct FilterNames {
  std::vector<std::string> speakers;
};
const json::RecordDesc& json_describe(json::Tag<FilterNames>) {
  static const auto d =
      json::record<FilterNames>("FilterNames", json::Unknown::Reject, {json::field<&FilterNames::speakers>("speakers")});
  return d;
}
struct Filter {
  std::variant<FilterAll, FilterNames, FilterNames> value;
};
const json::UnionDesc& json_describe(json::Tag<Filter>) {
  static const auto d = json::tagged_union<Filter>("PresetFilter", "mode",
                                                   {json::unit("all"), json::fields("include"), json::fields("exclude")});
  return d;
}

enum class Kind { Online, InPerson, Memo };
const json::EnumDesc& json_describe(json::Tag<Kind>) {
  static const auto d = json::enumeration<Kind>(
      "Kind", {{Kind::Online, "online"}, {Kind::InPerson, "in_person"}, {Kind::Memo, "memo"}});
  return d;
}

// A record holding a union, so that the union is read from buffered content when the
// holder itself is a union payload.
struct Diarize {
  std::optional<uint32_t> max_speakers;
  Filter filter;
};
const json::RecordDesc& json_describe(json::Tag<Diarize>) {
  static const auto d = json::record<Diarize>("Diarize", json::Unknown::Reject,
                                              {
                                                  json::field<&Diarize::max_speakers>("max_speakers"),
                                                  json::field<&Diarize::filter>("filter"),
                                              });
  return d;
}
struct Plain {};
const json::RecordDesc& json_describe(json::Tag<Plain>) {
  static const auto d = json::record<Plain>("Plain", json::Unknown::Reject, {});
  return d;
}
struct Source {
  std::variant<Plain, Diarize> value;
};
const json::UnionDesc& json_describe(json::Tag<Source>) {
  static const auto d = json::tagged_union<Source>("PresetSource", "mode", {json::fields("plain"), json::fields("diarize")});
  return d;
}

struct Range {
  uint64_t start_unix_ms = 0;
  uint64_t end_unix_ms = 0;
};
const json::RecordDesc& json_describe(json::Tag<Range>) {
  static const auto d = json::record<Range>("RecordingRange", json::Unknown::Ignore,
                                            {json::field<&Range::start_unix_ms>("start_unix_ms"),
                                             json::field<&Range::end_unix_ms>("end_unix_ms")});
  return d;
}
struct Interval {
  Range range;
  Kind state = Kind::Online;
};
const json::RecordDesc& json_describe(json::Tag<Interval>) {
  static const auto d = json::record<Interval>(
      "RecordingCoverageInterval", json::Unknown::Ignore,
      {json::flatten<&Interval::range>("range"), json::field<&Interval::state>("state")});
  return d;
}

struct Opt {
  std::optional<std::string> note;
  std::optional<std::string> hidden;
  std::pair<std::string, uint64_t> turn;
};
const json::RecordDesc& json_describe(json::Tag<Opt>) {
  static const auto d = json::record<Opt>("Opt", json::Unknown::Ignore,
                                          {json::field<&Opt::note>("note", {.aliases = {"remark"}}),
                                           json::field<&Opt::hidden>("hidden", {.skip = json::Skip::IfAbsent}),
                                           json::field<&Opt::turn>("turn", {.defaulted = true})});
  return d;
}

// Adjacently tagged: the tag and the list stand under two keys of their own.
struct NamesAll {};
struct Names {
  std::vector<std::string> speakers;
};
struct Adjacent {
  std::variant<NamesAll, Names, Names> value;
};
const json::AdjacentDesc& json_describe(json::Tag<Adjacent>) {
  static const auto d = json::adjacently_tagged<Adjacent>(
      "SpeakerFilter", "mode", "speakers",
      {json::unit("all"), json::content<&Names::speakers>("include"), json::content<&Names::speakers>("exclude")});
  return d;
}
// Content that is a whole record.
struct Holder {
  std::variant<NamesAll, Part> value;
};
const json::AdjacentDesc& json_describe(json::Tag<Holder>) {
  static const auto d =
      json::adjacently_tagged<Holder>("Holder", "t", "c", {json::unit("none"), json::content_of<Part>("part")});
  return d;
}
// An adjacently tagged member of an internally tagged payload, read from buffered content.
struct Wrap {
  Adjacent filter;
};
const json::RecordDesc& json_describe(json::Tag<Wrap>) {
  static const auto d = json::record<Wrap>("Wrap", json::Unknown::Reject, {json::field<&Wrap::filter>("filter")});
  return d;
}
struct Outer {
  std::variant<Plain, Wrap> value;
};
const json::UnionDesc& json_describe(json::Tag<Outer>) {
  static const auto d = json::tagged_union<Outer>("Outer", "kind", {json::fields("plain"), json::fields("wrap")});
  return d;
}

}  // namespace jt

namespace {

using vd::test::text_error;
using vd::test::value_error;
using namespace jt;

TEST(JsonRecord, ReadsObjectAndArrayForms) {
  auto a = vd::json::from_text<Part>(R"({"start_byte":1,"end_byte":2,"start_ms":3,"end_ms":4,"x":[1,{"y":null}]})");
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->end_ms, 4u);
  EXPECT_FALSE(a->bounds_verified);
  auto b = vd::json::from_text<Part>("[1,2,3,4]");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->start_ms, 3u);
  EXPECT_EQ(vd::json::to_compact(*a), R"({"start_byte":1,"end_byte":2,"start_ms":3,"end_ms":4,"bounds_verified":false})");
}

struct Case {
  const char* input;
  const char* message;
};

TEST(JsonRecord, TextMessagesWithPositions) {
  const Case cases[] = {
      {"[1,2,3]", "invalid length 3, expected struct TimedTextPart with 5 elements at line 1 column 7"},
      {"[1,2,3,4,true,6]", "trailing characters at line 1 column 15"},
      {"[1,2,3,4,true,]", "trailing comma at line 1 column 15"},
      {"{}", "missing field `start_byte` at line 1 column 2"},
      {R"({"start_byte":-1})", "invalid value: integer `-1`, expected usize at line 1 column 16"},
      {R"({"start_ms":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 15"},
      {R"({"start_ms":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 15"},
      {R"({"start_ms":1,"start_ms":2})", "duplicate field `start_ms` at line 1 column 24"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":tru}", "expected ident at line 1 column 9"},
      {"{1:1}", "key must be a string at line 1 column 2"},
      {"{\"a\":\"\\q\"}", "invalid escape at line 1 column 8"},
      {R"("\uG234")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\ud800\u00G0")", "invalid escape at line 1 column 12"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {"{\"a\":01}", "invalid number at line 1 column 7"},
      {"[1e99999999999999999999]", "number out of range at line 1 column 13"},
      {"[1e2147483647]", "number out of range at line 1 column 13"},
      {"[1e21474836480]", "number out of range at line 1 column 13"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"a\":[1,2}", "expected `,` or `]` at line 1 column 10"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":[1", "EOF while parsing a list at line 1 column 7"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":\"x", "EOF while parsing a string at line 1 column 7"},
      {"\n\n  {\"start_ms\":x}", "expected value at line 3 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Part>(c.input), c.message) << c.input;
}

TEST(JsonRecord, RecursionLimit) {
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(vd::json::parse(ok).ok());
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(vd::json::parse(deep).error().message, "recursion limit exceeded at line 1 column 129");
}

TEST(JsonRecord, ValueTreeMessagesHaveNoPosition) {
  EXPECT_EQ(value_error<Part>("[1,2,3,4,true,6]"), "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(value_error<Part>(R"({"start_ms":-1})"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(value_error<Part>(R"({"start_ms":1,"start_ms":2,"start_byte":0,"end_byte":0,"end_ms":0})"), "<ok>");
}

TEST(JsonRecord, TaggedUnionForms) {
  const Case cases[] = {
      {R"({"speakers":["a"],"mode":"include"})", "<ok>"},
      {R"({"mode":"all","speakers":5})", "<ok>"},
      {R"(["all"])", "<ok>"},
      {R"(["include",["a","b"]])", "<ok>"},
      {R"(["all",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"mode":"all","mode":"all"})", "duplicate field `mode` at line 1 column 20"},
      {R"({"speakers":[]})", "missing field `mode` at line 1 column 15"},
      {"[]", "missing field `mode` at line 1 column 2"},
      {R"({"mode":"include","speakers":[],"x":1})", "unknown field `x`, expected `speakers`"},
      {R"({"mode":"Include"})", "unknown variant `Include`, expected one of `all`, `include`, `exclude` at line 1 column 17"},
      {R"({"mode":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"({"mode":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"("all")", "invalid type: string \"all\", expected internally tagged enum PresetFilter at line 1 column 5"},
      {R"({"mode":"include"})", "missing field `speakers`"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Filter>(c.input), c.message) << c.input;
  auto f = vd::json::from_text<Filter>(R"(["include",["a","b"]])");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(vd::json::to_compact(*f), R"({"mode":"include","speakers":["a","b"]})");
}

TEST(JsonRecord, UnionInsideBufferedContent) {
  const Case cases[] = {
      {R"({"mode":"diarize","max_speakers":null,"filter":{"mode":1,"speakers":["x"]}})", "<ok>"},
      {R"({"mode":"diarize","max_speakers":null,"filter":{"mode":3}})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"mode":"plain","x":1})", "unknown field `x`, there are no fields"},
      {R"({"mode":"diarize","filter":{"mode":"all"}})", "<ok>"},
      {R"(["diarize"])", "invalid length 0, expected struct variant PresetSource::Diarize with 2 elements"},
      {R"(["diarize",2,["all"],3])", "invalid length 3, expected 2 elements in sequence"},
      {R"([{"mode":"plain"}])", "invalid type: map, expected variant identifier at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Source>(c.input), c.message) << c.input;
  auto s = vd::json::from_text<Source>(R"({"filter":{"mode":1,"speakers":["x"]},"mode":"diarize","max_speakers":2})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(vd::json::to_compact(*s), R"({"mode":"diarize","max_speakers":2,"filter":{"mode":"include","speakers":["x"]}})");
  EXPECT_EQ(vd::json::to_debug(*s), R"(Diarize { max_speakers: Some(2), filter: Include { speakers: ["x"] } })");
}

TEST(JsonRecord, UnitEnumerations) {
  EXPECT_EQ(text_error<Kind>(R"("in_person")"), "<ok>");
  EXPECT_EQ(text_error<Kind>(R"({"in_person":null})"), "<ok>");
  EXPECT_EQ(text_error<Kind>(R"("In_person")"),
            "unknown variant `In_person`, expected one of `online`, `in_person`, `memo` at line 1 column 11");
  EXPECT_EQ(text_error<Kind>("5"), "expected value at line 1 column 1");
  EXPECT_EQ(text_error<Kind>(R"({"memo":null,"x":1})"), "expected value at line 1 column 12");
  EXPECT_EQ(value_error<Kind>("5"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(value_error<Kind>(R"({"memo":null,"x":1})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<Kind>(R"({"memo":null})"), "<ok>");
  EXPECT_EQ(vd::json::to_compact(Kind::InPerson), R"("in_person")");
  EXPECT_EQ(vd::json::to_debug(Kind::InPerson), "InPerson");
}

TEST(JsonRecord, EmbeddedRecordKeys) {
  auto i = vd::json::from_text<Interval>(R"({"state":"memo","end_unix_ms":9,"start_unix_ms":2,"other":1})");
  ASSERT_TRUE(i.ok()) << i.error().message;
  EXPECT_EQ(i->range.start_unix_ms, 2u);
  EXPECT_EQ(vd::json::to_compact(*i), R"({"start_unix_ms":2,"end_unix_ms":9,"state":"memo"})");
  EXPECT_EQ(text_error<Interval>(R"({"state":"memo","start_unix_ms":2})"), "missing field `end_unix_ms` at line 1 column 34");
  EXPECT_EQ(text_error<Interval>(R"({"start_unix_ms":2})"), "missing field `state` at line 1 column 19");
  EXPECT_EQ(text_error<Interval>(R"({"state":"memo","start_unix_ms":-2,"end_unix_ms":1})"),
            "invalid value: integer `-2`, expected u64 at line 1 column 51");
  EXPECT_EQ(vd::json::to_value(*i).to_compact(), R"({"end_unix_ms":9,"start_unix_ms":2,"state":"memo"})");
}

TEST(JsonRecord, OptionalsAliasesPairsAndPretty) {
  auto o = vd::json::from_text<Opt>(R"({"remark":"x","turn":["t",3]})");
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(*o->note, "x");
  EXPECT_EQ(vd::json::to_compact(*o), R"({"note":"x","turn":["t",3]})");
  EXPECT_EQ(vd::json::to_pretty(*o), "{\n  \"note\": \"x\",\n  \"turn\": [\n    \"t\",\n    3\n  ]\n}");
  EXPECT_EQ(text_error<Opt>(R"({"turn":["t"]})"), "invalid length 1, expected a tuple of size 2 at line 1 column 13");
  EXPECT_EQ(text_error<Opt>(R"({"turn":["t",1,2]})"), "trailing characters at line 1 column 16");
  EXPECT_EQ(vd::json::to_pretty(vd::json::Value(vd::json::Object{{"a", vd::json::Array{}}, {"b", vd::json::Object{}}})),
            "{\n  \"a\": [],\n  \"b\": {}\n}");
}

TEST(JsonRecord, StringEscapesAndNumbers) {
  EXPECT_EQ(vd::json::Value("a\"\\/\b\f\n\r\t\x01\x1f\x7f é").to_compact(),
            "\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"");
  auto v = vd::json::parse(R"([18446744073709551615,-9223372036854775808,18446744073709551616,-0,1.5e-7,1e20,0.1])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->to_compact(), "[18446744073709551615,-9223372036854775808,1.8446744073709552e19,-0.0,1.5e-7,1e20,0.1]");
  auto s = vd::json::parse(R"("\u00e9\ud83d\ude00")");
  EXPECT_EQ(*s->as_string(), "é😀");
  EXPECT_EQ(vd::json::to_compact(std::vector<float>{0.1f, 1.0f, -2.5e-6f}), "[0.1,1.0,-0.0000025]");
}

TEST(JsonRecord, FloatNotationSwitchPoints) {
  struct F64Case {
    double value;
    const char* text;
  };
  const F64Case f64_cases[] = {
      {1e-5, "0.00001"},          {9.5e-6, "9.5e-6"},   {1e-6, "1e-6"},
      {1.25e-5, "0.0000125"},     {-1e-5, "-0.00001"},  {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},             {1.5e16, "1.5e16"},   {123456.5, "123456.5"},
  };
  for (const auto& c : f64_cases) EXPECT_EQ(vd::json::to_compact(c.value), c.text) << c.text;
  struct F32Case {
    float value;
    const char* text;
  };
  const F32Case f32_cases[] = {
      {1e-6f, "0.000001"},        {-1e-6f, "-0.000001"},  {1.5e-6f, "0.0000015"},  {9.999999e-7f, "9.999999e-7"},
      {1e-7f, "1e-7"},            {1e-5f, "0.00001"},     {9999999e6f, "9999999000000.0"},
      {1e13f, "1e13"},            {1.5e13f, "1.5e13"},    {0.1f, "0.1"},           {3.4028235e38f, "3.4028235e38"},
  };
  for (const auto& c : f32_cases) {
    EXPECT_EQ(vd::json::to_compact(c.value), c.text) << c.text;
    auto back = vd::json::from_text<float>(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().message;
    EXPECT_EQ(*back, c.value) << c.text;
  }
}

TEST(JsonRecord, F32ReadsRoundOnceAndRefuseNumbersBeyondItsRange) {
  const float kMax = std::numeric_limits<float>::max();
  struct Read {
    const char* text;
    std::optional<float> value;  // none: the message below
    const char* message;
  };
  const Read reads[] = {
      // Exactly above the midpoint of 1 and the next float; through a double it rounds to 1.
      {"1.0000000596046448031462006156289135105907917022705078125", 1.0000001f, ""},
      {"0.1", 0.1f, ""},
      {"16777217", 16777216.0f, ""},
      {"-16777217.0", -16777216.0f, ""},
      {"3.4028235677973366e38", kMax, ""},
      {"-3.4028235677973366e38", -kMax, ""},
      {"1.4e-45", std::numeric_limits<float>::denorm_min(), ""},
      {"1e-46", 0.0f, ""},
      {"1e-99999999999999999999", 0.0f, ""},
      {"3.4028235677973367e38", std::nullopt, "number out of range at line 1 column 21"},
      {"1e39", std::nullopt, "number out of range at line 1 column 4"},
      {"-1e39", std::nullopt, "number out of range at line 1 column 5"},
      {"[0.5, 1e39]", std::nullopt, "number out of range at line 1 column 10"},
      {"1e400", std::nullopt, "number out of range at line 1 column 5"},
      {"null", std::nullopt, "invalid type: null, expected f32 at line 1 column 4"},
  };
  for (const auto& r : reads) {
    if (r.text[0] == '[') {
      EXPECT_EQ(vd::test::text_error<std::vector<float>>(r.text), r.message) << r.text;
      continue;
    }
    auto f = vd::json::from_text<float>(r.text);
    if (r.value) {
      ASSERT_TRUE(f.ok()) << r.text << ": " << f.error().message;
      EXPECT_EQ(*f, *r.value) << r.text;
    } else {
      EXPECT_EQ(f.ok() ? "<ok>" : f.error().message, r.message) << r.text;
    }
  }
  EXPECT_TRUE(std::signbit(*vd::json::from_text<float>("-1e-50")));
  // A value tree holds 64-bit numbers: the range is still checked, without a position.
  EXPECT_EQ(vd::test::value_error<float>("1e39"), "number out of range");
  EXPECT_EQ(vd::test::value_error<float>("3.5e38"), "number out of range");
  // The saturating form turns such a number into an infinity instead.
  auto sat = vd::json::from_text<std::vector<float>, vd::json::VecCodec<float, vd::json::SaturatingF32>>(
      "[1e39,-1e39,1.0000000596046448031462006156289135105907917022705078125]");
  ASSERT_TRUE(sat.ok()) << sat.error().message;
  EXPECT_EQ(*sat, (std::vector<float>{INFINITY, -INFINITY, 1.0000001f}));
}

// An ignored key's value is skipped by its structure; a kept one (here: a value tree) gets
// every check. Structural faults read the same either way.
TEST(JsonRecord, IgnoredValuesAreSkippedByStructureOnly) {
  struct Skip {
    std::string value;
    const char* kept;     // reading {"a":value} into a value tree
    const char* ignored;  // reading it as a record that ignores "a"
  };
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const Skip cases[] = {
      {"1e400", "number out of range at line 1 column 10", "<ok>"},
      {"-1e99999999999999999999", "number out of range at line 1 column 18", "<ok>"},
      {"[{\"b\":1e400}]", "number out of range at line 1 column 16", "<ok>"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 13", "<ok>"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 12", "<ok>"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 13", "<ok>"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 8", "<ok>"},
      {"{\"\\ud800\":1}", "unexpected end of hex escape at line 1 column 14", "<ok>"},
      {"\"\\q\"", "invalid escape at line 1 column 8", "invalid escape at line 1 column 8"},
      {"\"\\uG234\"", "invalid escape at line 1 column 9", "invalid escape at line 1 column 9"},
      {"\"\\u12\"", "invalid escape at line 1 column 11", "invalid escape at line 1 column 11"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      // Far into a line, after escapes and multi-byte text: the same column either way.
      {"\"" + std::string(40, 'x') + "\\u00e9\\n\xc3\xa9 " + std::string(20, 'y') + "\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 78",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 78"},
      {"01", "invalid number at line 1 column 7", "invalid number at line 1 column 7"},
      {"1.e5", "invalid number at line 1 column 8", "invalid number at line 1 column 8"},
      {"-x", "invalid number at line 1 column 7", "invalid number at line 1 column 7"},
      {"1e+", "invalid number at line 1 column 9", "invalid number at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 9", "trailing comma at line 1 column 9"},
      {"{\"b\" 1}", "expected `:` at line 1 column 11", "expected `:` at line 1 column 11"},
      {"{\"b\":1,}", "trailing comma at line 1 column 13", "trailing comma at line 1 column 13"},
      {"nul", "expected ident at line 1 column 9", "expected ident at line 1 column 9"},
      {deep, "recursion limit exceeded at line 1 column 133", "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) {
    const std::string text = "{\"a\":" + c.value + "}";
    EXPECT_EQ(vd::test::text_error<vd::json::Value>(text), c.kept) << text;
    EXPECT_EQ(vd::test::text_error<Opt>(text), c.ignored) << text;
  }
  // Other keys of a record that embeds another are kept for it, so they are checked in full.
  EXPECT_EQ(text_error<Interval>(R"({"state":"memo","start_unix_ms":2,"end_unix_ms":3,"x":1e400})"),
            "number out of range at line 1 column 59");
}

TEST(JsonRecord, ValueTreeKeepsLastDuplicateAndSortsKeys) {
  auto v = vd::json::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->to_compact(), R"({"a":2,"b":3})");
  EXPECT_EQ(vd::json::parse("{\"a\":1} x").error().message, "trailing characters at line 1 column 9");
}

}  // namespace

namespace {

TEST(JsonRecord, RoundTripsInDeclarationAndSortedKeyOrder) {
  jt::Source s;
  jt::Filter exclude;
  exclude.value.emplace<2>(jt::FilterNames{{"b", "a"}});
  s.value = jt::Diarize{3u, exclude};
  const std::string declared = vd::json::to_compact(s);
  const std::string sorted = vd::json::to_value(s).to_compact();
  EXPECT_EQ(declared, R"({"mode":"diarize","max_speakers":3,"filter":{"mode":"exclude","speakers":["b","a"]}})");
  EXPECT_EQ(sorted, R"({"filter":{"mode":"exclude","speakers":["b","a"]},"max_speakers":3,"mode":"diarize"})");
  for (const std::string& text : {declared, sorted, vd::json::to_pretty(s)}) {
    auto back = vd::json::from_text<jt::Source>(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(vd::json::to_compact(*back), declared);
    auto via_tree = vd::json::from_value<jt::Source>(*vd::json::parse(text));
    ASSERT_TRUE(via_tree.ok()) << via_tree.error().message;
    EXPECT_EQ(vd::json::to_compact(*via_tree), declared);
  }
}

}  // namespace

namespace {

TEST(JsonAdjacent, TextFormsAndMessagesWithPositions) {
  const Case cases[] = {
      {R"({"mode":"all"})", "<ok>"},
      {R"({"mode":"all","speakers":null,"x":1})", "<ok>"},
      {R"({"speakers":["x"],"other":{"a":[1]},"mode":"exclude"})", "<ok>"},
      {R"(["all",null])", "<ok>"},
      {R"(["include",["a"]])", "<ok>"},
      {R"({"mode":"include"})", "missing field `speakers` at line 1 column 18"},
      {R"({"speakers":[]})", "missing field `mode` at line 1 column 15"},
      {"{}", "missing field `mode` at line 1 column 2"},
      {R"({"mode":"all","speakers":[]})",
       "invalid type: sequence, expected unit variant SpeakerFilter::All at line 1 column 27"},
      {R"({"speakers":[],"mode":"all"})",
       "invalid type: sequence, expected unit variant SpeakerFilter::All at line 1 column 28"},
      {R"({"mode":"all","mode":"all"})", "duplicate field `mode` at line 1 column 20"},
      {R"({"mode":"include","speakers":[],"speakers":[]})", "duplicate field `speakers` at line 1 column 42"},
      {R"({"speakers":[],"speakers":[]})", "duplicate field `speakers` at line 1 column 25"},
      {R"({"speakers":null,"mode":"all","mode":"all"})", "duplicate field `mode` at line 1 column 36"},
      {R"({"mode":"some"})", "unknown variant `some`, expected one of `all`, `include`, `exclude` at line 1 column 14"},
      {R"({"mode":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"({"mode":"include","speakers":[1]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
      {R"({"mode":"include","speakers":null})", "invalid type: null, expected a sequence at line 1 column 33"},
      {"[]", "invalid length 0, expected adjacently tagged enum SpeakerFilter at line 1 column 2"},
      {R"(["all"])", "invalid length 1, expected adjacently tagged enum SpeakerFilter at line 1 column 7"},
      {R"(["all",[]])", "invalid type: sequence, expected unit variant SpeakerFilter::All at line 1 column 9"},
      {R"(["all",null,1])", "trailing characters at line 1 column 13"},
      {R"("all")", "invalid type: string \"all\", expected adjacently tagged enum SpeakerFilter at line 1 column 5"},
      {"null", "invalid type: null, expected adjacently tagged enum SpeakerFilter at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Adjacent>(c.input), c.message) << c.input;

  auto f = vd::json::from_text<Adjacent>(R"({"speakers":["b","a","b"],"x":null,"mode":"exclude"})");
  ASSERT_TRUE(f.ok()) << f.error().message;
  ASSERT_EQ(f->value.index(), 2u);
  EXPECT_EQ(std::get<2>(f->value).speakers, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(vd::json::to_compact(*f), R"({"mode":"exclude","speakers":["b","a","b"]})");
  EXPECT_EQ(vd::json::to_compact(Adjacent{}), R"({"mode":"all"})");
  EXPECT_EQ(vd::json::to_debug(*f), R"(Exclude(["b", "a", "b"]))");
  EXPECT_EQ(vd::json::to_debug(Adjacent{}), "All");
}

TEST(JsonAdjacent, ValueTreeMessagesHaveNoPosition) {
  const Case cases[] = {
      {R"({"speakers":["a"],"mode":"include"})", "<ok>"},
      {R"(["all",null,1])", "invalid length 3, expected fewer elements in array"},
      {R"({"mode":"all","speakers":[]})", "invalid type: sequence, expected unit variant SpeakerFilter::All"},
      {R"({"mode":"include"})", "missing field `speakers`"},
      {R"({"mode":1})", "invalid type: integer `1`, expected variant identifier"},
      {"5", "invalid type: integer `5`, expected adjacently tagged enum SpeakerFilter"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Adjacent>(c.input), c.message) << c.input;
}

TEST(JsonAdjacent, InsideBufferedContent) {
  const Case cases[] = {
      {R"({"kind":"wrap","filter":{"mode":"all"}})", "<ok>"},
      {R"({"kind":"wrap","filter":["all",null]})", "<ok>"},
      {R"({"kind":"wrap","filter":{"mode":3}})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind":"wrap","filter":{"speakers":["a"],"mode":"all"}})",
       "invalid type: sequence, expected unit variant SpeakerFilter::All"},
      {R"({"kind":"wrap","filter":{"mode":"include","speakers":null}})", "invalid type: null, expected a sequence"},
      {R"({"kind":"wrap","filter":["exclude",["a"],2]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"wrap","filter":["exclude"]})", "invalid length 1, expected adjacently tagged enum SpeakerFilter"},
      {R"({"kind":"wrap","filter":true})", "invalid type: boolean `true`, expected adjacently tagged enum SpeakerFilter"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Outer>(c.input), c.message) << c.input;
  // A variant index stands for the tag only in buffered content.
  auto o = vd::json::from_text<Outer>(R"({"filter":{"speakers":["a"],"mode":1},"kind":"wrap"})");
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(vd::json::to_compact(*o), R"({"kind":"wrap","filter":{"mode":"include","speakers":["a"]}})");
}

TEST(JsonAdjacent, RecordContentRoundTripsThroughEverySource) {
  Holder h;
  h.value = Part{1, 2, 3, 4, true};
  const std::string declared = vd::json::to_compact(h);
  EXPECT_EQ(declared, R"({"t":"part","c":{"start_byte":1,"end_byte":2,"start_ms":3,"end_ms":4,"bounds_verified":true}})");
  const std::string sorted = vd::json::to_value(h).to_compact();
  EXPECT_EQ(sorted, R"({"c":{"bounds_verified":true,"end_byte":2,"end_ms":4,"start_byte":1,"start_ms":3},"t":"part"})");
  EXPECT_EQ(vd::json::to_debug(h),
            "Part(TimedTextPart { start_byte: 1, end_byte: 2, start_ms: 3, end_ms: 4, bounds_verified: true })");
  for (const std::string& text : {declared, sorted, vd::json::to_pretty(h), std::string(R"(["part",[1,2,3,4,true]])")}) {
    auto back = vd::json::from_text<Holder>(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().message;
    EXPECT_EQ(vd::json::to_compact(*back), declared);
    auto via_tree = vd::json::from_value<Holder>(*vd::json::parse(text));
    ASSERT_TRUE(via_tree.ok()) << via_tree.error().message;
    EXPECT_EQ(vd::json::to_compact(*via_tree), declared);
  }
  EXPECT_EQ(text_error<Holder>(R"({"c":[1,2],"t":"part"})"),
            "invalid length 2, expected struct TimedTextPart with 5 elements at line 1 column 22");
  EXPECT_EQ(text_error<Holder>(R"({"t":"none","c":null})"), "<ok>");
  EXPECT_EQ(vd::json::to_compact(Holder{}), R"({"t":"none"})");
}

}  // namespace

// A 32-bit float reaches the value tree as its shortest text, not its exact binary value
// (0.30000001192092896), and reads back as the same float.
TEST(JsonValueTree, Float32EntersAsItsShortestText) {
  const std::vector<float> values{0.3f, 1e-7f, 0.000001f, 16777216.0f, 3.4028235e38f, -0.0f, 0.1f + 0.2f};
  const std::string direct = vd::json::to_compact(values);
  EXPECT_EQ(direct, "[0.3,1e-7,0.000001,16777216.0,3.4028235e38,-0.0,0.3]");
  // The tree holds doubles, so its notation thresholds are the 64-bit ones (1e-6, not 0.000001).
  EXPECT_EQ(vd::json::to_value(values).to_compact(), "[0.3,1e-7,1e-6,16777216.0,3.4028235e38,-0.0,0.3]");
  auto back = vd::json::from_text<std::vector<float>>(vd::json::to_value(values).to_compact());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, values);
}
