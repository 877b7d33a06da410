#include "application/usecase/transcript_query.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

namespace {
using namespace vd;
using namespace vd::usecase::transcript_query;
using ports::QuerySegment;
using ports::TranscriptionListEntry;
using ports::TranscriptionListStoreError;

// Runs held in memory; unknown run ids are RunNotFound.
class QueryListStore : public ports::TranscriptionListStore {
 public:
  struct Run {
    TranscriptionListEntry entry;
    std::optional<std::string> jsonl;  // absent: no final transcript
    std::vector<ports::TranscriptionSourceSettings> settings;
  };
  std::map<std::string, Run> runs;
  std::vector<std::string> reads;  // run ids whose transcript was read
  std::optional<TranscriptionListStoreError> list_failure;

  void add(TranscriptionListEntry entry, std::optional<std::string> jsonl) {
    std::string id = entry.run_id;
    runs[id] = Run{std::move(entry), std::move(jsonl), {}};
  }

  R<std::vector<TranscriptionListEntry>> list_entries() override {
    if (list_failure) return fail(*list_failure);
    std::vector<TranscriptionListEntry> out;
    for (const auto& [id, run] : runs) out.push_back(run.entry);
    return out;
  }
  R<ports::TranscriptionRunMetadata> run_metadata(const std::string& id) override {
    VD_TRY(find(id));
    return ports::TranscriptionRunMetadata{runs[id].entry, std::nullopt, {}};
  }
  R<std::filesystem::path> run_path(const std::string& id) override {
    VD_TRY(find(id));
    return std::filesystem::path("/runs") / id;
  }
  R<std::vector<std::string>> sources(const std::string& id) override {
    VD_TRY(find(id));
    return std::vector<std::string>{};
  }
  R<std::vector<std::string>> relabel_sources(const std::string& id) override { return sources(id); }
  R<bool> has_final_transcript(const std::string& id) override {
    VD_TRY(find(id));
    return runs[id].jsonl.has_value();
  }
  R<std::optional<std::filesystem::path>> final_transcript_path(const std::string& id) override {
    VD_TRY(find(id));
    return std::optional<std::filesystem::path>();
  }
  R<std::string> read_final_jsonl(const std::string& id) override {
    VD_TRY(find(id));
    reads.push_back(id);
    if (!runs[id].jsonl) return fail(TranscriptionListStoreError::final_transcript_not_found(id));
    return *runs[id].jsonl;
  }
  R<std::string> format_final_text(const std::string& id, bool) override { return read_final_jsonl(id); }
  R<std::vector<ports::TranscriptionSourceSettings>> source_settings(const std::string& id) override {
    VD_TRY(find(id));
    return runs[id].settings;
  }
  R<std::map<std::string, std::string>> speaker_display_names(const std::vector<std::string>&) override {
    return std::map<std::string, std::string>{};
  }
  R<std::vector<ports::TranscriptionAudioFile>> audio_files(const std::string& id) override {
    VD_TRY(find(id));
    return std::vector<ports::TranscriptionAudioFile>{};
  }
  R<bool> has_echo_cancellation(const std::string& id) override {
    VD_TRY(find(id));
    return false;
  }
  R<ports::RunExecutionMetadata> execution_metadata(const std::string& id) override {
    VD_TRY(find(id));
    return ports::RunExecutionMetadata{};
  }

 private:
  R<void> find(const std::string& id) {
    if (!runs.contains(id)) return fail(TranscriptionListStoreError::run_not_found(id));
    return {};
  }
};

TranscriptionListEntry entry(std::string id, std::optional<uint64_t> start, std::optional<uint64_t> duration = {}) {
  TranscriptionListEntry e;
  e.run_id = id;
  e.title = "Title " + id;
  e.started_at_unix_ms = start;
  e.duration_ms = duration;
  return e;
}

QuerySegment qseg(std::string speaker, uint64_t start, uint64_t end, std::string text,
                  domain::TranscriptSource source = domain::TranscriptSource::microphone()) {
  QuerySegment q;
  q.segment.source = std::move(source);
  q.segment.speaker_id = speaker;
  q.segment.start_ms = start;
  q.segment.end_ms = end;
  q.segment.text = std::move(text);
  q.speaker_display_name = speaker == "alice" ? "Alice" : speaker;
  return q;
}

std::string jsonl(const std::vector<QuerySegment>& segs) {
  std::string out;
  for (const auto& s : segs) out += json::to_compact(s) + "\n";
  return out;
}

std::vector<std::string> ids(const std::vector<TranscriptionListEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.run_id);
  return out;
}

