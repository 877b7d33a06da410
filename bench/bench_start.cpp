// Starting a transcription from the desktop: `start_transcription` from the call until the
// job's engine writes its first progress, beside starting the engine's `transcribe` with the
// same arguments directly. The difference is the backend's own overhead (launch lock,
// admission, command-line contract, settings and readiness queries, the engine's dry run, the
// job record); it should stay under 150 ms.
//
// The engine transcribes an espeak-ng M4A on the device in an unmanaged temporary profile, or
// (argument 1) the same speech stored as a range of the continuous recording; the on-device
// helper is wrapped to report its summary model as prepared (this machine has none). Each
// started engine is killed once its first progress is seen.
//
// For an M4A the dry run decodes the file, as the job does, so a start pays one FFmpeg load
// (its libraries and their dependencies) more than the engine alone; a range's dry run reads
// only the recording index, and its start waits on the settings and readiness queries instead.
//
//   build/bench/bench_start [--benchmark_min_time=2]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "backend/jobs/contract.hpp"
#include "backend/core/context.hpp"
#include "backend/session/opener.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "desktop/start/local_engine_home.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class AlwaysReady final : public desktop::backend::ProcessingAccess {
 public:
  desktop::backend::Result<std::string> processing_access() override { return std::string("ready"); }
};

void run_tool(std::vector<std::string> argv) {
  vd::Subprocess p{.argv = std::move(argv), .env = {"PATH=/usr/bin:/bin"}, .time_limit = std::chrono::minutes(1)};
  auto r = p.run();
  if (!r || !r->succeeded()) std::abort();
}

struct Setup {
  std::optional<vd::TemporaryDirectory> dir;
  fs::path home() const { return dir->path(); }
  fs::path engine() const { return vd::desktop_test::local_engine(home()); }
  fs::path state() const { return home() / "desktop-state"; }
  fs::path m4a() const { return home() / "speech.m4a"; }
  std::vector<std::string> environment() const { return vd::desktop_test::home_environment(home()); }
  std::string request() const { return vd::desktop_test::file_request(m4a().string()); }
  // The same speech as a stretch of the continuous recording, seeded on first use.
  std::string range_request() {
    if (range_end == 0) seed_recording();
    return R"({"request":{"settings":{"processing_location":"local","pipeline":"default","keywords":[],)"
           R"("microphone":{"mode":"fixed","speaker_id":"Me"},"applications":[]},)"
           R"("input":{"kind":"recording","start_ms":)" +
           std::to_string(range_start) + R"(,"end_ms":)" + std::to_string(range_end) +
           R"(},"language_overrides":{"transcription_language":"en"}},"candidate":null})";
  }
  std::uint64_t range_start = 0, range_end = 0;
  desktop::backend::Connection connection() const {
    desktop::backend::Connection c;
    c.cli_path = engine().string();
    c.config_path = (home() / "engine.env").string();
    c.working_directory = home().string();
    return c;
  }

  void seed_recording();

  Setup() {
    auto made = vd::TemporaryDirectory::create("bench-start-");
    if (!made) std::abort();
    dir.emplace(std::move(*made));
    vd::desktop_test::prepare_local_engine_home(home());
    fs::create_directories(state());
    const fs::path wav = home() / "speech.wav";
    run_tool({"/usr/bin/espeak-ng", "-v", "en", "-w", wav.string(), "The quarterly review starts at nine."});
    run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", "-b:a", "96k",
              m4a().string()});
  }
};

// Stores the speech as one microphone chunk of the recording index under the engine's recording
// root, the way the recorder does, ending an hour ago.
void Setup::seed_recording() {
  using namespace vd::adapters;
  const fs::path wav = home() / "speech-24k.wav";
  run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (home() / "speech.wav").string(), "-ar", "24000",
            "-ac", "1", wav.string()});
  auto bytes = vd::read_file(wav);
  if (!bytes) std::abort();
  const std::vector<std::uint8_t> data(bytes->begin(), bytes->end());
  auto view = audio_codec::parse_wav(data);
  if (!view.ok()) std::abort();
  auto samples = audio_codec::read_wav_pcm16(*view);
  if (!samples.ok()) std::abort();
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  range_start = now_ms - 3'600'000;
  range_end = range_start + samples->size() / 24;
  const fs::path root = home() / "r";
  auto store = SqliteRecordingStore::open(root);
  if (!store.ok() || !store->begin_session("bench", range_start).ok()) std::abort();
  FileRecordingChunkWriter writer(root, *store, false);
  auto chunk = audio_codec::write_wav_pcm16(1, 24000, *samples);
  if (!chunk.ok()) std::abort();
  auto stored = writer.write_wav_chunk({vd::domain::RecordingSource::microphone(), "bench", range_start, range_end,
                                        vd::ports::RecordedAudio{std::move(*chunk), "audio/wav"}});
  if (!stored.ok()) std::abort();
}

