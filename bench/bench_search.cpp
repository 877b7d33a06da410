// Transcript search over 1,000 runs of 2,000 segments (mixed Japanese and ASCII), side by
// side with `grep -r -F` over the same transcript.jsonl files.
//
// No file-backed list store exists in this tree, so our search runs through an in-memory
// store built from the parsed files: each run's transcript.jsonl is read, parsed
// and re-written as query-segment JSONL with display names, as the library store returns it.
// The timed search therefore covers the per-run transcript copy, parsing, sorting and
// matching; grep covers reading the files (from the page cache) and matching.
//
// A rare marker occurs in a handful of segments, so neither side can stop early.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "application/ports/transcription_list_store.hpp"
#include "application/usecase/transcript_query.hpp"
#include "common/subprocess.hpp"

namespace {

using namespace vd;
using vd::usecase::transcript_query::SearchSpeakerFilter;
using vd::usecase::transcript_query::TranscriptSearchQuery;

constexpr int kRuns = 1000;
constexpr int kSegmentsPerRun = 2000;
constexpr const char* kMarker = "ZQX-Marker";
constexpr const char* kMarkerFolded = "zqx-marker";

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

class MemoryListStore : public ports::TranscriptionListStore {
 public:
  std::vector<ports::TranscriptionListEntry> entries;
  std::map<std::string, std::string> jsonl;

  R<std::vector<ports::TranscriptionListEntry>> list_entries() override { return entries; }
  R<ports::TranscriptionRunMetadata> run_metadata(const std::string& id) override { return missing(id); }
  R<std::filesystem::path> run_path(const std::string& id) override { return missing(id); }
  R<std::vector<std::string>> sources(const std::string& id) override { return missing(id); }
  R<std::vector<std::string>> relabel_sources(const std::string& id) override { return missing(id); }
  R<bool> has_final_transcript(const std::string& id) override { return jsonl.contains(id); }
  R<std::optional<std::filesystem::path>> final_transcript_path(const std::string& id) override {
    return missing(id);
  }
  R<std::string> read_final_jsonl(const std::string& id) override {
    auto it = jsonl.find(id);
    if (it == jsonl.end()) return missing(id);
    return it->second;
  }
  R<std::string> format_final_text(const std::string& id, bool) override { return missing(id); }
  R<std::vector<ports::TranscriptionSourceSettings>> source_settings(const std::string& id) override {
    return missing(id);
  }
  R<std::map<std::string, std::string>> speaker_display_names(const std::vector<std::string>&) override {
    return std::map<std::string, std::string>{};
  }
  R<std::vector<ports::TranscriptionAudioFile>> audio_files(const std::string& id) override { return missing(id); }
  R<bool> has_echo_cancellation(const std::string& id) override { return missing(id); }
  R<ports::RunExecutionMetadata> execution_metadata(const std::string& id) override { return missing(id); }

 private:
  static Unexpected<ports::TranscriptionListStoreError> missing(const std::string& id) {
    return fail(ports::TranscriptionListStoreError::run_not_found(id));
  }
};

struct Corpus {
  std::filesystem::path root;
  MemoryListStore store;
  uint64_t bytes = 0;

  Corpus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vd-bench-search-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    const std::map<std::string, std::string> names = {
        {"alice", "Alice"}, {"bob", "Bob"}, {"UNKNOWN_1", "UNKNOWN_1"}, {"UNKNOWN_2", "UNKNOWN_2"}};
    const char* const speakers[] = {"alice", "bob", "UNKNOWN_1", "UNKNOWN_2"};
    const uint64_t base = 1700000000000;

    for (int r = 0; r < kRuns; ++r) {
      char id[32];
      std::snprintf(id, sizeof id, "run-%04d", r);
      const uint64_t start = base + static_cast<uint64_t>(r) * 3600000;
      std::string file_text;
      for (int i = 0; i < kSegmentsPerRun; ++i) {
        domain::SourcedTranscriptSegment s;
        s.source = i % 3 == 0 ? domain::TranscriptSource::application("us.zoom.xos")
                              : domain::TranscriptSource::microphone();
        s.speaker_id = speakers[(i * 7 + r) % 4];
        s.start_ms = start + static_cast<uint64_t>(i) * 1500;
        s.end_ms = s.start_ms + 1400;
        s.text = std::string(kSentences[(i + r) % kSentenceCount]) + " " + kSentences[(i * 3 + r) % kSentenceCount];
        // A handful of segments across the library carry the marker.
        if (i == 1234 && r % 125 == 7) s.text += std::string(" 参照 ") + kMarker + " を確認";
        json::append_compact(file_text, s);
        file_text.push_back('\n');
      }
      const auto dir = root / id;
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "transcript.jsonl", std::ios::binary) << file_text;
      bytes += file_text.size();

      ports::TranscriptionListEntry e;
      e.run_id = id;
      e.title = std::string("Meeting ") + id;
      e.started_at_unix_ms = start;
      e.duration_ms = static_cast<uint64_t>(kSegmentsPerRun) * 1500;
      store.entries.push_back(std::move(e));
    }

    // The store's view: each file read back, parsed, and written as query segments.
    for (const auto& e : store.entries) {
      std::ifstream in(root / e.run_id / "transcript.jsonl", std::ios::binary);
      std::string line;
      std::string out;
      while (std::getline(in, line)) {
        auto seg = json::from_text<domain::SourcedTranscriptSegment>(line);
        if (!seg.ok()) std::abort();
        ports::QuerySegment q{std::move(seg).value(), {}};
        q.speaker_display_name = names.at(q.segment.speaker_id);
        json::append_compact(out, q);
        out.push_back('\n');
      }
      store.jsonl.emplace(e.run_id, std::move(out));
    }
  }
  ~Corpus() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_Search(benchmark::State& state, const char* query, bool ignore_case, bool with_context) {
  Corpus& c = corpus();
  size_t matches = 0;
  for (auto _ : state) {
    auto r = usecase::transcript_query::search_with_speaker(c.store, TranscriptSearchQuery{query, false},
                                                            std::nullopt, 20, ignore_case, with_context,
                                                            SearchSpeakerFilter{});
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    matches = r->matches.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

void BM_Grep(benchmark::State& state, const char* query, bool ignore_case) {
  Corpus& c = corpus();
  Subprocess p;
  p.argv = {"/usr/bin/grep", "-r", "-F"};
  if (ignore_case) p.argv.push_back("-i");
  p.argv.push_back(query);
  p.argv.push_back(c.root.string());
  p.env = {"LC_ALL=C.UTF-8"};
  size_t lines = 0;
  for (auto _ : state) {
    auto r = p.run();
    if (!r.ok() || !r->exited || r->exit_code != 0) {
      state.SkipWithError("grep failed");
      return;
    }
    lines = static_cast<size_t>(std::count(r->stdout_data.begin(), r->stdout_data.end(), '\n'));
  }
  state.counters["matches"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

BENCHMARK_CAPTURE(BM_Search, plain, kMarker, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Grep, plain, kMarker, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Search, ignore_case, kMarkerFolded, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Grep, ignore_case, kMarkerFolded, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Search, context, kMarker, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Search, context_ignore_case, kMarkerFolded, true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
