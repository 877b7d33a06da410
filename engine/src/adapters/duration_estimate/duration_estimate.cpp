#include "adapters/duration_estimate/duration_estimate.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <system_error>
#include <variant>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/recording_audio_assembler/recording_audio_assembler.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/runtime_assets/runtime_assets.hpp"
#include "adapters/runtime_workers/runtime_workers.hpp"
#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "adapters/voice_memo/voice_memo.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "domain/capture.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::duration_estimate {

namespace fs = std::filesystem;

const json::RecordDesc& json_describe(json::Tag<DurationEstimate>) {
  static const auto d = json::record<DurationEstimate>("DurationEstimate", json::Unknown::Ignore,
                                                       {
                                                           json::field<&DurationEstimate::asr_ms>("asr_ms"),
                                                           json::field<&DurationEstimate::diarization_ms>("diarization_ms"),
                                                           json::field<&DurationEstimate::basis>("basis"),
                                                           json::field<&DurationEstimate::assumptions>("assumptions"),
                                                       });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<WorkerResult>) {
  static const auto d = json::record<WorkerResult>("WorkerResult", json::Unknown::Ignore,
                                                   {
                                                       json::field<&WorkerResult::estimated_ms>("estimated_ms"),
                                                       json::field<&WorkerResult::basis>("basis"),
                                                   });
  return d;
}

namespace {

constexpr uint64_t kMaxRangeMs = 86'400'000;     // 24 hours
constexpr uint64_t kMaxAnalysedMs = 7'200'000;   // 2 hours
constexpr uint64_t kMinAnalysedWindowMs = 10'000;
constexpr uint64_t kFileSampleRate = 16000;

// One audio file for the worker.
struct Item {
  uint64_t duration_ms = 0;
  std::string path;
  bool return_ranges = false;
};

json::Value request_of(const std::vector<Item>& items) {
  json::Array out;
  for (const Item& item : items) {
    if (item.return_ranges) {
      out.push_back(json::Object{{"duration_ms", json::Value(item.duration_ms)},
                                 {"path", item.path},
                                 {"return_ranges", json::Value(true)}});
    } else {
      out.push_back(json::Object{{"duration_ms", json::Value(item.duration_ms)}, {"path", item.path}});
    }
  }
  return out;
}

// The worker's interpreter: the managed or shipped runtime's once it passed its checks, else
// the one the speaker embedder uses in a development checkout.
Result<std::string, std::string> interpreter(const platform::Environment& env) {
  if (const std::string* runtime = env.raw(runtime_assets::kBundledRuntimeVariable)) {
    if (auto checked = runtime_assets::validate_configured(env); !checked) return fail(checked.error().text);
    return (fs::path(*runtime) / "python/bin/python3.11").string();
  }
  return runtime_workers::program_path(speaker_embedder::default_embedder_command(env), env);
}

// The worker process for `directory`, with the script and its audio module written there, run with
// `arguments`.
Result<Subprocess, std::string> worker_process(const fs::path& directory, const WorkerHost& host,
                                               std::vector<std::string> arguments) {
  const fs::path script = directory / "duration_estimator.py";
  if (auto written = platform::effects().replace_file(script, kWorkerScript); !written) return fail(written.error().text);
  if (auto written = platform::effects().replace_file(directory / runtime_assets::kSharedWorkerModule, kSharedModuleScript);
      !written) {
    return fail(written.error().text);
  }
  auto python = interpreter(host.env);
  if (!python) return fail(python.error());
  Subprocess worker;
  worker.argv = {*python, script.string()};
  worker.argv.insert(worker.argv.end(), arguments.begin(), arguments.end());
  worker.env = runtime_workers::worker_environment(host.env, {{"PYTHONNOUSERSITE", "1"}, {"PYTHONDONTWRITEBYTECODE", "1"}});
  worker.working_dir = directory;
  worker.discard_output = true;
  worker.time_limit = host.limit;
  worker.own_process_group = runtime_workers::own_process_group(host.env);
  return worker;
}

Result<json::Value, std::string> read_answer(const fs::path& response) {
  auto bytes = read_file(response);
  if (!bytes) return fail(bytes.error().text);
  auto parsed = json::parse(*bytes);
  if (!parsed) return fail(parsed.error().message);
  return std::move(parsed).value();
}

// Runs the worker once over `items` in `directory`; its parsed answer, or the failure's text.
Result<json::Value, std::string> run_worker(const fs::path& directory, const std::vector<Item>& items,
                                            const WorkerHost& host) {
  const fs::path request = directory / "request.json";
  const fs::path response = directory / "response.json";
  if (auto written = platform::effects().replace_file(request, request_of(items).to_compact()); !written) {
    return fail(written.error().text);
  }
  auto worker = worker_process(directory, host, {request.string(), response.string()});
  if (!worker) return fail(worker.error());
  auto ran = worker->run();
  if (!ran) {
    if (ran.error().kind == SubprocessError::Kind::spawn_failed) return fail(ran.error().text);
    return fail(std::string("estimate_analysis_unavailable"));
  }
  if (!ran->succeeded()) return fail(std::string("estimate_analysis_unavailable"));
  return read_answer(response);
}

// The single list of ranges of a fixed-speaker answer.
Result<std::vector<std::pair<uint64_t, uint64_t>>, Error> ranges_of_answer(const json::Value& answer) {
  auto lists = json::from_value<std::vector<std::vector<std::vector<uint64_t>>>>(answer);
  if (!lists || lists->size() != 1) return fail(std::string("invalid VAD response"));
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& pair : lists->front()) {
    if (pair.size() != 2) return fail(std::string("invalid VAD response"));
    ranges.emplace_back(pair[0], pair[1]);
  }
  return ranges;
}

