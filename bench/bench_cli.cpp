// Parsing a long `transcribe` command line, as the entry point does on every run.
#include <benchmark/benchmark.h>

#include "cli/action.hpp"

namespace {

const std::vector<std::string> kArgs = {
    "zozovezor", "--config", "/home/u/.local/share/viduza-dazo/settings.json", "transcribe",
    "--from", "2026-09-11T15:00:00+09:00", "--to", "2026-09-11T16:30:00.250+09:00",
    "--microphone", "--microphone-speaker", "alice", "--microphone-speaker", "bob",
    "--microphone-candidate-scope", "selected", "--microphone-max-speakers", "4",
    "--application-bundle-id", "us.zoom.xos", "--application-speaker", "carol",
    "--application-max-speakers", "6", "--include-speaker", "application=carol",
    "--exclude-speaker", "microphone=dave", "--keyword", "Zozovezor", "--keyword", "diarization",
    "--keyword", "Opus", "--keyword", "Zozovezor", "--title", "Weekly sync",
    "--calendar-event-json", R"({"key":"evt-1","title":"Weekly sync","attendees":[]})",
    "--transcription-language", "ja", "--generation-language", "en", "--cloud-asr-mode", "quality",
    "--processing-location", "cloud", "--progress-json", "/tmp/progress.json", "--dry-run", "--json"};

void BM_ParseLongTranscribe(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vd::cli::parse_cli_request(kArgs, "1.0.0");
    if (!r.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseLongTranscribe)->Iterations(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
