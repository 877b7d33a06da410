// The cost of the worker exchange: embedding clips through the engine's speaker embedder
// against running the same worker script directly on the same request, side by side.
//
//   Batch/*:  200 three-second clips in one worker run (a capture's identification).
//   Single/*: one clip per worker run (registering a voice sample).
//
// "Engine" builds the request (Base64 WAV in JSON), starts the worker with its environment,
// feeds standard input while draining both outputs and parses the embeddings. "Direct" starts
// the interpreter on the same script with the request file as standard input and its output
// going to a file, which is what the worker costs on its own. bench/speaker_worker_compare.sh
// prints the ratio.
//
// VD_BENCH_PYTHON names the interpreter (default /usr/bin/python3.11, which needs numpy).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"
#include "platform/effects/effects.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vd::adapters::PythonSpeakerEmbedder;

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kClips = 200;
constexpr double kClipSeconds = 3.0;

std::string python() {
  const char* set = std::getenv("VD_BENCH_PYTHON");
  return set != nullptr ? set : "/usr/bin/python3.11";
}

const std::string kWorker = std::string(VD_SOURCE_DIR) + "/workers/speaker/speaker_embedder.py";

// A voiced clip whose pitch and partials depend on `seed`, so clips differ.
vd::ports::RecordedAudio clip(std::size_t seed) {
  const auto frames = static_cast<std::size_t>(kClipSeconds * kRate);
  const double f0 = 90.0 + static_cast<double>(seed % 17) * 9.0;
  std::vector<std::int16_t> samples(frames);
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2 * M_PI * f0 * (1 + 0.1 * std::sin(2 * M_PI * 0.8 * t)) / kRate;
    double v = 0;
    for (int h = 1; h <= 10; ++h) v += std::sin(h * phase) / h * (1 + std::sin(2 * M_PI * (h * 0.11 + t + seed)));
    const bool voiced = std::fmod(t, 0.6) < 0.45;
    samples[i] = static_cast<std::int16_t>((voiced ? 0.15 : 0.002) * v * 32767);
  }
  return {vd::test::make_wav(samples, kRate), "audio/wav"};
}

std::vector<vd::ports::SpeakerClip> clips(std::size_t n) {
  std::vector<vd::ports::SpeakerClip> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({"SPEAKER_" + std::to_string(i), clip(i)});
  return out;
}

// The request exactly as the engine writes it.
vd::json::Value entry(const vd::ports::SpeakerClip& c) {
  return vd::json::Object{
      {"content_type", c.audio.media_type},
      {"speaker_name", c.speaker_label},
      {"wav_base64", vd::base64_encode({reinterpret_cast<const char*>(c.audio.bytes.data()), c.audio.bytes.size()})}};
}

// Keys in the engine's order: speaker_name, content_type, wav_base64.
std::string request_text(const std::vector<vd::ports::SpeakerClip>& items, bool batch) {
  auto one = [](const vd::ports::SpeakerClip& c) {
    const vd::json::Value v = entry(c);
    return "{\"speaker_name\":" + v.find("speaker_name")->to_compact() +
           ",\"content_type\":" + v.find("content_type")->to_compact() +
           ",\"wav_base64\":" + v.find("wav_base64")->to_compact() + "}";
  };
  if (!batch) return one(items.front());
  std::string text = "{\"requests\":[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + one(items[i]);
  return text + "]}";
}

// The worker on its own: interpreter and script, the request file as stdin, stdout to a file.
void run_direct(const fs::path& request, const fs::path& answer) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, request.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string interpreter = python();
  char* argv[] = {const_cast<char*>(interpreter.c_str()), const_cast<char*>(kWorker.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, interpreter.c_str(), &actions, nullptr, argv, environ) != 0) {
    throw std::runtime_error("cannot start " + interpreter);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("worker failed");
}

PythonSpeakerEmbedder engine_embedder() {
  return PythonSpeakerEmbedder::with_worker(vd::platform::effects().environment_snapshot(), python(), kWorker);
}

void Batch_Engine(benchmark::State& state) {
  const auto items = clips(kClips);
  auto embedder = engine_embedder();
  for (auto _ : state) {
    auto r = embedder.embed_speakers(items);
    if (!r || r->size() != kClips) {
      state.SkipWithError(r ? "wrong count" : r.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->front().vector.data());
  }
  state.counters["clips"] = kClips;
}

void Batch_Direct(benchmark::State& state) {
  vd::test::TempDir scratch;
  const fs::path request = scratch.path() / "request.json";
  if (!vd::write_file_in_place(request, request_text(clips(kClips), true))) {
    state.SkipWithError("cannot write request");
    return;
  }
  for (auto _ : state) run_direct(request, scratch.path() / "answer.json");
  state.counters["clips"] = kClips;
}

void Single_Engine(benchmark::State& state) {
  const auto item = clips(1).front();
  auto embedder = engine_embedder();
  for (auto _ : state) {
    auto r = embedder.embed_speaker(item.speaker_label, item.audio);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->vector.data());
  }
}

void Single_Direct(benchmark::State& state) {
  vd::test::TempDir scratch;
  const fs::path request = scratch.path() / "request.json";
  if (!vd::write_file_in_place(request, request_text(clips(1), false))) {
    state.SkipWithError("cannot write request");
    return;
  }
  for (auto _ : state) run_direct(request, scratch.path() / "answer.json");
}

}  // namespace

// Engine and direct alternate so that a change in the machine's load hits both alike.
BENCHMARK(Batch_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(Batch_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(Single_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);
BENCHMARK(Single_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);

BENCHMARK_MAIN();