// The worker's results when they fit the items: one each, 0 < estimated <= the item's length.
std::optional<std::vector<WorkerResult>> usable(const json::Value& answer, const std::vector<Item>& items) {
  auto results = json::from_value<std::vector<WorkerResult>>(answer);
  if (!results || results->size() != items.size()) return std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const uint64_t estimated = (*results)[i].estimated_ms;
    if (estimated == 0 || estimated > items[i].duration_ms) return std::nullopt;
  }
  return std::move(results).value();
}

struct SourceOfRequest {
  domain::RecordingSource source;
  const domain::PresetSource* speaker;
};

bool diarized(const domain::PresetSource& source) {
  return std::holds_alternative<domain::PresetSource::Diarize>(source.value);
}

bool filtered(const domain::PresetSource& source) {
  const auto* d = std::get_if<domain::PresetSource::Diarize>(&source.value);
  return d != nullptr && d->output_filter.speakers() != nullptr;
}

Result<void, std::string> write_wav(const fs::path& path, const std::vector<uint8_t>& bytes) {
  auto written = platform::effects().replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return fail(written.error().text);
  return {};
}

// Adds the windows of a recording range; fills `items` with the windows to analyse.
Result<void, std::string> range_windows(const fs::path& recording_root, const Input::Recording& range,
                                        const domain::PresetSettings& settings, bool refine, const fs::path& directory,
                                        DurationEstimate& out, std::set<std::string>& assumptions,
                                        std::vector<Item>& items, uint64_t& analysed_ms) {
  if (range.start_ms >= range.end_ms) {
    return fail("recording range start must be before end: start_unix_ms=" + std::to_string(range.start_ms) +
                " end_unix_ms=" + std::to_string(range.end_ms));
  }
  const uint64_t length = range.end_ms - range.start_ms;
  if (length > kMaxRangeMs) return fail(std::string("estimate_range_too_long"));
  std::vector<SourceOfRequest> sources;
  if (settings.microphone) sources.push_back({domain::RecordingSource::microphone(), &*settings.microphone});
  for (const auto& app : settings.applications) {
    sources.push_back({domain::RecordingSource::application(app.bundle_id), &app.speaker});
  }
  if (sources.empty()) return fail(std::string("estimate_no_sources"));

  auto opened = SqliteRecordingStore::open_read_only(recording_root);
  std::optional<SqliteRecordingStore> index;
  if (opened) index.emplace(std::move(opened).value());
  const RecordingAudioAssembler assembler(recording_root, domain::ExactDuration::from_seconds(480));
  const auto layout = windows(length);

  for (const SourceOfRequest& s : sources) {
    const bool echo_cancelled = s.source.is_microphone() && settings.microphone_echo_cancellation.has_value();
    if (echo_cancelled) assumptions.insert("before_echo_cancellation");
    if (filtered(*s.speaker)) assumptions.insert("before_speaker_filter");
    const bool analysed_source = refine && !echo_cancelled && length <= kMaxAnalysedMs;
    for (const Window& w : layout) {
      out.asr_ms += w.duration_ms;
      if (diarized(*s.speaker)) out.diarization_ms += w.duration_ms;
      if (!analysed_source || !diarized(*s.speaker) || filtered(*s.speaker) || w.duration_ms < kMinAnalysedWindowMs) {
        continue;
      }
      if (!index) continue;
      const uint64_t start = range.start_ms + w.start_ms;
      const uint64_t end = start + w.duration_ms;
      auto coverage = index->coverage_for_source(s.source, start, end);
      if (!coverage || !coverage->is_complete()) {
        assumptions.insert("audio_unavailable");
        continue;
      }
      auto chunks = index->chunks_for_source_range(s.source, start, end);
      if (!chunks || chunks->empty()) continue;
      auto audio = assembler.assemble(*chunks, start, end);
      if (!audio) continue;
      const fs::path wav = directory / (std::to_string(items.size()) + ".wav");
      if (auto written = write_wav(wav, audio->bytes); !written) return written;
      items.push_back({w.duration_ms, wav.string(), false});
      analysed_ms += w.duration_ms;
    }
  }
  return {};
}

