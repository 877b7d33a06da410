// The fast transcript-line scanner against the full JSON readers: whatever it certifies, the
// readers accept with the same values, and the store's fast segment reading gives exactly the
// segments or the error of the reading through the JSONL form; a search that looks through
// the transcripts while listing gives the results of the plain run-by-run search.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "adapters/conversation_library/segment_scan.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/run_store/run_metadata.hpp"
#include "application/usecase/transcript_query.hpp"
#include "domain/merge_records.hpp"
#include "library_fixture.hpp"
#include "support/fake_list_store.hpp"

namespace {

using vd::adapters::ScannedSegment;
using vd::adapters::scan_segment_line;

const std::vector<std::string> kSeeds = {
    R"({"source":"microphone","speaker_id":"alice","start_ms":1000,"end_ms":2000,"text":"こんにちは、world"})",
    R"( { "text" : "Hi" , "end_ms" : 0 , "start_ms" : 0 , "speaker" : "UNKNOWN_1" , "source" : "file" } )",
    R"({"source":"application:com.example","speaker_id":"","start_ms":18446744073709551615,"end_ms":5,"text":"","speech_turn_joined":true})",
    R"({"source":"microphone","speaker_id":"b","start_ms":1,"end_ms":2,"text":"x","extra":{"a":[1,-2,{"b":null}],"c":"d"},"flag":false})",
    R"({"source":"microphone","speaker_id":"b","start_ms":1,"end_ms":2,"text":"x","speech_turn_joined":false})",
    R"({"source":"microphone","speaker_id":"b","start_ms":1,"end_ms":2,"text":"x","diarization":null})",
};

// Checks one line: when certified, both full readers accept it with the scanned values.
void check_line(const std::string& line) {
  ScannedSegment s;
  if (!scan_segment_line(line, s)) return;
  auto stored = vd::json::from_text<vd::adapters::StoredFinalSegment>(line);
  if (!s.odd_type && s.has_text && s.has_start && s.has_end) {
    ASSERT_TRUE(stored.ok()) << line << "\n" << stored.error().message;
    EXPECT_EQ(stored->text, s.text) << line;
    EXPECT_EQ(stored->speaker_id, s.speaker) << line;
    EXPECT_EQ(stored->start_ms, s.start_ms) << line;
    EXPECT_EQ(stored->end_ms, s.end_ms) << line;
  }
  if (!s.odd_type && !s.has_nested && s.has_source && s.has_speaker && s.has_text && s.has_start && s.has_end) {
    auto source = vd::domain::TranscriptSource::from_key(s.source);
    if (!source.ok()) return;
    auto full = vd::json::from_text<vd::domain::SourcedTranscriptSegment>(line);
    ASSERT_TRUE(full.ok()) << line << "\n" << full.error().message;
    EXPECT_EQ(full->source, *source) << line;
    EXPECT_EQ(full->text, s.text) << line;
    EXPECT_EQ(full->speaker_id, s.speaker) << line;
    EXPECT_EQ(full->start_ms, s.start_ms) << line;
    EXPECT_EQ(full->end_ms, s.end_ms) << line;
    EXPECT_EQ(full->speech_turn_joined, s.speech_turn_joined) << line;
  }
}

TEST(SegmentScan, CertifiesTheCommonLineAndLeavesTheRestToTheFullReader) {
  ScannedSegment s;
  ASSERT_TRUE(scan_segment_line(kSeeds[0], s));
  EXPECT_EQ(s.source, "microphone");
  EXPECT_EQ(s.text, "こんにちは、world");
  EXPECT_EQ(s.end_ms, 2000u);
  for (const char* unsure : {
           R"({"text":"a\"b","start_ms":1,"end_ms":2})",             // escapes
           R"({"text":"a","start_ms":1.0,"end_ms":2})",              // fractions
           R"({"text":"a","start_ms":1,"end_ms":2,"text":"b"})",     // a repeated member
           R"({"x":1,"text":"a","start_ms":1,"end_ms":2,"x":1})",    // a repeated other key
           R"({"speaker":"a","speaker_id":"b","text":"","start_ms":1,"end_ms":2})",
           R"({"text":"a","start_ms":1,"end_ms":2,})",               // trailing comma
           R"({"text":"a","start_ms":01,"end_ms":2})",               // leading zero
           R"({"text":"a","start_ms":18446744073709551616,"end_ms":2})",
           "{\"text\":\"\xed\xa0\x80\",\"start_ms\":1,\"end_ms\":2}",  // a surrogate
           "{\"text\":\"\xc0\xaf\",\"start_ms\":1,\"end_ms\":2}",      // overlong
           "{\"text\":\"tab\there\",\"start_ms\":1,\"end_ms\":2}",     // a raw control character
           R"({"text":"a","start_ms":1,"end_ms":2} x)",
           R"([1,2])",
       }) {
    EXPECT_FALSE(scan_segment_line(unsure, s)) << unsure;
  }
}

