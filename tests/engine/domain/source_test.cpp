// Recording and transcript sources: key parsing, storage keys and the JSON forms.

#include "domain/source.hpp"
#include "support/json_expect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "common/hash.hpp"

namespace {

using vd::test::text_error;
using vd::test::value_error;
using vd::domain::RecordingSource;
using vd::domain::SourceKeyError;
using vd::domain::TranscriptSource;
namespace json = vd::json;

constexpr const char* kKeyError = "source must be microphone, file, or application:<bundle ID>";

TEST(TranscriptSourceKey, ParsesAndRoundTripsAcceptedKeys) {
  const char* accepted[] = {
      "microphone", "file", "application:com.example.App", "application: com.example.App ",
      "application:com.example:Helper", "application:com.exämple.Äpp", "application:x",
  };
  for (const char* key : accepted) {
    auto r = TranscriptSource::from_key(key);
    ASSERT_TRUE(r.ok()) << key;
    EXPECT_EQ(r->key(), key);
  }
  EXPECT_EQ(*TranscriptSource::from_key("application: com.example.App ")->bundle_id(), " com.example.App ");
  EXPECT_EQ(*TranscriptSource::from_key("application:com.example:Helper")->bundle_id(), "com.example:Helper");
  EXPECT_EQ(*TranscriptSource::from_key("file"), TranscriptSource::file());
  EXPECT_EQ(*TranscriptSource::from_key("microphone"), TranscriptSource::microphone());
}

TEST(TranscriptSourceKey, RejectsEverythingElseWithOneError) {
  const std::string rejected[] = {
      "",
      "application:",
      "application:   ",
      "application:\u3000\u00a0",
      "application:\tcom.example.App",
      "application:com.example\x7f",
      "application:com.\u0085example",
      "application:com.\u009fexample",
      std::string("application:com\0x", 17),
      "Microphone",
      " microphone",
      "file ",
      "APPLICATION:com.example.App",
      "application",
      "app:com.example.App",
  };
  for (const auto& key : rejected) {
    auto r = TranscriptSource::from_key(key);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error().text(), kKeyError);
  }
}

TEST(RecordingSourceKeys, StorageKeysHashTheUntrimmedBundleId) {
  const auto mic = RecordingSource::microphone();
  EXPECT_EQ(mic.storage_key(), "microphone");
  EXPECT_EQ(mic.transcript_source().key(), "microphone");
  EXPECT_EQ(mic.transcript_source().as_storage_dir_name(), "microphone");

  const auto app = RecordingSource::application("com.example.App");
  const std::string key = app.storage_key();
  EXPECT_EQ(key, "application-" + vd::sha256_hex("com.example.App"));
  EXPECT_EQ(key.size(), 76u);
  EXPECT_EQ(key.find("com.example"), std::string::npos);
  EXPECT_EQ(app.storage_key(), key);  // stable across calls
  EXPECT_EQ(app.transcript_source(), TranscriptSource::application("com.example.App"));
  EXPECT_EQ(app.transcript_source().as_storage_dir_name(), key);

  EXPECT_NE(RecordingSource::application(" com.example.App ").storage_key(), key);
  // A path-like id never reaches the folder name.
  EXPECT_EQ(TranscriptSource::application("../../etc").as_storage_dir_name(),
            "application-" + vd::sha256_hex("../../etc"));
  EXPECT_EQ(TranscriptSource::file().as_storage_dir_name(), "file");
  EXPECT_EQ(TranscriptSource::file().key(), "file");
}

TEST(RecordingSourceKeys, BlankIdBuiltInCodeKeepsItsKeyButDoesNotParse) {
  const auto t = TranscriptSource::application("  ");
  EXPECT_EQ(t.key(), "application:  ");
  EXPECT_FALSE(TranscriptSource::from_key(t.key()).ok());
}

TEST(RecordingSourceKeys, EqualityIsByteExact) {
  EXPECT_EQ(RecordingSource::microphone(), RecordingSource::microphone());
  EXPECT_EQ(RecordingSource::application("a.B"), RecordingSource::application("a.B"));
  EXPECT_NE(RecordingSource::application("a.B"), RecordingSource::application("a.b"));
  EXPECT_NE(RecordingSource::application("a.B"), RecordingSource::application("a.B "));
  std::unordered_set<RecordingSource> set{RecordingSource::microphone(), RecordingSource::application("a.B"),
                                          RecordingSource::application("a.b")};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.count(RecordingSource::application("a.B")), 1u);
}

using vd::test::TextErrorCase;