// Adds the windows of an audio file; fills `items` with the windows to analyse.
Result<void, std::string> file_windows(const Input::File& file, const domain::PresetSettings& settings, bool refine,
                                       const fs::path& directory, DurationEstimate& out,
                                       std::set<std::string>& assumptions, std::vector<Item>& items,
                                       uint64_t& analysed_ms) {
  auto imported = voice_memo::decode_voice_memo(fs::path(file.path), std::chrono::seconds(7200));
  if (!imported) return fail(imported.error().text());
  if (!settings.microphone) return fail(std::string("estimate_no_sources"));
  const domain::PresetSource& speaker = *settings.microphone;
  auto view = audio_codec::parse_wav(imported->audio.bytes);
  if (!view) return fail(view.error().text);
  // The windows are cut from the imported WAV's own bytes, one at a time: the audio is never
  // held a second time as a whole.
  if (view->format.sample_format != audio_codec::WavSampleFormat::Int || view->format.bits_per_sample != 16) {
    return fail(std::string("expected 16-bit integer PCM"));
  }
  const std::size_t sample_count = static_cast<std::size_t>(view->sample_count());
  if (view->data.size() < std::uint64_t{sample_count} * 2) return fail(std::string("data chunk is truncated"));
  std::vector<int16_t> window_samples;
  const bool analysed = refine && diarized(speaker) && !filtered(speaker);
  for (const Window& w : windows(static_cast<uint64_t>(imported->duration.count()))) {
    out.asr_ms += w.duration_ms;
    if (diarized(speaker)) out.diarization_ms += w.duration_ms;
    if (!analysed || w.duration_ms <= 9999) continue;
    const std::size_t first = static_cast<std::size_t>(std::min<uint64_t>(w.start_ms * kFileSampleRate / 1000, sample_count));
    const std::size_t last = static_cast<std::size_t>(
        std::min<uint64_t>((w.start_ms + w.duration_ms) * kFileSampleRate / 1000, sample_count));
    window_samples.resize(last - first);
    const uint8_t* from = view->data.data() + first * 2;
    if constexpr (std::endian::native == std::endian::little) {
      if (!window_samples.empty()) std::memcpy(window_samples.data(), from, window_samples.size() * 2);
    } else {
      for (std::size_t i = 0; i < window_samples.size(); ++i) {
        window_samples[i] = static_cast<int16_t>(from[2 * i] | (from[2 * i + 1] << 8));
      }
    }
    auto wav = audio_codec::write_wav_pcm16(1, kFileSampleRate, window_samples);
    if (!wav) return fail(wav.error().text);
    const fs::path path = directory / (std::to_string(items.size()) + ".wav");
    if (auto written = write_wav(path, *wav); !written) return written;
    items.push_back({w.duration_ms, path.string(), false});
    analysed_ms += w.duration_ms;
  }
  if (filtered(speaker)) assumptions.insert("before_speaker_filter");
  return {};
}

}  // namespace

std::vector<Window> windows(uint64_t total_ms) {
  std::vector<Window> out;
  const domain::CapturePolicy policy{domain::ExactDuration::from_millis(total_ms), domain::ExactDuration::from_seconds(480),
                                     domain::ExactDuration::from_seconds(15)};
  auto ranges = policy.capture_ranges();
  if (!ranges) return out;
  for (const auto& r : *ranges) out.push_back({r.start_offset.as_millis(), r.duration.as_millis()});
  return out;
}