TEST(SegmentScan, RandomMutationsNeverCertifyWhatTheReadersRefuse) {
  std::mt19937 rng(20250301);
  const std::vector<std::string> pieces = {"\"", "\\", "{", "}", "[", "]", ",", ":", "0", "7", "-", ".", "e", " ",
                                           "t", "null", "true", "\x01", "\x7f", "\xc3\xa9", "\xe3\x81\x82", "\xed\xa0",
                                           "\xf4\x90\x80\x80", "\xc3", "\"text\":", "\"start_ms\":", "\"speaker\":"};
  for (int i = 0; i < 40000; ++i) {
    std::string line = kSeeds[rng() % kSeeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % (line.size() + 1);
      switch (rng() % 3) {
        case 0: line.insert(at, pieces[rng() % pieces.size()]); break;
        case 1:
          if (at < line.size()) line.erase(at, 1 + rng() % 3);
          break;
        default:
          if (at < line.size()) line[at] = pieces[rng() % pieces.size()][0];
          break;
      }
    }
    check_line(line);
    if (HasFatalFailure()) return;
  }
}

TEST(SegmentScan, StoreSegmentsMatchTheReadingThroughJsonl) {
  vd::test::LibraryDir lib;
  lib.put("speakers/names.json", R"({"speakers":{"alice":{"display_name":"Alice"}}})");
  auto store = vd::adapters::FileSystemTranscriptionListStore::new_with_audio_root(lib.root(), lib.root());
  const std::vector<std::string> files = {
      kSeeds[0] + "\n" + kSeeds[1] + "\r\n\n" + kSeeds[2] + "\n" + kSeeds[3],
      kSeeds[4] + "\n" + R"({"source":"microphone","speaker_id":"a","start_ms":0,"end_ms":1,"text":"q\"uote"})",
      R"({"source":"microphone","speaker_id":"a","start_ms":5,"end_ms":1,"text":"x","diarization":{"bogus":1}})",
      kSeeds[0] + "\n" + R"({"source":"microphone","speaker_id":"a","start_ms":0,"end_ms":1,"text":"x")",
      kSeeds[0] + "\n" + R"({"source":"speaker","speaker_id":"a","start_ms":0,"end_ms":1,"text":"x"})",
      kSeeds[0] + "\n[1]\n",
      "\n  \n",
  };
  for (const auto& text : files) {
    lib.put("runs/r/transcript.jsonl", text);
    auto fast = store.final_query_segments("r");
    auto plain = store.TranscriptionListStore::final_query_segments("r");
    ASSERT_EQ(fast.ok(), plain.ok()) << text << "\n" << (fast.ok() ? plain.error().text() : fast.error().text());
    if (fast.ok()) {
      EXPECT_EQ(*fast, *plain) << text;
    } else {
      EXPECT_EQ(fast.error(), plain.error()) << text;
    }
  }
}

