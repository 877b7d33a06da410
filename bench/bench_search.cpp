// `transcript search` over a library of 1,000 runs of 2,000 segments (mixed Japanese and
// ASCII), side by side in one run with `grep -F -r` and, when installed, `rg -F` over the same
// run folders. Ours is the search use case over the library store on disk, as the command runs
// it: the runs listed (every metadata.json and transcript.jsonl read), then matched; the tools
// read the same files (from the page cache) and match.
//
// A rare marker occurs in a handful of segments, so no side can stop early; the figures are
// only reported when every side finds the same number of matching segments.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "adapters/conversation_library/transcription_list_store.hpp"
#include "application/usecase/transcript_query.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"

namespace {

using namespace vd;
using vd::usecase::transcript_query::SearchSpeakerFilter;
using vd::usecase::transcript_query::TranscriptSearchQuery;

constexpr int kRuns = 1000;
constexpr int kSegmentsPerRun = 2000;
constexpr const char* kMarker = "ZQX-Marker";
constexpr const char* kMarkerFolded = "zqx-marker";
constexpr const char* kRipgrep = "/usr/bin/rg";

const char* const kSentences[] = {
    "今日は来期の予算について確認したいと思います。",
    "まず営業部から売上の見通しを説明してもらえますか。",
    "The Q3 forecast looks about twelve percent higher than last year.",
    "API v2 のリリースは Friday に予定しています。",
    "ただ、新製品の発売が一か月ほど遅れる可能性があります。",
    "Can we move the design review to next Tuesday afternoon?",
    "正直に言うと、テストの工程がかなり厳しい状況です。",
    "では、来週までに詳しいスケジュールを Slack で共有してください。",
    "I will send the updated slides to everyone after this call.",
    "開発チームの人員は今のままで足りますか。",
};
constexpr size_t kSentenceCount = sizeof(kSentences) / sizeof(kSentences[0]);

struct Library {
  std::filesystem::path root;  // holds runs/ and speakers/
  uint64_t bytes = 0;          // of the transcripts
  size_t marked = 0;           // segments carrying the marker

  Library() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vd-bench-search-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    std::filesystem::create_directories(root / "speakers");
    std::ofstream(root / "speakers" / "names.json")
        << R"({"speakers":{"alice":{"display_name":"Alice Tanaka"},"bob":{"display_name":"Bob"}}})";
    const char* const speakers[] = {"alice", "bob", "UNKNOWN_1", "UNKNOWN_2"};
    const uint64_t base = 1735700000000;
    for (int r = 0; r < kRuns; ++r) {
      char id[64];
      std::snprintf(id, sizeof id, "2025%04dT100000_000+0900-%d-1", r, r);
      const uint64_t start = base + static_cast<uint64_t>(r) * 3600000;
      std::string text;
      for (int i = 0; i < kSegmentsPerRun; ++i) {
        domain::SourcedTranscriptSegment s;
        s.source = i % 3 == 0 ? domain::TranscriptSource::application("us.zoom.xos")
                              : domain::TranscriptSource::microphone();
        s.speaker_id = speakers[(i * 7 + r) % 4];
        s.start_ms = start + static_cast<uint64_t>(i) * 1500;
        s.end_ms = s.start_ms + 1400;
        s.text = std::string(kSentences[(i + r) % kSentenceCount]) + " " + kSentences[(i * 3 + r) % kSentenceCount];
        if (i == 1234 && r % 125 == 7) {
          s.text += std::string(" 参照 ") + kMarker + " を確認";
          ++marked;
        }
        json::append_compact(text, s);
        text.push_back('\n');
      }
      const auto dir = root / "runs" / id;
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "transcript.jsonl", std::ios::binary) << text;
      const uint64_t length = static_cast<uint64_t>(kSegmentsPerRun) * 1500;
      std::ofstream(dir / "metadata.json", std::ios::binary)
          << R"({"mode":"mixed","title":"Meeting )" << r << R"(","summary":"予算と日程を確認した。","started_at_unix_ms":)"
          << start << R"(,"source_settings":[{"source":"microphone","recording_duration_ms":)" << length
          << R"(,"transcription_model":"whisper-1","transcription_language":"ja"}],)"
          << R"("source_outcomes":[{"source":"microphone","started_at_unix_ms":)" << start
          << R"(,"status":"completed"}]})";
      bytes += text.size();
    }
  }
  ~Library() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Library& library() {
  static Library l;
  return l;
}

void BM_Search(benchmark::State& state, const char* query, bool ignore_case, bool with_context) {
  Library& l = library();
  auto store = adapters::FileSystemTranscriptionListStore::new_with_audio_root(l.root, l.root);
  size_t matches = 0;
  for (auto _ : state) {
    auto r = usecase::transcript_query::search_with_speaker(store, TranscriptSearchQuery{query, false}, std::nullopt,
                                                            100000, ignore_case, with_context, SearchSpeakerFilter{});
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    matches = r->matches.size();
    benchmark::DoNotOptimize(r);
  }
  if (matches != l.marked) state.SkipWithError("ours: wrong number of matches");
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
}

// A line-matching tool over the run folders; its matching lines are counted.
void BM_Tool(benchmark::State& state, std::vector<std::string> argv) {
  Library& l = library();
  if (::access(argv[0].c_str(), X_OK) != 0) {
    state.SkipWithError((argv[0] + " is not installed").c_str());
    return;
  }
  Subprocess p;
  p.argv = std::move(argv);
  p.argv.push_back((l.root / "runs").string());
  p.env = {"LC_ALL=C.UTF-8"};
  size_t lines = 0;
  for (auto _ : state) {
    auto r = p.run();
    if (!r.ok() || !r->exited || r->exit_code != 0) {
      state.SkipWithError((p.argv[0] + " failed").c_str());
      return;
    }
    lines = static_cast<size_t>(std::count(r->stdout_data.begin(), r->stdout_data.end(), '\n'));
  }
  if (lines != l.marked) state.SkipWithError("tool: wrong number of matches");
  state.counters["matches"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes));
}

#define VD_MS ->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK_CAPTURE(BM_Search, plain, kMarker, false, false) VD_MS;
BENCHMARK_CAPTURE(BM_Tool, grep_plain, {"/usr/bin/grep", "-F", "-r", kMarker}) VD_MS;
BENCHMARK_CAPTURE(BM_Tool, rg_plain, {kRipgrep, "-F", "--no-ignore", "--hidden", kMarker}) VD_MS;
BENCHMARK_CAPTURE(BM_Search, ignore_case, kMarkerFolded, true, false) VD_MS;
BENCHMARK_CAPTURE(BM_Tool, grep_ignore_case, {"/usr/bin/grep", "-F", "-r", "-i", kMarkerFolded}) VD_MS;
BENCHMARK_CAPTURE(BM_Tool, rg_ignore_case, {kRipgrep, "-F", "--no-ignore", "--hidden", "-i", kMarkerFolded}) VD_MS;
BENCHMARK_CAPTURE(BM_Search, context, kMarker, false, true) VD_MS;
BENCHMARK_CAPTURE(BM_Search, context_ignore_case, kMarkerFolded, true, true) VD_MS;

}  // namespace

BENCHMARK_MAIN();
