// The local diarizer over one 8-minute capture of a conversation (espeak-ng voices taking turns
// of one sentence, half a second apart), as the separated pipeline hands it each capture of a
// recording: wall time, the worker's CPU time and its peak resident memory. The worker runs once
// per capture, so its time is a capture's preparation and its memory is what each capture being
// prepared holds on top of the engine; its CPU time, beside the wall time, tells what it costs
// a machine busy with other work (numpy may use several cores at once). Two conversations: six
// voices taking turns in order, and nine voices each at three speaking rates (27 ways of
// speaking) in no order, where many more turns clear the bar for merging and the vocal tract
// check is asked about many more pairs. The six voices once more at 24 kHz, the rate the recorder
// keeps a microphone at, which the worker brings to 16 kHz before measuring.
//
//   build/bench/bench_diarizer
//
// Counters: speakers (how many the worker named), worker_cpu_s (user and system time of one
// run), worker_peak_MiB (the highest resident memory of one run). Each run is made from a
// process of its own, so that its figures are the worker's alone: a process's record of its
// children keeps the highest peak of any child it ever waited for (espeak-ng, sox, the other
// benchmark's workers).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/community_diarizer/community_diarizer.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd;

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kCaptureSamples = 480u * kRate;

// The voices reading six sentences in turn, joined with 0.5 s pauses up to 8 minutes, as a
// 16 kHz mono WAV.
std::vector<std::uint8_t> conversation(const std::vector<std::string>& voices, bool shuffled = false) {
  const std::vector<std::string> lines = {
      "The quarterly review starts at nine in the morning on Monday.",
      "I will send the slides and the sales report before lunch today.",
      "Please bring the budget figures for the second half of the year.",
      "The meeting room on the third floor is booked for the whole afternoon.",
      "We should ask the team whether the new schedule works for everyone.",
      "Thank you, that sounds like a good plan for the rest of the week.",
  };
  const fs::path dir = fs::temp_directory_path() / ("bench-diarizer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::vector<std::uint8_t>> turns;
  for (std::size_t v = 0; v < voices.size(); ++v) {
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const std::string spoken = (dir / "spoken.wav").string(), turn = (dir / "turn.wav").string();
      std::vector<std::string> argv = {"/usr/bin/espeak-ng", "-w", spoken, "-v"};
      std::istringstream words(voices[v]);  // a voice may carry a rate: "en+m1 -s 220"
      for (std::string w; words >> w;) argv.push_back(w);
      argv.push_back(lines[(l + v) % lines.size()]);
      auto said = Subprocess{.argv = argv}.run();
      auto cut = Subprocess{.argv = {"/usr/bin/sox", "-R", spoken, "-b", "16", "-r", "16000", "-c", "1", turn}}.run();
      if (!said.ok() || !said->succeeded() || !cut.ok() || !cut->succeeded()) std::abort();
      auto bytes = read_file(turn);
      if (!bytes.ok() || bytes->size() <= 44) std::abort();
      turns.emplace_back(bytes->begin() + 44, bytes->end());
    }
  }
  fs::remove_all(dir);
  // Voices take turns: the first line of each voice, then the second of each, and so on; or,
  // shuffled, any voice may speak next.
  std::mt19937 random(8);
  std::uniform_int_distribution<std::size_t> any(0, turns.size() - 1);
  std::vector<std::int16_t> samples;
  for (std::size_t k = 0; samples.size() < kCaptureSamples; ++k) {
    const auto& turn = shuffled ? turns[any(random)]
                                : turns[(k % voices.size()) * lines.size() + (k / voices.size()) % lines.size()];
    for (std::size_t i = 0; i + 1 < turn.size(); i += 2)
      samples.push_back(static_cast<std::int16_t>(turn[i] | (turn[i + 1] << 8)));
    samples.insert(samples.end(), kRate / 2, 0);  // 0.5 s of silence
  }
  samples.resize(kCaptureSamples);
  auto wav = adapters::audio_codec::write_wav_pcm16(1, kRate, samples);
  if (!wav) std::abort();
  return std::move(wav).value();
}

