// Registered recording sources: validation order and the sources.json record.

#include "domain/recording_sources.hpp"
#include "support/json_expect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vd::test::text_error;
using namespace vd::domain;
namespace json = vd::json;

RegisteredRecordingSource mic(std::string name = "Microphone", bool enabled = true) {
  return {RecordingSource::microphone(), std::move(name), enabled};
}
RegisteredRecordingSource app(std::string id, std::string name = "App", bool enabled = true) {
  return {RecordingSource::application(std::move(id)), std::move(name), enabled};
}

constexpr const char* kVersion2 = "unsupported recording sources version: 2";
constexpr const char* kBadId = "application bundle ID must be nonempty and contain no control characters";
constexpr const char* kBlankName = "source display name must be nonempty";
constexpr const char* kDuplicate = "each recording source may be registered only once";

TEST(RecordingSources, ValidateReportsTheFirstProblemInOrder) {
  const struct {
    const char* name;
    RecordingSources sources;
    const char* error;  // null when valid
  } cases[] = {
      {"empty", {1, 7, 123, {}}, nullptr},
      {"mic and apps", {1, 0, 0, {mic(), app("com.a"), app("com.A"), app(" com.a ")}}, nullptr},
      {"tab inside name", {1, 0, 0, {mic("Built-in\tMic"), app("x", " \x01 odd ")}}, nullptr},
      {"version 2 before entries", {2, 0, 0, {mic(" "), mic()}}, kVersion2},
      {"version 0", {0, 0, 0, {}}, "unsupported recording sources version: 0"},
      {"mic twice, one off", {1, 0, 0, {mic("A", true), mic("B", false)}}, kDuplicate},
      {"app twice", {1, 0, 0, {app("com.a", "A"), app("com.a", "B", false)}}, kDuplicate},
      {"blank name", {1, 0, 0, {mic(" \t\u00a0")}}, kBlankName},
      {"empty name", {1, 0, 0, {app("x", "")}}, kBlankName},
      {"empty bundle id", {1, 0, 0, {app("")}}, kBadId},
      {"blank bundle id", {1, 0, 0, {app("\u2003")}}, kBadId},
      {"control in bundle id", {1, 0, 0, {app("com.\u0080a")}}, kBadId},
      {"bad id before blank name of same entry", {1, 0, 0, {app("", " ")}}, kBadId},
      {"blank name before later bad id", {1, 0, 0, {mic(" "), app("")}}, kBlankName},
      {"blank name before later duplicate", {1, 0, 0, {app("x", " "), app("x")}}, kBlankName},
      {"duplicate before later blank name", {1, 0, 0, {mic(), mic(), app("y", "")}}, kDuplicate},
  };
  for (const auto& c : cases) {
    auto r = c.sources.validate();
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
}

TEST(RecordingSources, WrittenFormKeepsEveryKey) {
  const RecordingSources s{1, 4, 1700000000000, {mic("Mic", false), app("com.example.App", "Example")}};
  EXPECT_EQ(json::to_pretty(s),
            "{\n"
            "  \"version\": 1,\n"
            "  \"revision\": 4,\n"
            "  \"saved_at_unix_ms\": 1700000000000,\n"
            "  \"sources\": [\n"
            "    {\n"
            "      \"source\": {\n"
            "        \"source\": \"microphone\"\n"
            "      },\n"
            "      \"display_name\": \"Mic\",\n"
            "      \"enabled\": false\n"
            "    },\n"
            "    {\n"
            "      \"source\": {\n"
            "        \"source\": \"application\",\n"
            "        \"bundle_id\": \"com.example.App\"\n"
            "      },\n"
            "      \"display_name\": \"Example\",\n"
            "      \"enabled\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(json::to_value(s).to_compact(),
            R"({"revision":4,"saved_at_unix_ms":1700000000000,"sources":[)"
            R"({"display_name":"Mic","enabled":false,"source":{"source":"microphone"}},)"
            R"({"display_name":"Example","enabled":true,"source":{"bundle_id":"com.example.App","source":"application"}}],)"
            R"("version":1})");
  EXPECT_EQ(json::to_pretty(RecordingSources{}),
            "{\n  \"version\": 1,\n  \"revision\": 0,\n  \"saved_at_unix_ms\": 0,\n  \"sources\": []\n}");
  auto back = json::from_text<RecordingSources>(json::to_pretty(s));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
  auto tree_back = json::from_value<RecordingSources>(json::to_value(s));
  ASSERT_TRUE(tree_back.ok());
  EXPECT_EQ(*tree_back, s);
}

using vd::test::TextErrorCase;

TEST(RecordingSources, ReaderMessages) {
  const TextErrorCase cases[] = {
      {R"({"version":1,"revision":0,"saved_at_unix_ms":0,"sources":[]})", "<ok>"},
      {R"([1,0,0,[[{"source":"microphone"},"Mic",true]]])", "<ok>"},
      {R"({"version":1,"revision":0,"saved_at_unix_ms":0,"sources":[],"id":1})",
       "unknown field `id`, expected one of `version`, `revision`, `saved_at_unix_ms`, `sources` at line 1 column 64"},
      {R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 22"},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"sources":[],"version":1})", "missing field `revision` at line 1 column 26"},
      {R"({"version":1,"revision":0,"sources":[]})", "missing field `saved_at_unix_ms` at line 1 column 39"},
      {R"({"version":4294967296,"revision":0,"saved_at_unix_ms":0,"sources":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1,"revision":-1,"saved_at_unix_ms":0,"sources":[]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {"[1,0,0]", "invalid length 3, expected struct RecordingSources with 4 elements at line 1 column 7"},
      {R"({"version":1,"revision":0,"saved_at_unix_ms":0,"sources":[{"source":{"source":"microphone"},"display_name":"M"}]})",
       "missing field `enabled` at line 1 column 111"},
      {R"({"version":1,"revision":0,"saved_at_unix_ms":0,"sources":[{"source":{"source":"microphone"},"display_name":"M","enabled":true,"id":"x"}]})",
       "unknown field `id`, expected one of `source`, `display_name`, `enabled` at line 1 column 130"},
      {R"({"version":1,"revision":0,"saved_at_unix_ms":0,"sources":[[{"source":"microphone"},"M"]]})",
       "invalid length 2, expected struct RegisteredRecordingSource with 3 elements at line 1 column 87"},
      {R"({"version":1,"revision":0,"saved_at_unix_ms":0,"sources":[{"source":{"source":"application","bundle_id":""},"display_name":"M","enabled":true}]})",
       nullptr},
  };
  for (const auto& c : cases) {
    const std::string got = text_error<RecordingSources>(c.input);
    if (c.message) {
      EXPECT_EQ(got, c.message) << c.input;
    } else {
      // A bad bundle id fails while reading, before validation could run.
      EXPECT_TRUE(got.starts_with("source must be microphone, file, or application:<bundle ID> at line 1 column "))
          << got;
    }
  }
}

TEST(RecordingSources, ReadsAListOfEntries) {
  auto list = json::from_text<std::vector<RegisteredRecordingSource>>(
      R"([{"source":{"source":"application","bundle_id":"com.a"},"display_name":"A","enabled":false},)"
      R"([{"source":"microphone"},"M",true]])");
  ASSERT_TRUE(list.ok()) << list.error().message;
  EXPECT_EQ(*list, (std::vector<RegisteredRecordingSource>{app("com.a", "A", false), mic("M", true)}));
  EXPECT_EQ(text_error<std::vector<RegisteredRecordingSource>>(R"([{"source":{"source":"microphone"}}])"),
            "missing field `display_name` at line 1 column 35");
}

}  // namespace
