// Peak memory of the engine over a range of recording transcribed by the separated pipeline:
// a recording index seeded with one-minute chunks of two alternating voices (tones), then
// `viduza-dazo transcribe` over the range with the user's own keys, where diarization (pyannote)
// and recognition (OpenAI) are loopback fakes and the speaker embedder is a small worker
// script. The engine's high-water mark of resident memory is sampled from /proc every 50 ms.
// Peak memory should stay flat as the range grows: windows are read as workers take them, and
// each window's audio is held once. Any range with two full windows peaks at two of them (one
// diarized while the one before is recognised); a shorter range holds less audio at all.
//
//   bench_separated [--benchmark_...]       MINUTES=<n> (default 60)
//
// Counters: peak_rss_MiB (the engine process itself), turns (recognition requests),
// diarization_polls (pyannote job polls, one job per capture window).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "common/subprocess.hpp"
#include "support/fake_openai.hpp"
#include "support/fake_pyannote.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kRate = 24000;

// Embeds every clip as a vector derived from its label, so each diarized voice stays itself.
constexpr const char* kEmbedder = R"PY(import json, sys
if "--prepare" in sys.argv[1:]:
    sys.exit(0)
req = json.load(sys.stdin)
def one(r):
    seed = sum(map(ord, r["speaker_name"]))
    return {"speaker_name": r["speaker_name"], "model": "bench-voice",
            "vector": [float((seed * (i + 3)) % 17 + 1) for i in range(32)]}
if "requests" in req:
    json.dump({"embeddings": [one(r) for r in req["requests"]]}, sys.stdout)
else:
    json.dump(one(req), sys.stdout)
)PY";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// One minute of two voices taking turns every 10 s: a low and a high tone, with 1 s pauses.
std::vector<std::int16_t> minute_of_speech() {
  std::vector<std::int16_t> s(60 * kRate);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t second = i / kRate;
    if (second % 10 == 9) continue;
    const double hz = (second / 10) % 2 == 0 ? 180.0 : 310.0;
    s[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate));
  }
  return s;
}

// Seeds `minutes` one-minute microphone chunks from `start`; returns the end.
std::uint64_t seed(const fs::path& root, std::uint64_t start, int minutes) {
  using namespace vd::adapters;
  auto store = SqliteRecordingStore::open(root);
  if (!store.ok() || !store->begin_session("bench", start).ok()) throw std::runtime_error("recording index");
  FileRecordingChunkWriter writer(root, *store, false);
  const auto minute = minute_of_speech();
  std::uint64_t at = start;
  for (int m = 0; m < minutes; ++m) {
    auto wav = audio_codec::write_wav_pcm16(1, kRate, minute);
    if (!wav.ok()) throw std::runtime_error("wav");
    auto stored = writer.write_wav_chunk({vd::domain::RecordingSource::microphone(), "bench", at, at + 60000,
                                          vd::ports::RecordedAudio{std::move(*wav), "audio/wav"}});
    if (!stored.ok()) throw std::runtime_error(stored.error().text());
    at += 60000;
  }
  return at;
}

std::uint64_t vm_hwm_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void BM_SeparatedHourPeakRss(benchmark::State& state) {
  const int minutes = std::getenv("MINUTES") ? std::atoi(std::getenv("MINUTES")) : 60;
  for (auto _ : state) {
    vd::test::TempDir home;
    const fs::path h = home.path();
    const std::uint64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::uint64_t start = now - static_cast<std::uint64_t>(minutes + 2) * 60000;
    const std::uint64_t end = seed(h / "r", start, minutes);
    put(h / "resources/workers/speaker/speaker_embedder.py", kEmbedder);
    put(h / "engine.env", "VIDUZA_DAZO_STORAGE_ROOT=" + (h / "s").string() + "\nVIDUZA_DAZO_AUDIO_STORAGE_ROOT=" +
                              (h / "a").string() + "\nVIDUZA_DAZO_RECORDING_ROOT=" + (h / "r").string() +
                              "\nVIDUZA_DAZO_PROCESSING_MODE=byok\n");

    vd::test::FakeOpenAi openai;
    openai.answer_transcription(200, R"({"text":"we will finish the budget before the meeting"})");
    vd::test::FakePyannote pyannote;
    // Every capture window gets the same answer, so the turns lie inside the shortest window
    // a range can end with (the 15 s overlap): twelve 1 s turns of two voices.
    std::string segments = "[";
    for (int t = 0; t < 12; ++t) {
      if (t > 0) segments += ",";
      segments += R"({"speaker":"SPEAKER_0)" + std::to_string(t % 2) + R"(","start":)" + std::to_string(t * 1.2) +
                  R"(,"end":)" + std::to_string(t * 1.2 + 1.0) + "}";
    }
    pyannote.answer_polls({vd::test::FakePyannote::done_with(segments + "]")});

    std::uint64_t peak = 0;
    int pid = 0;
    vd::Subprocess p;
    p.argv = {VD_ENGINE_BINARY, "--config", (h / "engine.env").string(), "transcribe", "--from-unix-ms",
              std::to_string(start), "--to-unix-ms", std::to_string(end), "--transcription-language", "en", "--json"};
    p.env = {"HOME=" + h.string(), "PATH=/usr/bin:/bin", "XDG_DATA_HOME=" + (h / "data").string(),
             "XDG_STATE_HOME=" + (h / "state").string(), "XDG_CACHE_HOME=" + (h / "cache").string(),
             "VIDUZA_DAZO_RUNTIME_LOCK_ROOT=" + (h / "locks").string(),
             "VIDUZA_DAZO_RESOURCE_ROOT=" + (h / "resources").string(), "OPENAI_API_KEY=sk-bench",
             "PYANNOTE_API_KEY=pk-bench", "VIDUZA_DAZO_OPENAI_BASE_URL=" + openai.base_url(),
             "VIDUZA_DAZO_PYANNOTE_BASE_URL=" + pyannote.base_url()};
    p.pass_api_keys = true;
    p.working_dir = h;
    p.time_limit = std::chrono::minutes(30);
    p.on_started = [&](int started) { pid = started; };
    p.cancel = [&] {
      if (pid != 0) peak = std::max(peak, vm_hwm_kib(pid));
      return false;
    };
    auto r = p.run();
    if (!r.ok() || r->exit_code != 0 || r->stdout_data.find("\"status\":\"completed\"") == std::string::npos) {
      state.SkipWithError("the transcription did not complete");
      std::cerr << (r.ok() ? r->stdout_data + r->stderr_data.substr(0, 4000) : r.error().text) << "\n";
      return;
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["turns"] = static_cast<double>(openai.transcription_requests().size());
    state.counters["diarization_polls"] = static_cast<double>(pyannote.polls());
  }
}
BENCHMARK(BM_SeparatedHourPeakRss)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