// Random libraries whose texts hold escapes (a letter, a quote, a backslash written as
// escapes in the file), letter case variants and non-ASCII text, lines out of order and now
// and then a line the search cannot read; random queries of every kind.
TEST(SegmentScan, SearchWhileListingMatchesThePlainSearchOnRandomLibraries) {
  namespace tq = vd::usecase::transcript_query;
  std::mt19937 rng(20251214);
  const auto pick = [&](const auto& pool) { return pool[rng() % std::size(pool)]; };
  // Text pieces as written in the file.
  const std::vector<std::string> words = {"hello", "Hello", "HELLO", R"(w\u00f6rld)", R"(w\u00d6rld)", "wörld",
                                          R"(\u0048ello)", R"(say \"hi\")", R"(back\\slash)", "日本語",
                                          R"(tab\there)", "a  b", R"(x\u3000y)", "lo", R"(\\u00f6)", "e"};
  // Queries as the user types them.
  const std::vector<std::string> queries = {"hello", "Hello", "HELLO", "wörld", "WÖRLD", "ö", "\"hi\"", "\\",
                                            "\\u00f6", "日本", "a  b", "lo w", "", " ", "e", "x y", "Hello hello",
                                            "h\there", "lo\u3000e", "x\u3000y"};
  const std::vector<std::string> sources = {"microphone", "file", "application:x"};
  const std::vector<std::string> speakers = {"alice", "bob", "UNKNOWN_1"};
  for (int round = 0; round < 60; ++round) {
    vd::test::LibraryDir lib;
    lib.put("speakers/names.json", R"({"speakers":{"alice":{"display_name":"Alice"}}})");
    const int runs = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < runs; ++r) {
      std::string text;
      const int lines = static_cast<int>(rng() % 12);
      for (int i = 0; i < lines; ++i) {
        const uint64_t start = rng() % 4 == 0 ? rng() % 20 : static_cast<uint64_t>(i) * 10;
        std::string words_text = pick(words);
        for (int w = static_cast<int>(rng() % 3); w > 0; --w) words_text += " " + pick(words);
        std::string line = "{\"source\":\"" + pick(sources) + "\",\"" +
                           (rng() % 8 == 0 ? "speaker" : "speaker_id") + "\":\"" + pick(speakers) +
                           "\",\"start_ms\":" + std::to_string(start) + ",\"end_ms\":" + std::to_string(start + 5) +
                           ",\"text\":\"" + words_text + "\"";
        switch (rng() % 16) {
          case 0: line += ",\"diarization\":null"; break;
          case 1: line += ",\"speech_turn_joined\":true"; break;
          case 2: line = "{\"start_ms\":1,\"end_ms\":2,\"text\":\"" + words_text + "\""; break;  // no source
          default: break;
        }
        text += line + "}\n";
        if (rng() % 10 == 0) text += "  \n";
      }
      if (rng() % 25 == 0) text += "not json\n";
      lib.put("runs/run-" + std::to_string(r) + "/transcript.jsonl", text);
    }
    auto fast = vd::adapters::FileSystemTranscriptionListStore::new_with_audio_root(lib.root(), lib.root());
    // The store reached only through the port's plain forms: the runs listed first, then each
    // run's segments read through its JSONL form.
    vd::test::FakeListStore plain;
    plain.backing = &fast;
    for (int q = 0; q < 40; ++q) {
      std::string query = pick(queries);
      const bool all_terms = rng() % 2 == 0;
      const bool ignore_case = rng() % 2 == 0;
      const bool context = rng() % 3 == 0;
      const uint64_t limit = rng() % 6;
      tq::SearchSpeakerFilter filter;
      switch (rng() % 5) {
        case 0: filter.speaker_id = pick(speakers); break;
        case 1: filter.source = pick(sources); break;
        case 2: filter.run_id = "run-" + std::to_string(rng() % 3); break;
        default: break;
      }
      std::optional<tq::TranscriptDateRange> range;
      if (rng() % 6 == 0) range = tq::TranscriptDateRange{0, 1 + rng() % 100};
      const tq::TranscriptSearchQuery sq{query, all_terms};
      auto got = tq::search_with_speaker(fast, sq, range, limit, ignore_case, context, filter);
      auto want = tq::search_with_speaker(plain, sq, range, limit, ignore_case, context, filter);
      const std::string what = "round " + std::to_string(round) + " query '" + query + "'";
      ASSERT_EQ(got.ok(), want.ok()) << what << (got.ok() ? want.error().text() : got.error().text());
      if (got.ok()) {
        ASSERT_EQ(vd::json::to_compact(*got), vd::json::to_compact(*want)) << what;
      } else {
        ASSERT_EQ(got.error(), want.error()) << what;
      }
    }
  }
}

}  // namespace
