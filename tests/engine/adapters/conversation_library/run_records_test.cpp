// Deriving a run's library summary from its metadata.json.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "adapters/conversation_library/run_records.hpp"
#include "library_fixture.hpp"

namespace {

using vd::adapters::parse_run_metadata;
using vd::adapters::RunMetadataTitle;

RunMetadataTitle derive(const std::string& json) {
  auto parsed = parse_run_metadata(json);
  EXPECT_TRUE(parsed.ok()) << json << ": " << (parsed.ok() ? "" : parsed.error().text);
  return parsed.ok() ? vd::adapters::derive_metadata_title(*parsed) : RunMetadataTitle{};
}

struct Case {
  const char* name;
  const char* json;
  std::optional<uint64_t> start;
  std::optional<uint64_t> duration;
  std::optional<std::string> title;
  std::optional<std::string> display_title;
  std::optional<std::string> summary_error;
};

TEST(RunMetadataTitle, DerivesStartLengthTitlesAndSummaryError) {
  const Case cases[] = {
      {"empty object", "{}", {}, {}, {}, {}, {}},
      {"blank display title falls to title", R"({"display_title":"  ","title":"Plan"})", {}, {}, "Plan", "Plan", {}},
      {"calendar title when no other", R"({"calendar_event":{"key":"k","title":"Standup"}})", {}, {}, {}, "Standup", {}},
      {"origin end before start", R"({"origin":{"start_unix_ms":1000,"end_unix_ms":500},"recording_duration_ms":42})",
       1000, 42, {}, {}, {}},
      {"fractional origin start is absent", R"({"origin":{"start_unix_ms":1000.5},"started_at_unix_ms":7})", 7, {}, {},
       {}, {}},
      {"outcomes with one matched setting",
       R"({"source_outcomes":[{"source":"microphone","started_at_unix_ms":5000},{"source":"file","started_at_unix_ms":3000}],
           "source_settings":[{"source":"microphone","recording_duration_ms":1000}]})",
       3000, 3000, {}, {}, {}},
      {"outcomes without settings", R"({"source_outcomes":[{"source":"microphone","started_at_unix_ms":5000}]})", 5000,
       {}, {}, {}, {}},
      {"stored empty summary error wins",
       R"({"last_summary_error":"","title_generation":{"method":"failed","error_message":"x"}})", {}, {}, {}, {}, ""},
      {"not generated without message", R"({"title_generation":{"method":"not_generated"}})", {}, {}, {}, {},
       "Summary generation failed"},
      {"non-text message", R"({"title_generation":{"method":"failed","error_message":7}})", {}, {}, {}, {},
       "Summary generation failed"},
      {"other methods report nothing", R"({"title_generation":{"method":"generated","error_message":"x"}})", {}, {}, {},
       {}, {}},
  };
  for (const auto& c : cases) {
    const RunMetadataTitle t = derive(c.json);
    EXPECT_EQ(t.started_at_unix_ms, c.start) << c.name;
    EXPECT_EQ(t.duration_ms, c.duration) << c.name;
    EXPECT_EQ(t.title, c.title) << c.name;
    EXPECT_EQ(t.display_title, c.display_title) << c.name;
    EXPECT_EQ(t.summary_error, c.summary_error) << c.name;
  }
}

TEST(RunMetadataTitle, AnyFilterOtherThanAllMarksTheRunFiltered) {
  EXPECT_FALSE(derive("{}").speaker_output_filtered);
  EXPECT_TRUE(derive(R"({"speaker_output_filter":{"mode":"exclude","speakers":["a"]}})").speaker_output_filtered);
  EXPECT_TRUE(derive(R"({"source_settings":[{"source":"microphone","recording_duration_ms":1},
      {"source":"file","recording_duration_ms":1,"speaker_output_filter":{"mode":"include","speakers":["a"]}}]})")
                  .speaker_output_filtered);
}

TEST(RunMetadataTitle, ReadingReportsMissingUnreadableAndMalformedFiles) {
  vd::test::LibraryDir lib;
  auto missing = vd::adapters::read_metadata_title(lib.root() / "metadata.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  std::filesystem::create_directories(lib.root() / "dir.json");
  auto unreadable = vd::adapters::read_metadata_title(lib.root() / "dir.json");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind, vd::ports::TranscriptionListStoreError::Kind::ReadRun);

  for (const char* bad : {"[]", R"({"title":"a","title":"b"})", R"({"other":1,"other":1})", R"({"started_at_unix_ms":-1})",
                          R"({"source_outcomes":[{"source":"microphone"}]})", R"({"speaker_output_filter":null})"}) {
    lib.put("metadata.json", bad);
    auto r = vd::adapters::read_metadata_title(lib.root() / "metadata.json");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind, vd::ports::TranscriptionListStoreError::Kind::ParseRun) << bad;
    EXPECT_EQ(r.error().text().rfind("failed to parse transcription run: ", 0), 0u);
  }
}

}  // namespace