Setup& setup() {
  static Setup s;
  return s;
}

// Waits for the engine's first progress in `path`; false after a minute.
bool first_progress(const fs::path& path) {
  const auto limit = Clock::now() + std::chrono::minutes(1);
  std::error_code ec;
  while (Clock::now() < limit) {
    if (fs::file_size(path, ec) > 0 && !ec) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

void stop(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);  // the job's watcher may have reaped it already
}

// Argument 0: the imported M4A; 1: the same speech as a recorded range.
std::string request_of(Setup& s, const benchmark::State& state) {
  return state.range(0) == 0 ? s.request() : s.range_request();
}
const char* label_of(const benchmark::State& state) { return state.range(0) == 0 ? "m4a file" : "recorded range"; }

void BM_StartTranscription(benchmark::State& state) {
  Setup& s = setup();
  state.SetLabel(label_of(state));
  desktop::backend::Context ctx(s.state(), {}, s.environment());
  desktop::backend::install_system_providers(ctx);
  ctx.account = std::make_shared<AlwaysReady>();
  ctx.set_connection(s.connection());
  const auto* command = desktop::backend::find_command("start_transcription");
  const auto args = *vd::json::parse(request_of(s, state));
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto job = desktop::backend::dispatch(ctx, *command, args);
    if (!job) {
      state.SkipWithError(job.error().display().c_str());
      return;
    }
    auto record = vd::json::parse(job->to_compact());
    const std::string progress = *record->find("progress_path")->as_string();
    const auto pid = static_cast<pid_t>(*record->find("pid")->as_u64());
    if (!first_progress(progress)) {
      state.SkipWithError("no progress");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    stop(pid);
    // The next start is admitted only once this job has exited.
    fs::remove_all(s.state() / "jobs");
  }
}
BENCHMARK(BM_StartTranscription)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EngineTranscribeDirectly(benchmark::State& state) {
  Setup& s = setup();
  state.SetLabel(label_of(state));
  desktop::backend::Context ctx(s.state(), {}, s.environment());
  const auto request =
      vd::json::from_value<vd::adapters::StartRequest>(*vd::json::parse(request_of(s, state))->find("request"));
  auto engine_args = desktop::contract::transcription_args(*request);
  if (!engine_args) std::abort();
  int n = 0;
  for (auto _ : state) {
    const fs::path progress =
        s.home() / ("direct-" + std::to_string(state.range(0)) + "-" + std::to_string(++n) + "-progress.json");
    std::vector<std::string> args = *engine_args;
    args.push_back("--progress-json");
    args.push_back(progress.string());
    const auto t0 = Clock::now();
    auto process = desktop::backend::command(ctx, s.connection(), args);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto pid = process->spawn_detached(null_fd);
    ::close(null_fd);
    if (!pid) {
      state.SkipWithError("spawn failed");
      return;
    }
    if (!first_progress(progress)) {
      state.SkipWithError("no progress");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    stop(*pid);
  }
}
BENCHMARK(BM_EngineTranscribeDirectly)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Where the overhead goes: each engine query a start runs before the job, alone.
void BM_StartQuery(benchmark::State& state) {
  Setup& s = setup();
  desktop::backend::Context ctx(s.state(), {}, s.environment());
  const auto request = vd::json::from_value<vd::adapters::StartRequest>(*vd::json::parse(s.request())->find("request"));
  auto dry_run = *desktop::contract::transcription_args(*request);
  dry_run.push_back("--dry-run");
  dry_run.push_back("--json");
  const std::vector<std::vector<std::string>> queries = {
      {"config", "show", "--json"},
      {"config", "local-models", "--language=en", "--generation-language=ja"},
      dry_run,
  };
  const auto& query = queries.at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(query[0] == "config" ? query[0] + " " + query[1] : "transcribe --dry-run");
  for (auto _ : state) {
    auto answer = desktop::backend::run(ctx, s.connection(), query);
    if (!answer) {
      state.SkipWithError(answer.error().display().c_str());
      return;
    }
  }
}
BENCHMARK(BM_StartQuery)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