// ---- list ------------------------------------------------------------------------------

TEST(TranscriptList, SortsNewestFirstUndatedLastAndTiesByRunIdDescending) {
  QueryListStore store;
  store.add(entry("a", 100), "");
  store.add(entry("b", 300), "");
  store.add(entry("c", 100), "");
  store.add(entry("d", std::nullopt), "");
  store.add(entry("e", std::nullopt), "");
  auto all = list(store, std::nullopt, std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"b", "c", "a", "e", "d"}));
  EXPECT_EQ(ids(*list(store, std::nullopt, 2)), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(list(store, std::nullopt, 0)->empty());
}

TEST(TranscriptList, RangeKeepsOverlappingDatedRunsOnly) {
  QueryListStore store;
  store.add(entry("before", 0, 100), "");      // ends exactly at the range start
  store.add(entry("overlap", 50, 100), "");    // 50..150
  store.add(entry("instant", 199), "");        // no duration counts as 1 ms
  store.add(entry("at_end", 200, 10), "");     // starts at the range end
  store.add(entry("zero", 150, 0), "");        // zero duration counts as 1 ms
  store.add(entry("undated", std::nullopt), "");
  store.add(entry("huge", 99, UINT64_MAX), "");  // saturates instead of wrapping
  auto got = list(store, TranscriptDateRange{100, 200}, std::nullopt);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"instant", "zero", "huge", "overlap"}));
}

TEST(TranscriptList, StoreErrorPassesThrough) {
  QueryListStore store;
  store.list_failure = TranscriptionListStoreError::read_runs("disk gone");
  auto got = list(store, std::nullopt, std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "failed to read transcription runs: disk gone");
}

// ---- query segments ----------------------------------------------------------------------

TEST(QuerySegmentJson, WritesSegmentKeysThenDisplayNameAndReadsBack) {
  QuerySegment q = qseg("alice", 10, 20, "hi", domain::TranscriptSource::application("com.example.app"));
  q.segment.speech_turn_joined = true;
  const std::string text = json::to_compact(q);
  EXPECT_EQ(text,
            R"({"speech_turn_joined":true,"source":"application:com.example.app","speaker_id":"alice",)"
            R"("start_ms":10,"end_ms":20,"text":"hi","speaker_display_name":"Alice"})");
  auto back = json::from_text<QuerySegment>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, q);
  auto from_value = json::from_value<QuerySegment>(*json::parse(text));
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(*from_value, q);
}

TEST(QuerySegmentJson, ReaderErrors) {
  auto missing = json::from_text<QuerySegment>(
      R"({"source":"microphone","speaker_id":"a","start_ms":1,"end_ms":2,"text":"x"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing field `speaker_display_name`"), std::string::npos)
      << missing.error().message;
  auto not_object = json::from_text<QuerySegment>("[1]");
  ASSERT_FALSE(not_object.ok());
  EXPECT_NE(not_object.error().message.find("struct QuerySegment"), std::string::npos) << not_object.error().message;
}

TEST(TranscriptSegments, SortsByStartThenEndAndSkipsBlankLines) {
  QueryListStore store;
  std::string text = jsonl({qseg("a", 30, 40, "third"), qseg("a", 10, 25, "second")});
  text += "  \t\n\n" + jsonl({qseg("a", 10, 20, "first")});
  store.add(entry("r", 1), text);
  auto got = segments(store, "r");
  ASSERT_TRUE(got.ok());
  std::vector<std::string> texts;
  for (const auto& s : *got) texts.push_back(s.segment.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(TranscriptSegments, MalformedLineFailsTheWholeRead) {
  QueryListStore store;
  store.add(entry("r", 1), jsonl({qseg("a", 1, 2, "ok")}) + "{\"source\":\"microphone\"\n");
  auto got = segments(store, "r");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, TranscriptionListStoreError::Kind::ParseRun);
  EXPECT_TRUE(got.error().text().starts_with("failed to parse transcription run: ")) << got.error().text();
  EXPECT_FALSE(segments(store, "missing").ok());
}

// ---- window and display time -------------------------------------------------------------

class LocalZone : public ::testing::Test {
 protected:
  void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_ = getenv("TZ") ? std::optional<std::string>(getenv("TZ")) : std::nullopt;
};

TEST(DisplayTime, RelativeTimes) {
  struct Case {
    uint64_t time, base;
    std::string text;
  };
  for (const Case& c : {Case{5000, 5000, "00:00:00"}, Case{1000, 5000, "00:00:00"},
                        Case{5000 + 3723999, 5000, "01:02:03"}, Case{360000000, 0, "100:00:00"}}) {
    auto got = display_time(c.time, c.base, false);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.text) << c.time;
  }
}