// The WAV at `rate`, through sox.
std::vector<std::uint8_t> at_rate(const std::vector<std::uint8_t>& wav, std::uint32_t rate) {
  const fs::path dir = fs::temp_directory_path() / ("bench-diarizer-rate-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
  if (!write_file_in_place(in, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size())).ok())
    std::abort();
  auto moved = Subprocess{.argv = {"/usr/bin/sox", "-R", in, "-r", std::to_string(rate), out}}.run();
  if (!moved.ok() || !moved->succeeded()) std::abort();
  auto bytes = read_file(out);
  if (!bytes.ok()) std::abort();
  fs::remove_all(dir);
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

const std::vector<std::string> kSix = {"en+m1", "en+m3", "en+f2", "en+f3", "en-us", "en+m7"};
const std::vector<std::string> kNine = {"en+m1", "en+m3", "en+f2", "en+f3", "en-us", "en-us -p 20", "en-us -p 80",
                                        "en+m7", "en+f4"};

std::vector<std::string> at_three_rates(const std::vector<std::string>& voices) {
  std::vector<std::string> out;
  for (const char* rate : {"", " -s 100", " -s 220"}) {
    for (const auto& v : voices) out.push_back(v + rate);
  }
  return out;
}

// What one worker run named and used, as a forked process hands it back through a pipe.
struct WorkerRun {
  bool ok = false;
  std::size_t speakers = 0;
  double cpu_s = 0;
  double peak_mib = 0;
  char error[512] = {};
};

// Runs the worker once from a forked process of our own, which waits for nothing else: its
// children's user and system time and highest resident memory are then this run's.
WorkerRun diarize_once(const adapters::community_diarizer::Setup& setup, const std::vector<std::uint8_t>& wav) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::close(fds[0]);
    WorkerRun run;
    auto turns = adapters::community_diarizer::diarize(setup, wav, std::nullopt);
    if (turns) {
      std::vector<std::string> names;
      for (const auto& t : *turns) {
        if (std::find(names.begin(), names.end(), t.anonymous_speaker) == names.end()) names.push_back(t.anonymous_speaker);
      }
      run.ok = true;
      run.speakers = names.size();
    } else {
      std::snprintf(run.error, sizeof run.error, "%s", turns.error().text().c_str());
    }
    rusage used{};
    ::getrusage(RUSAGE_CHILDREN, &used);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpu_s = seconds(used.ru_utime) + seconds(used.ru_stime);
    run.peak_mib = static_cast<double>(used.ru_maxrss) / 1024.0;
    const auto* bytes = reinterpret_cast<const char*>(&run);
    for (std::size_t done = 0; done < sizeof run;) {
      const ssize_t n = ::write(fds[1], bytes + done, sizeof run - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  WorkerRun run;
  auto* bytes = reinterpret_cast<char*>(&run);
  std::size_t done = 0;
  while (done < sizeof run) {
    const ssize_t n = ::read(fds[0], bytes + done, sizeof run - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (done != sizeof run || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run = WorkerRun{};
    std::snprintf(run.error, sizeof run.error, "the process running the worker ended without its figures");
  }
  return run;
}

void diarize_capture(benchmark::State& state, const std::vector<std::uint8_t>& wav) {
  adapters::community_diarizer::Setup setup;
  setup.env.set("PATH", "/usr/bin:/bin");
  std::size_t speakers = 0;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    const WorkerRun run = diarize_once(setup, wav);
    if (!run.ok) {
      state.SkipWithError(run.error);
      return;
    }
    speakers = run.speakers;
    cpu += run.cpu_s;
    peak = std::max(peak, run.peak_mib);
  }
  state.counters["speakers"] = static_cast<double>(speakers);
  state.counters["worker_cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["worker_peak_MiB"] = peak;
}
void BM_DiarizeEightMinutesOfSixVoices(benchmark::State& state) {
  static const auto wav = conversation(kSix);
  diarize_capture(state, wav);
}
void BM_DiarizeEightMinutesOfSixVoicesAt24kHz(benchmark::State& state) {
  static const auto wav = at_rate(conversation(kSix), 24000);
  diarize_capture(state, wav);
}
void BM_DiarizeEightMinutesOfNineVoicesAtThreeRates(benchmark::State& state) {
  static const auto wav = conversation(at_three_rates(kNine), /*shuffled=*/true);
  diarize_capture(state, wav);
}
BENCHMARK(BM_DiarizeEightMinutesOfSixVoices)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DiarizeEightMinutesOfSixVoicesAt24kHz)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DiarizeEightMinutesOfNineVoicesAtThreeRates)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
