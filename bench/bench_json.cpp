// Reading and writing a JSONL file of 100,000 transcript-segment-like records through a
// record description, beside nlohmann::json on the same lines (comparison only).

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#ifdef VD_BENCH_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace bench {
namespace json = vd::json;

struct Evidence {
  std::optional<std::pair<std::string, uint64_t>> capture_turn;
  std::string speaker_scope;
  bool single_turn = false;
};
const json::RecordDesc& json_describe(json::Tag<Evidence>) {
  static const auto d = json::record<Evidence>("DiarizationEvidence", json::Unknown::Ignore,
                                                {json::field<&Evidence::capture_turn>("capture_turn"),
                                                 json::field<&Evidence::speaker_scope>("speaker_scope"),
                                                 json::field<&Evidence::single_turn>("single_turn")});
  return d;
}

struct Segment {
  std::string source;
  std::string speaker_id;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;
  std::optional<Evidence> diarization;
  bool speech_turn_joined = false;
};
const json::RecordDesc& json_describe(json::Tag<Segment>) {
  static const auto d = json::record<Segment>(
      "SourcedTranscriptSegment", json::Unknown::Ignore,
      {json::field<&Segment::source>("source"), json::field<&Segment::speaker_id>("speaker_id"),
       json::field<&Segment::start_ms>("start_ms"), json::field<&Segment::end_ms>("end_ms"),
       json::field<&Segment::text>("text"),
       json::field<&Segment::diarization>("diarization", {.skip = json::Skip::IfAbsent}),
       json::field<&Segment::speech_turn_joined>("speech_turn_joined", {.defaulted = true})});
  return d;
}

std::vector<Segment> make_segments(size_t n) {
  static const char* kTexts[] = {"今日は会議の議題について確認します。", "Thanks, let's look at the numbers for Q3.",
                                 "はい、資料は共有フォルダにあります。", "Could you repeat the last point?"};
  std::vector<Segment> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Segment s;
    s.source = i % 3 ? "microphone" : "application:us.zoom.xos";
    s.speaker_id = i % 5 ? "SPEAKER_" + std::to_string(i % 4) : "UNKNOWN_1";
    s.start_ms = i * 1500;
    s.end_ms = i * 1500 + 1400;
    s.text = kTexts[i % 4];
    if (i % 2) s.diarization = Evidence{std::make_pair(std::string("capture-") + std::to_string(i % 7), i), "all", i % 4 == 1};
    out.push_back(std::move(s));
  }
  return out;
}

std::string make_jsonl(const std::vector<Segment>& segs) {
  std::string out;
  for (const auto& s : segs) {
    json::append_compact(out, s);
    out.push_back('\n');
  }
  return out;
}

constexpr size_t kRecords = 100000;

void BM_VdWriteJsonl(benchmark::State& state) {
  const auto segs = make_segments(kRecords);
  for (auto _ : state) {
    std::string out;
    out.reserve(32 << 20);
    for (const auto& s : segs) {
      json::append_compact(out, s);
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_VdWriteJsonl)->Unit(benchmark::kMillisecond);

void BM_VdReadJsonl(benchmark::State& state) {
  const std::string text = make_jsonl(make_segments(kRecords));
  for (auto _ : state) {
    std::vector<Segment> segs;
    segs.reserve(kRecords);
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t nl = text.find('\n', pos);
      auto r = json::from_text<Segment>(std::string_view(text).substr(pos, nl - pos));
      if (!r.ok()) state.SkipWithError("read failed");
      segs.push_back(std::move(*r));
      pos = nl + 1;
    }
    benchmark::DoNotOptimize(segs.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_VdReadJsonl)->Unit(benchmark::kMillisecond);

#ifdef VD_BENCH_HAVE_NLOHMANN
void to_json(nlohmann::json& j, const Segment& s) {
  j = nlohmann::json{{"source", s.source}, {"speaker_id", s.speaker_id}, {"start_ms", s.start_ms},
                     {"end_ms", s.end_ms}, {"text", s.text}};
  if (s.diarization) {
    const auto& d = *s.diarization;
    nlohmann::json ev{{"speaker_scope", d.speaker_scope}, {"single_turn", d.single_turn}};
    ev["capture_turn"] = d.capture_turn ? nlohmann::json::array({d.capture_turn->first, d.capture_turn->second})
                                        : nlohmann::json(nullptr);
    j["diarization"] = std::move(ev);
  }
  j["speech_turn_joined"] = s.speech_turn_joined;
}

void from_json(const nlohmann::json& j, Segment& s) {
  j.at("source").get_to(s.source);
  j.at("speaker_id").get_to(s.speaker_id);
  j.at("start_ms").get_to(s.start_ms);
  j.at("end_ms").get_to(s.end_ms);
  j.at("text").get_to(s.text);
  if (auto it = j.find("diarization"); it != j.end() && !it->is_null()) {
    Evidence e;
    it->at("speaker_scope").get_to(e.speaker_scope);
    it->at("single_turn").get_to(e.single_turn);
    if (auto ct = it->find("capture_turn"); ct != it->end() && !ct->is_null())
      e.capture_turn = std::make_pair(ct->at(0).get<std::string>(), ct->at(1).get<uint64_t>());
    s.diarization = std::move(e);
  }
  if (auto it = j.find("speech_turn_joined"); it != j.end()) it->get_to(s.speech_turn_joined);
}

void BM_NlohmannWriteJsonl(benchmark::State& state) {
  const auto segs = make_segments(kRecords);
  for (auto _ : state) {
    std::string out;
    out.reserve(32 << 20);
    for (const auto& s : segs) {
      out += nlohmann::json(s).dump();
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_NlohmannWriteJsonl)->Unit(benchmark::kMillisecond);

void BM_NlohmannReadJsonl(benchmark::State& state) {
  const std::string text = make_jsonl(make_segments(kRecords));
  for (auto _ : state) {
    std::vector<Segment> segs;
    segs.reserve(kRecords);
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t nl = text.find('\n', pos);
      segs.push_back(nlohmann::json::parse(text.begin() + static_cast<long>(pos), text.begin() + static_cast<long>(nl))
                         .get<Segment>());
      pos = nl + 1;
    }
    benchmark::DoNotOptimize(segs.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_NlohmannReadJsonl)->Unit(benchmark::kMillisecond);
#endif

}  // namespace bench

BENCHMARK_MAIN();