TEST_F(LocalZone, AbsoluteTimesFollowTheLocalOffset) {
  use_zone("UTC0");
  EXPECT_EQ(*display_time(1700000000999, 0, true), "2023-11-14 22:13:20");
  EXPECT_EQ(*display_time(253402300799999, 0, true), "9999-12-31 23:59:59");
  use_zone("JST-9");
  EXPECT_EQ(*display_time(1700000000000, 0, true), "2023-11-15 07:13:20");
  use_zone("EST5");
  EXPECT_EQ(*display_time(0, 0, true), "1969-12-31 19:00:00");

  auto out_of_range = display_time(253402300800000, 0, true);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error().text(), "failed to parse transcription run: timestamp was not in range");
}

TEST_F(LocalZone, WindowSelectsOverlappingSegmentsFromTheFirstSegmentStart) {
  use_zone("UTC0");
  QueryListStore store;
  const uint64_t t0 = 1700000000000;
  QuerySegment joined = qseg("bob", t0 + 9000, t0 + 12000, "joined");
  joined.segment.speech_turn_joined = true;
  store.add(entry("r", t0 - 60000),  // the recording start is not the window origin
            jsonl({qseg("alice", t0 + 5000, t0 + 8000, "fixed", domain::TranscriptSource::application("app")),
                   joined, qseg("alice", t0, t0 + 4000, "first")}));
  ports::TranscriptionSourceSettings fixed;
  fixed.source = "application:app";
  fixed.fixed_speaker = "alice";
  store.runs["r"].settings.push_back(fixed);

  auto w = window(store, "r", 3000, 7000, false);  // [t0+3000, t0+10000)
  ASSERT_TRUE(w.ok()) << w.error().text();
  EXPECT_EQ(w->text,
            "[00:00:00] Alice: first\n"
            "[00:00:05\u201300:00:08] Alice: fixed\n"
            "[00:00:09\u201300:00:12] bob: joined\n");
  EXPECT_EQ(std::count(w->jsonl.begin(), w->jsonl.end(), '\n'), 3);
  EXPECT_TRUE(w->jsonl.starts_with(json::to_compact(qseg("alice", t0, t0 + 4000, "first")) + "\n"));

  auto abs = window(store, "r", 0, std::nullopt, true);
  ASSERT_TRUE(abs.ok());
  EXPECT_TRUE(abs->text.starts_with("[2023-11-14 22:13:20] Alice: first\n")) << abs->text;

  // A zero-length window keeps only segments spanning its start.
  auto zero = window(store, "r", 2000, 0, false);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->text, "[00:00:00] Alice: first\n");
  EXPECT_EQ(window(store, "r", 4000, 0, false)->text, "");
}

TEST(TranscriptWindow, OverflowAndEmptyTranscript) {
  QueryListStore store;
  store.add(entry("r", 1), jsonl({qseg("a", 1000, 2000, "x")}));
  store.add(entry("empty", 1), "");
  auto offset = window(store, "r", UINT64_MAX - 999, std::nullopt, false);
  ASSERT_FALSE(offset.ok());
  EXPECT_EQ(offset.error().text(), "failed to parse transcription run: offset is too large");
  auto duration = window(store, "r", 0, UINT64_MAX - 999, false);
  ASSERT_FALSE(duration.ok());
  EXPECT_EQ(duration.error().text(), "failed to parse transcription run: duration is too large");
  auto empty = window(store, "empty", UINT64_MAX, std::nullopt, false);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->text, "");
}

