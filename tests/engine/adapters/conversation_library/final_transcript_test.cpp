// A run's final transcript as timed text lines and as JSONL with display names.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "adapters/conversation_library/transcription_list_store.hpp"
#include "library_fixture.hpp"

namespace {

using vd::adapters::FileSystemTranscriptionListStore;
using Kind = vd::ports::TranscriptionListStoreError::Kind;

constexpr const char* kFinalRun = "run-1";

std::string seg(const char* source, const char* speaker, uint64_t start, uint64_t end, const char* text,
                const char* extra = "") {
  return std::string(R"({"source":")") + source + R"(","speaker_id":")" + speaker + R"(","start_ms":)" +
         std::to_string(start) + R"(,"end_ms":)" + std::to_string(end) + R"(,"text":")" + text + "\"" + extra + "}\n";
}

class FinalTranscript : public ::testing::Test {
 protected:
  void put(const std::string& relative, const std::string& text) { lib_.put(std::string("runs/") + kFinalRun + "/" + relative, text); }
  FileSystemTranscriptionListStore store() const {
    return FileSystemTranscriptionListStore::new_with_audio_root(lib_.root(), lib_.root());
  }
  std::string text(bool absolute = false) {
    auto s = store();
    auto r = s.format_final_text(kFinalRun, absolute);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : "";
  }
  std::string jsonl() {
    auto s = store();
    auto r = s.read_final_jsonl(kFinalRun);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : "";
  }
  vd::test::LibraryDir lib_;
};

TEST_F(FinalTranscript, RelativeLinesSortTruncateAndShowRanges) {
  lib_.put("speakers/names.json", R"({"speakers":{"amy":{"display_name":"Amy"}}})");
  put("metadata.json", R"({"mode":"mixed","source_settings":[{"source":"file","recording_duration_ms":1,"fixed_speaker":"amy"}]})");
  put("transcript.jsonl", seg("microphone", "bob", 3600000, 3605000, "late") + "\r\n" +
                              seg("microphone", "", 65999, 70000, "second a") +
                              seg("microphone", "zed", 65999, 70000, "second b") +
                              seg("microphone", "amy", 1000, 61000, "joined", R"(,"speech_turn_joined":true)") +
                              seg("microphone", "UNKNOWN_1", 0, 4200, "first") +
                              seg("file", "amy", 360000000, 360001000, "fixed"));
  EXPECT_EQ(text(),
            "[00:00] UNKNOWN_1: first\n"
            "[00:01\u201301:01] Amy: joined\n"
            "[01:05] : second a\n"
            "[01:05] zed: second b\n"
            "[01:00:00] bob: late\n"
            "[100:00:00\u2013100:00:01] Amy: fixed\n");
}

TEST_F(FinalTranscript, AbsoluteLinesUseTheOffsetOfEachInstant) {
  const char* saved = ::getenv("TZ");
  const std::string old = saved ? saved : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  put("transcript.jsonl", seg("microphone", "a", 1736899200000, 1736899201000, "winter") +
                              seg("microphone", "a", 1752156000000, 1752156001000, "summer"));
  EXPECT_EQ(text(true), "[2025-01-14 19:00:00] a: winter\n[2025-07-10 10:00:00] a: summer\n");

  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  EXPECT_EQ(*FileSystemTranscriptionListStore::absolute_segment_time(0), "1970-01-01 09:00:00");
  auto beyond = FileSystemTranscriptionListStore::absolute_segment_time(253402300800000);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().text(), "failed to parse transcription run: timestamp was not in range");

  if (saved) ::setenv("TZ", old.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(FinalTranscript, JsonlAddsDisplayNamesAndKeepsTheFileShape) {
  lib_.put("speakers/names.json", R"({"speakers":{"amy":{"display_name":"Amy"}}})");
  std::string second = seg("microphone", "bob", 1, 2, "yo");
  second.pop_back();
  put("transcript.jsonl", R"({"text":"hi","speaker":"amy","start_ms":5,"end_ms":6,"source":"microphone","extra":[1]})"
                          "\r\n\n" + second);
  EXPECT_EQ(jsonl(),
            R"({"end_ms":6,"extra":[1],"source":"microphone","speaker_display_name":"Amy","speaker_id":"amy","start_ms":5,"text":"hi"})"
            "\n\n"
            R"({"end_ms":2,"source":"microphone","speaker_display_name":"bob","speaker_id":"bob","start_ms":1,"text":"yo"})");
}

TEST_F(FinalTranscript, EmptyMissingAndBrokenTranscripts) {
  auto s = store();
  put("metadata.json", "{}");
  auto missing = s.format_final_text(kFinalRun, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Kind::ReadRun);
  EXPECT_EQ(s.read_final_jsonl(kFinalRun).error().kind, Kind::ReadRun);

  put("transcript.jsonl", "\n \n");
  EXPECT_EQ(s.format_final_text(kFinalRun, false).error().text(), "final transcript was not found: run-1");
  EXPECT_EQ(s.read_final_jsonl(kFinalRun).error().kind, Kind::FinalTranscriptNotFound);

  // A speaker filter may have removed every utterance: an empty result, or the file unchanged.
  put("metadata.json", R"({"speaker_output_filter":{"mode":"include","speakers":["x"]}})");
  EXPECT_EQ(*s.format_final_text(kFinalRun, false), "");
  EXPECT_EQ(*s.read_final_jsonl(kFinalRun), "\n \n");

  put("transcript.jsonl", seg("microphone", "a", 0, 1, "ok") + R"({"source":"microphone","start_ms":0})" + "\n");
  EXPECT_EQ(s.format_final_text(kFinalRun, false).error().kind, Kind::ParseRun);
  EXPECT_EQ(s.read_final_jsonl(kFinalRun).error().kind, Kind::ParseRun);
  put("transcript.jsonl", R"({"source":"microphone","speaker":"a","speaker_id":"a","start_ms":0,"end_ms":1,"text":""})");
  EXPECT_EQ(s.read_final_jsonl(kFinalRun).error().kind, Kind::ParseRun);
  // A key the library does not use, given twice, fails the listing's reading of the line.
  put("transcript.jsonl", R"({"source":"microphone","speaker_id":"a","note":1,"start_ms":0,"end_ms":1,"text":"","note":2})");
  auto listed = s.list_entries();
  ASSERT_FALSE(listed.ok());
  EXPECT_NE(listed.error().text().find("duplicate field `note` at line 1 column 89"), std::string::npos)
      << listed.error().text();
}

}  // namespace