TEST(RecordingSourceJson, ReadsObjectAndArrayForms) {
  const TextErrorCase cases[] = {
      {R"({"source":"microphone"})", "<ok>"},
      {R"({"source":"microphone","bundle_id":"x","other":[1]})", "<ok>"},
      {R"({"bundle_id":"com.example.App","source":"application"})", "<ok>"},
      {R"(["microphone"])", "<ok>"},
      {R"(["application","com.example.App"])", "<ok>"},
      {R"(["application"])", "invalid length 0, expected struct variant Input::Application with 1 element"},
      {R"(["microphone",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["application","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"("microphone")", "invalid type: string \"microphone\", expected internally tagged enum Input at line 1 column 12"},
      {R"("application:com.example.App")",
       "invalid type: string \"application:com.example.App\", expected internally tagged enum Input at line 1 column 29"},
      {"null", "invalid type: null, expected internally tagged enum Input at line 1 column 4"},
      {"{}", "missing field `source` at line 1 column 2"},
      {R"({"source":"file"})",
       "unknown variant `file`, expected `microphone` or `application` at line 1 column 16"},
      {R"({"source":"Microphone"})",
       "unknown variant `Microphone`, expected `microphone` or `application` at line 1 column 22"},
      {R"({"source":"application"})", "missing field `bundle_id`"},
      {R"({"source":"application","bundle_id":"a","id":1})", "unknown field `id`, expected `bundle_id`"},
      {R"({"source":"application","bundle_id":"a","bundle_id":"b"})", "duplicate field `bundle_id`"},
      {R"({"source":"application","bundle_id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"source":"application","bundle_id":"   "})", kKeyError},
      {R"({"source":"application","bundle_id":""})", kKeyError},
      {R"({"source":"application","bundle_id":"a\tb"})", kKeyError},
      {R"({"source":"application","bundle_id":"a\u0085b"})", kKeyError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<RecordingSource>(c.input), c.message) << c.input;
  }
  auto spaced = json::from_text<RecordingSource>(R"({"source":"application","bundle_id":" a.B "})");
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(*spaced, RecordingSource::application(" a.B "));
  auto extra = json::from_text<RecordingSource>(R"({"source":"microphone","bundle_id":"x"})");
  EXPECT_EQ(*extra, RecordingSource::microphone());
}

TEST(RecordingSourceJson, BundleIdErrorCarriesPositionWhenNested) {
  // Inside a list the failed check is reported with the reader's position.
  auto r = json::from_text<std::vector<RecordingSource>>(R"([{"source":"application","bundle_id":" "}])");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with(std::string(kKeyError) + " at line 1 column ")) << r.error().message;
  EXPECT_EQ(value_error<RecordingSource>(R"({"source":"application","bundle_id":" "})"), kKeyError);
  EXPECT_EQ(value_error<RecordingSource>(R"("microphone")"),
            "invalid type: string \"microphone\", expected internally tagged enum Input");
}

TEST(RecordingSourceJson, WritesTaggedObject) {
  const auto app = RecordingSource::application("com.example.App");
  EXPECT_EQ(json::to_compact(RecordingSource::microphone()), R"({"source":"microphone"})");
  EXPECT_EQ(json::to_compact(app), R"({"source":"application","bundle_id":"com.example.App"})");
  EXPECT_EQ(json::to_pretty(app), "{\n  \"source\": \"application\",\n  \"bundle_id\": \"com.example.App\"\n}");
  EXPECT_EQ(json::to_value(app).to_compact(), R"({"bundle_id":"com.example.App","source":"application"})");
  // Writing performs no check.
  EXPECT_EQ(json::to_compact(RecordingSource::application("")), R"({"source":"application","bundle_id":""})");
  EXPECT_EQ(json::to_debug(RecordingSource::microphone()), "Microphone");
  EXPECT_EQ(json::to_debug(app), R"(Application { bundle_id: "com.example.App" })");
  auto back = json::from_text<RecordingSource>(json::to_compact(app));
  EXPECT_EQ(*back, app);
}

TEST(TranscriptSourceJson, IsAStringKey) {
  const TextErrorCase cases[] = {
      {R"("microphone")", "<ok>"},
      {R"("file")", "<ok>"},
      {R"("application:com.example.App")", "<ok>"},
      {R"("application: ")", "source must be microphone, file, or application:<bundle ID> at line 1 column 15"},
      {R"("Microphone")", "source must be microphone, file, or application:<bundle ID> at line 1 column 12"},
      {R"({"source":"microphone"})", "invalid type: map, expected a string at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<TranscriptSource>(c.input), c.message) << c.input;
  EXPECT_EQ(value_error<TranscriptSource>(R"("application:")"), kKeyError);
  EXPECT_EQ(value_error<TranscriptSource>("null"), "invalid type: null, expected a string");

  EXPECT_EQ(json::to_compact(TranscriptSource::application("a:b")), R"("application:a:b")");
  EXPECT_EQ(json::to_value(TranscriptSource::file()).to_compact(), R"("file")");
  EXPECT_EQ(json::to_debug(TranscriptSource::file()), "File");
  EXPECT_EQ(json::to_debug(TranscriptSource::application("x")), R"(Application { bundle_id: "x" })");
}

}  // namespace