// ---- search ------------------------------------------------------------------------------

struct SearchFixture : ::testing::Test {
  QueryListStore store;
  QueryResult<TranscriptSearchResult> run(std::string q, uint64_t limit = 100, bool ignore_case = false,
                                     bool context = false, SearchSpeakerFilter filter = {}, bool all_terms = false,
                                     std::optional<TranscriptDateRange> range = {}) {
    return search_with_speaker(store, TranscriptSearchQuery{std::move(q), all_terms}, range, limit, ignore_case,
                               context, filter);
  }
  static std::vector<std::string> excerpts(const TranscriptSearchResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.matches) out.push_back(m.run_id + "|" + m.excerpt);
    return out;
  }
};

TEST_F(SearchFixture, LiteralSpacesCaseAndAllTerms) {
  store.add(entry("r", 1), jsonl({qseg("a", 1, 2, "say Hello World now"), qseg("a", 3, 4, "hello  world"),
                                  qseg("a", 5, 6, "world then HELLO"), qseg("a", 7, 8, " hello")}));
  EXPECT_EQ(excerpts(*run("hello world", 100, true)), (std::vector<std::string>{"r|say Hello World now"}));
  EXPECT_TRUE(run("hello world")->matches.empty());  // case matters without ignore-case
  EXPECT_EQ(excerpts(*run("hello world", 100, true, false, {}, true)),
            (std::vector<std::string>{"r|say Hello World now", "r|hello  world", "r|world then HELLO"}));
  // Leading and trailing spaces are part of the needle.
  EXPECT_EQ(excerpts(*run(" hello", 100, true)),
            (std::vector<std::string>{"r|say Hello World now", "r|world then HELLO", "r| hello"}));
  EXPECT_EQ(excerpts(*run("hello ", 100, true)), (std::vector<std::string>{"r|say Hello World now", "r|hello  world"}));
  // Full-width spaces separate terms too.
  EXPECT_EQ(run("then\u3000HELLO", 100, false, false, {}, true)->matches.size(), 1u);
  // Only ASCII letters fold.
  store.add(entry("u", 0), jsonl({qseg("a", 1, 2, "ÄBC")}));
  EXPECT_TRUE(run("äbc", 100, true)->matches.empty());
  EXPECT_EQ(run("Äbc", 100, true)->matches.size(), 1u);
}

TEST_F(SearchFixture, MatchFieldsExcerptWindowAndOffsetOrigin) {
  std::string before;
  for (int i = 0; i < 50; ++i) before += "あ";
  std::string after;
  for (int i = 0; i < 90; ++i) after += "い";
  TranscriptionListEntry e = entry("r", 500);
  store.add(e, jsonl({qseg("alice", 2000, 3000, before + "KEY" + after, domain::TranscriptSource::application("x")),
                      qseg("bob", 1000, 1500, "short KEY here")}));
  auto r = run("KEY");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->matches.size(), 2u);
  const auto& m0 = r->matches[0];
  EXPECT_EQ(m0.excerpt, "short KEY here");
  EXPECT_EQ(m0.offset_ms, 0u);
  const auto& m1 = r->matches[1];
  std::string want;
  for (int i = 0; i < 41; ++i) want += "あ";
  want += "KEY";
  for (int i = 0; i < 80; ++i) want += "い";
  EXPECT_EQ(m1.excerpt, want);
  EXPECT_EQ(m1.offset_ms, 1000u);  // from the first segment's start, not the run start
  EXPECT_EQ(m1.start_unix_ms, 2000u);
  EXPECT_EQ(m1.end_unix_ms, 3000u);
  EXPECT_EQ(m1.title, "Title r");
  EXPECT_EQ(m1.speaker_display_name, "Alice");
  EXPECT_EQ(m1.source, domain::TranscriptSource::application("x"));
}

TEST_F(SearchFixture, AnchorIsTheEarliestTermOccurrence) {
  std::string text = "zz";
  for (int i = 0; i < 100; ++i) text += "-";
  text += "aa";
  store.add(entry("r", 1), jsonl({qseg("a", 1, 2, text)}));
  auto r = run("aa zz", 100, false, false, {}, true);
  ASSERT_EQ(r->matches.size(), 1u);
  EXPECT_EQ(r->matches[0].excerpt, text.substr(0, 82));  // anchored at "zz"
}