Result<DurationEstimate, Error> estimate(const fs::path& recording_root, const StartRequest& request,
                                               bool refine, const WorkerHost& host) {
  auto directory = TemporaryDirectory::create("viduza-dazo-estimate-");
  if (!directory) return fail(std::move(directory).error());
  DurationEstimate out;
  std::set<std::string> assumptions = {"capture_overlap", "summary_excluded"};
  std::vector<Item> items;
  uint64_t analysed_ms = 0;
  const domain::PresetSettings settings = request.settings.resolved_situation();

  Result<void, std::string> added;
  if (const auto* range = std::get_if<Input::Recording>(&request.input.value)) {
    added = range_windows(recording_root, *range, settings, refine, directory->path(), out, assumptions, items,
                          analysed_ms);
  } else if (const auto* file = std::get_if<Input::File>(&request.input.value)) {
    added = file_windows(*file, settings, refine, directory->path(), out, assumptions, items, analysed_ms);
  } else {
    return fail(std::string("estimate_input_unsupported"));
  }
  if (!added) return fail(added.error());

  if (!items.empty()) {
    auto answer = run_worker(directory->path(), items, host);
    auto results = answer ? usable(*answer, items) : std::nullopt;
    if (results) {
      out.asr_ms -= analysed_ms;
      for (const WorkerResult& r : *results) {
        out.asr_ms += r.estimated_ms;
        if (r.basis == "speech") {
          out.basis = "speech";
        } else {
          assumptions.insert("duration_fallback");
        }
      }
    } else {
      assumptions.insert("analysis_unavailable");
    }
  }
  out.assumptions.assign(assumptions.begin(), assumptions.end());
  return out;
}

Result<std::vector<std::pair<uint64_t, uint64_t>>, Error> fixed_speech_ranges(const std::vector<uint8_t>& wav,
                                                                                      uint64_t duration_ms,
                                                                                      const WorkerHost& host) {
  auto directory = TemporaryDirectory::create("viduza-dazo-estimate-");
  if (!directory) return fail(std::move(directory).error());
  const fs::path path = directory->path() / "fixed.wav";
  if (auto written = write_wav(path, wav); !written) return fail(written.error());
  const std::vector<Item> items = {{duration_ms, path.string(), true}};
  auto answer = run_worker(directory->path(), items, host);
  if (!answer) return fail(answer.error());
  return ranges_of_answer(*answer);
}

// One kept worker: its folder (the script) and its process, ended before the folder is removed.
struct SpeechRangeWorkers::Kept {
  TemporaryDirectory directory;
  LineChild child;
};

SpeechRangeWorkers::SpeechRangeWorkers(WorkerHost host) : host_(std::move(host)) {}

SpeechRangeWorkers::~SpeechRangeWorkers() = default;

Result<std::unique_ptr<SpeechRangeWorkers::Kept>, Error> SpeechRangeWorkers::start_worker() {
  auto directory = TemporaryDirectory::create("viduza-dazo-estimate-");
  if (!directory) return fail(std::move(directory).error());
  auto worker = worker_process(directory->path(), host_, {"--serve"});
  if (!worker) return fail(worker.error());
  auto child = LineChild::start(*worker);
  if (!child) {
    if (child.error().kind == SubprocessError::Kind::spawn_failed) return fail(child.error().text);
    return fail(std::string("estimate_analysis_unavailable"));
  }
  std::unique_ptr<Kept> kept(new Kept{std::move(*directory), std::move(*child)});
  const std::lock_guard lock(mutex_);
  ++started_;
  return kept;
}

void SpeechRangeWorkers::prestart(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto started = start_worker();
    if (!started) return;
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(started).value());
  }
}

std::size_t SpeechRangeWorkers::started() const {
  const std::lock_guard lock(mutex_);
  return started_;
}

Result<std::vector<std::pair<uint64_t, uint64_t>>, Error> SpeechRangeWorkers::fixed_speech_ranges(
    const std::vector<uint8_t>& wav, uint64_t duration_ms) {
  std::unique_ptr<Kept> kept;
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      kept = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!kept) {
    auto started = start_worker();
    if (!started) return fail(std::move(started).error());
    kept = std::move(started).value();
  }
  // The capture travels through the pipe: no copy of it is written to disk.
  const json::Value header(json::Object{{"duration_ms", json::Value(duration_ms)},
                                        {"return_ranges", json::Value(true)},
                                        {"wav_bytes", json::Value(static_cast<uint64_t>(wav.size()))}});
  auto reply = kept->child.ask(header.to_compact(), host_.limit, wav);
  // A worker that could not answer in time, or ended, is dropped with its folder.
  if (!reply) return fail(std::string("estimate_analysis_unavailable"));
  {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(kept));
  }
  if (*reply == "error") return fail(std::string("estimate_analysis_unavailable"));
  auto answer = json::parse(*reply);
  if (!answer) return fail(answer.error().message);
  return ranges_of_answer(*answer);
}

}  // namespace vd::adapters::duration_estimate