TEST_F(SearchFixture, LimitAndHasMore) {
  store.add(entry("new", 200), jsonl({qseg("a", 1, 2, "x1"), qseg("a", 3, 4, "x2")}));
  store.add(entry("old", 100), jsonl({qseg("a", 1, 2, "x3")}));
  store.add(entry("older", 50), jsonl({qseg("a", 1, 2, "x4")}));
  auto exact = run("x", 4);
  EXPECT_EQ(exact->matches.size(), 4u);
  EXPECT_FALSE(exact->has_more);
  auto more = run("x", 3);
  EXPECT_EQ(excerpts(*more), (std::vector<std::string>{"new|x1", "new|x2", "old|x3"}));
  EXPECT_TRUE(more->has_more);

  store.reads.clear();
  auto zero = run("x", 0);
  EXPECT_TRUE(zero->matches.empty());
  EXPECT_TRUE(zero->has_more);
  EXPECT_EQ(store.reads, (std::vector<std::string>{"new"}));  // stops after one match beyond the limit

  store.reads.clear();
  EXPECT_TRUE(run("x", 0, false, true)->has_more);
  EXPECT_EQ(store.reads.size(), 3u);  // with context every run is read
  EXPECT_FALSE(run("nothing", 0)->has_more);
}

// Without context the runs are read newest first and the reading stops once a match beyond the
// limit shows: at most twice the runs needed are read, always the newest ones, and the matches
// are those of a search that reads every run (with context every run is read).
TEST_F(SearchFixture, ReadsNoMoreThanTwiceTheRunsItNeedsAndFindsWhatAFullReadFinds) {
  constexpr int kRuns = 200;
  std::vector<std::string> newest_first;
  std::vector<int> matches_per_run;  // newest first
  for (int i = kRuns - 1; i >= 0; --i) {
    // One, two or no matches per run, none in every seventh.
    std::vector<QuerySegment> segs{qseg("a", 1, 2, i % 3 == 0 ? "budget a" : "other"), qseg("a", 3, 4, "x")};
    if (i % 7 != 0) segs.push_back(qseg("a", 5, 6, "the budget " + std::to_string(i)));
    matches_per_run.push_back((i % 3 == 0 ? 1 : 0) + (i % 7 != 0 ? 1 : 0));
    char id[16];
    std::snprintf(id, sizeof id, "run-%03d", i);
    newest_first.push_back(id);
    store.add(entry(id, 1000 + static_cast<uint64_t>(i)), jsonl(segs));
  }
  for (const uint64_t limit : {0, 1, 2, 5, 20, 57, 199, 1000}) {
    SCOPED_TRACE(limit);
    // The runs needed: up to the one holding match number limit + 1 (all when there is none).
    size_t needed = 0;
    for (uint64_t seen = 0; needed < newest_first.size() && seen <= limit; ++needed) seen += matches_per_run[needed];
    store.reads.clear();
    auto found = run("budget", limit);
    ASSERT_TRUE(found.ok());
    EXPECT_LE(store.reads.size(), std::min(newest_first.size(), 2 * needed));
    EXPECT_GE(store.reads.size(), needed);
    EXPECT_EQ(store.reads, std::vector<std::string>(newest_first.begin(), newest_first.begin() + store.reads.size()));
    store.reads.clear();
    auto full = run("budget", limit, false, true);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(store.reads.size(), newest_first.size());
    EXPECT_EQ(excerpts(*found), excerpts(*full));
    EXPECT_EQ(found->has_more, full->has_more);
  }
}

TEST_F(SearchFixture, SkipsRunsWithoutTranscriptAndFailsOnBrokenRuns) {
  store.add(entry("none", 300), std::nullopt);
  store.add(entry("ok", 200), jsonl({qseg("a", 1, 2, "word")}));
  EXPECT_EQ(run("word")->matches.size(), 1u);
  store.add(entry("broken", 100), "not json\n");
  auto broken = run("word");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, TranscriptionListStoreError::Kind::ParseRun);
}

TEST_F(SearchFixture, EmptyQueryWithSpeakerFilterListsThatSpeaker) {
  std::string long_text(100, 'a');
  store.add(entry("r", 1), jsonl({qseg("alice", 1, 2, long_text), qseg("bob", 3, 4, "b"), qseg("alice", 5, 6, "c")}));
  auto r = run("  ", 100, false, false, SearchSpeakerFilter{"alice", std::nullopt, std::nullopt});
  EXPECT_EQ(excerpts(*r), (std::vector<std::string>{"r|" + std::string(80, 'a'), "r|c"}));
  // Without filter and context a blank query returns nothing without reading runs.
  store.reads.clear();
  auto blank = run(" ");
  EXPECT_TRUE(blank->matches.empty());
  EXPECT_TRUE(store.reads.empty());
}

TEST_F(SearchFixture, FilterOnSourceAndRun) {
  store.add(entry("r1", 2), jsonl({qseg("a", 1, 2, "w"), qseg("a", 3, 4, "w", domain::TranscriptSource::file())}));
  store.add(entry("r2", 1), jsonl({qseg("a", 1, 2, "w")}));
  EXPECT_EQ(run("w", 100, false, false, {std::nullopt, "file", std::nullopt})->matches.size(), 1u);
  EXPECT_EQ(excerpts(*run("w", 100, false, false, {std::nullopt, std::nullopt, "r2"})),
            (std::vector<std::string>{"r2|w"}));
  EXPECT_TRUE(run("w", 100, false, false, {"b", std::nullopt, std::nullopt})->matches.empty());
}

TEST_F(SearchFixture, SegmentRangeFilter) {
  store.add(entry("r", 1000, 10000), jsonl({qseg("a", 1000, 2000, "w"), qseg("a", 3000, 4000, "w")}));
  auto r = run("w", 100, false, false, {}, false, TranscriptDateRange{2000, 3500});
  ASSERT_EQ(r->matches.size(), 1u);
  EXPECT_EQ(r->matches[0].start_unix_ms, 3000u);
  EXPECT_EQ(r->matches[0].offset_ms, 2000u);
}

TEST_F(SearchFixture, ContextWithBlankQueryGathersSpeakersOnly) {
  store.add(entry("r1", 2), jsonl({qseg("alice", 1, 2, "x"), qseg("UNKNOWN_1", 3, 4, "y"),
                                   qseg("UNKNOWN_1", 5, 6, "y", domain::TranscriptSource::application("z"))}));
  store.add(entry("r2", 1), jsonl({qseg("alice", 1, 2, "x"), qseg("UNKNOWN_1", 3, 4, "y"), qseg("UNKNOWN", 5, 6, "")}));
  auto r = run("", 100, false, true);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->matches.empty());
  EXPECT_TRUE(r->conversations->empty());
  EXPECT_FALSE(r->has_more);
  EXPECT_EQ(json::to_compact(*r->speakers),
            R"([{"speaker_id":"alice","display_name":"Alice","source":null,"run_id":null,"title":null},)"
            R"({"speaker_id":"UNKNOWN_1","display_name":"UNKNOWN_1","source":"microphone","run_id":"r1","title":"Title r1"},)"
            R"({"speaker_id":"UNKNOWN_1","display_name":"UNKNOWN_1","source":"application:z","run_id":"r1","title":"Title r1"},)"
            R"({"speaker_id":"UNKNOWN_1","display_name":"UNKNOWN_1","source":"microphone","run_id":"r2","title":"Title r2"},)"
            R"({"speaker_id":"UNKNOWN","display_name":"UNKNOWN","source":"microphone","run_id":"r2","title":"Title r2"}])");
}

TEST_F(SearchFixture, ContextConversationsHoldMatchesAndNeighbours) {
  std::vector<QuerySegment> segs;
  for (uint64_t i = 0; i < 8; ++i) segs.push_back(qseg(i == 5 ? "bob" : "alice", 100 * i, 100 * i + 50, "s" + std::to_string(i)));
  segs[0].segment.text = "hit";
  segs[3].segment.text = "hit";
  segs[4].segment.text = "hit";
  segs[7].segment.text = "hit";
  segs[5].segment.text = "hit";
  store.add(entry("r", 0), jsonl(segs));
  // bob's hit is filtered out of the matches but still lists bob among the speakers.
  auto r = run("hit", 3, false, true, SearchSpeakerFilter{"alice", std::nullopt, std::nullopt});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->has_more);  // the fourth of alice's hits
  ASSERT_EQ(r->conversations->size(), 1u);
  const auto& c = (*r->conversations)[0];
  EXPECT_EQ(c.matched_indices, (std::vector<uint64_t>{0, 3, 4}));
  std::vector<uint64_t> indices;
  for (const auto& s : c.segments) indices.push_back(s.index);
  EXPECT_EQ(indices, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(r->speakers->size(), 2u);

  const json::Value v = json::to_value(*r);
  const std::string printed = v.to_compact();
  EXPECT_TRUE(printed.starts_with(R"({"conversations":[{"matched_indices":[0,3,4],"run_id":"r","segments":[{"end_ms":50,"index":0,)"
                                  R"("source":"microphone","speaker_display_name":"Alice","speaker_id":"alice","start_ms":0,"text":"hit"},)"))
      << printed;
  EXPECT_NE(printed.find(R"("started_at_unix_ms":0,"title":"Title r"}],"has_more":true,"matches":[)"), std::string::npos)
      << printed;
}

// Large transcripts are parsed in pieces; results and errors must match a plain read.
TEST_F(SearchFixture, LargeTranscriptSearchMatchesSequentialRead) {
  std::vector<QuerySegment> segs;
  for (uint64_t i = 0; i < 3000; ++i) {
    const uint64_t t = (i * 7919) % 3000;  // out of order
    segs.push_back(qseg("alice", 1000 * t, 1000 * t + 500, "発言 " + std::to_string(t) + (t % 500 == 3 ? " needle" : "")));
  }
  std::string text = jsonl(segs);
  ASSERT_GT(text.size(), 200000u);
  store.add(entry("big", 1), text);
  auto r = run("needle", 100, false, true);
  ASSERT_TRUE(r.ok());
  std::vector<uint64_t> offsets;
  for (const auto& m : r->matches) offsets.push_back(m.offset_ms);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{3000, 503000, 1003000, 1503000, 2003000, 2503000}));
  EXPECT_EQ((*r->conversations)[0].matched_indices, (std::vector<uint64_t>{3, 503, 1003, 1503, 2003, 2503}));

  // Two bad lines: the earlier one is reported, as a sequential read reports it.
  const size_t late = text.find('\n', text.size() * 9 / 10);
  const size_t early = text.find('\n', text.size() / 3);
  text.insert(late + 1, "[]\n");
  text.insert(early + 1, "{\"source\":\"nowhere\"}\n");
  store.runs["big"].jsonl = text;
  auto broken = run("needle", 100);
  ASSERT_FALSE(broken.ok());
  auto sequential = parse_query_segments(text);
  ASSERT_FALSE(sequential.ok());
  EXPECT_EQ(broken.error(), sequential.error());
  EXPECT_NE(broken.error().cause.find("missing field `speaker_display_name`"), std::string::npos)
      << broken.error().cause;
}

TEST_F(SearchFixture, ResultJsonWithoutContextOmitsConversationsAndSpeakers) {
  store.add(entry("r", 7), jsonl({qseg("alice", 10, 20, "hello")}));
  auto r = run("ell");
  EXPECT_EQ(json::to_compact(*r),
            R"({"matches":[{"run_id":"r","title":"Title r","offset_ms":0,"start_unix_ms":10,"end_unix_ms":20,)"
            R"("speaker_id":"alice","speaker_display_name":"Alice","source":"microphone","excerpt":"hello"}],)"
            R"("has_more":false})");
}

TEST(RunExecutionMetadataJson, ReadsFromTheWholeMetadataObject) {
  auto m = json::from_text<ports::RunExecutionMetadata>(
      R"({"title":"x","corrections":[{"a":1}],"start_conditions":{"k":true},"summary_export_pending":true})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_FALSE(m->processing.has_value());
  EXPECT_EQ(m->corrections.size(), 1u);
  EXPECT_TRUE(m->start_conditions.has_value());
  EXPECT_TRUE(m->summary_export_pending);
  auto bare = json::from_text<ports::RunExecutionMetadata>("{}");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->summary_export_pending);
  auto wrong = json::from_text<ports::RunExecutionMetadata>("5");
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().message.find("struct RunExecutionMetadata"), std::string::npos) << wrong.error().message;
}

}  // namespace
