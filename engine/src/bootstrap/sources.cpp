#include "bootstrap/sources.hpp"

#include <unordered_set>
#include <string>
#include <variant>
#include <vector>

#include "adapters/application_audio/application_audio.hpp"
#include "adapters/desktop_job/desktop_job.hpp"
#include "adapters/duration_estimate/duration_estimate.hpp"
#include "adapters/recording_snapshot/recording_snapshot.hpp"
#include "adapters/recording_sources/file_recording_sources_store.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_suggestion/recording_suggestion.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/sources_audio.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "config/recording.hpp"
#include "domain/recording_sources.hpp"
#include "domain/recording.hpp"
#include "domain/source.hpp"
#include "platform/audio/applications.hpp"
#include "common/overloaded.hpp"

namespace vd::bootstrap::sources {
namespace {

namespace fs = std::filesystem;
using cli::SourcesCliCommand;
using domain::RecordingSource;

// A failure of this family: its display text.
struct Failure {
  std::string message;
};

template <class T>
using Outcome = Result<T, Failure>;

Failure failure(std::string message) { return Failure{std::move(message)}; }

int print_error(const std::string& message) {
  std::string line = json::Value(json::Object{{"error", json::Value(message)}}).to_compact();
  line.push_back('\n');
  output::write_stderr(line);
  return 1;
}

int print_value(const json::Value& value) {
  std::string line = value.to_compact();
  line.push_back('\n');
  std::string error;
  if (output::write_stdout(line, &error)) return 0;
  return error.empty() ? 1 : print_error(error);
}

Outcome<void> check_absolute(const std::string& path) {
  if (!fs::path(path).is_absolute()) return fail(failure("source storage path must be absolute"));
  return {};
}

Outcome<void> check_range(std::uint64_t from, std::uint64_t to) {
  auto range = domain::RecordingRange::make(from, to);
  if (!range.ok()) return fail(failure(range.error().text()));
  return {};
}

// A path as JSON text; a path that is not UTF-8 cannot be written as JSON and fails the command.
Outcome<json::Value> path_text(const fs::path& path) {
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) return fail(failure("recording root is not valid UTF-8"));
  return json::Value(text);
}

template <class T>
Outcome<T> read_json(const std::string& text) {
  auto parsed = json::from_text<T>(text);
  if (!parsed.ok()) return fail(failure(parsed.error().message));
  return std::move(parsed).value();
}

template <class T>
Outcome<T> index(Result<T, ports::RecordingStoreError> r) {
  if (!r.ok()) return fail(failure(r.error().text()));
  return std::move(r).value();
}

Outcome<adapters::SqliteRecordingStore> open_read_only(const std::string& root) {
  return index(adapters::SqliteRecordingStore::open_read_only(fs::path(root)));
}

template <class T>
Outcome<T> with_text(Result<T, Error> r) {
  if (!r.ok()) return fail(failure(r.error().text));
  return std::move(r).value();
}

Outcome<json::Value> waveform_clips(const SourcesCliCommand::Waveforms& c) {
  VD_TRY_ASSIGN(clips, with_text(waveforms(c)));
  json::Array out;
  out.reserve(clips.size());
  for (const auto& clip : clips) out.push_back(json::to_value(clip));
  return json::Value(std::move(out));
}

Outcome<json::Value> chunk_preview(const SourcesCliCommand::Preview& c) {
  VD_TRY_ASSIGN(chunk, with_text(preview(c)));
  json::Array bytes;
  bytes.reserve(chunk.bytes.size());
  for (std::uint8_t b : chunk.bytes) bytes.emplace_back(static_cast<std::uint64_t>(b));
  return json::Value(json::Object{{"bytes", json::Value(std::move(bytes))},
                                  {"end_ms", json::Value(chunk.end_ms)},
                                  {"start_ms", json::Value(chunk.start_ms)}});
}

// The request's speech recognition and diarization time, estimated locally.
Outcome<json::Value> estimate(const SourcesCliCommand::Estimate& c) {
  // The root is taken as given; a relative one is read from the working directory.
  auto request = adapters::read_start_request(c.request_json);
  if (!request) return fail(failure(request.error().message));
  auto estimated = adapters::duration_estimate::estimate(fs::path(c.root), *request, c.refine);
  if (!estimated) return fail(failure(estimated.error().text));
  return json::to_value(*estimated);
}

Outcome<json::Value> location(const fs::path& configuration_path, const platform::Environment& env) {
  auto recording = config::RecordingConfig::from_path(configuration_path, env);
  if (!recording.ok()) return fail(failure(recording.error().text()));
  VD_TRY_ASSIGN(root, path_text(recording->recording_root));
  VD_TRY_ASSIGN(sources_path, path_text(recording->recording_root / "sources.json"));
  return json::Value(json::Object{{"recording_root", std::move(root)}, {"sources_path", std::move(sources_path)}});
}

Outcome<json::Value> storage(const SourcesCliCommand::Storage& c) {
  VD_TRY(check_absolute(c.root));
  VD_TRY_ASSIGN(summary, index(adapters::SqliteRecordingStore::storage_summary(fs::path(c.root))));
  return adapters::to_json_value(summary);
}

Outcome<json::Value> recorded(const SourcesCliCommand::Recorded& c) {
  VD_TRY(check_absolute(c.root));
  VD_TRY(check_range(c.from_unix_ms, c.to_unix_ms));
  VD_TRY_ASSIGN(store, open_read_only(c.root));
  VD_TRY_ASSIGN(sources, index(store.available_sources(c.from_unix_ms, c.to_unix_ms)));
  json::Array out;
  for (const auto& s : sources) out.push_back(adapters::to_json_value(s));
  return json::Value(std::move(out));
}

Outcome<json::Value> coverage(const SourcesCliCommand::Coverage& c) {
  VD_TRY(check_absolute(c.root));
  VD_TRY(check_range(c.from_unix_ms, c.to_unix_ms));
  VD_TRY_ASSIGN(keys, with_text(read_sources(c.keys_json)));
  const std::unordered_set<RecordingSource> distinct(keys.begin(), keys.end());
  if (keys.empty() || distinct.size() != keys.size()) return fail(failure("select distinct recording sources"));
  VD_TRY_ASSIGN(store, open_read_only(c.root));
  auto range = domain::RecordingRange::make(c.from_unix_ms, c.to_unix_ms);
  VD_TRY_ASSIGN(report, index(store.coverage(*range, keys)));
  json::Value out = json::to_value(report);
  for (const auto& source : report.sources) {
    if (!source.is_complete()) continue;
    VD_TRY_ASSIGN(listening, index(store.default_output_listening(c.from_unix_ms, c.to_unix_ms)));
    out.as_object()->emplace("default_output_listening", json::to_value(listening));
    break;
  }
  return out;
}

Outcome<json::Value> snapshot(const SourcesCliCommand::Snapshot& c) {
  VD_TRY(check_absolute(c.root));
  VD_TRY(check_absolute(c.destination_parent));
  VD_TRY(check_range(c.from_unix_ms, c.to_unix_ms));
  VD_TRY_ASSIGN(keys, with_text(read_sources(c.keys_json)));
  auto made = adapters::recording_snapshot::snapshot(fs::path(c.root), fs::path(c.destination_parent),
                                                     c.from_unix_ms, c.to_unix_ms, keys);
  if (!made.ok()) return fail(failure(made.error().text()));
  VD_TRY_ASSIGN(root, path_text(*made));
  return json::Value(json::Object{{"recording_root", std::move(root)}});
}

// Reads cached activities and measures the rest without writing the index.
Outcome<json::Value> suggestions(const SourcesCliCommand::Suggestions& c) {
  VD_TRY(check_absolute(c.root));
  VD_TRY(check_range(c.from_unix_ms, c.to_unix_ms));
  VD_TRY_ASSIGN(store, open_read_only(c.root));
  auto report = adapters::recording_suggestion::suggest_recording_ranges_read_only(store, c.from_unix_ms, c.to_unix_ms);
  if (!report.ok()) return fail(failure(report.error().text()));
  return json::to_value(*report);
}

template <class T>
Outcome<T> sources_file(Result<T, ports::RecordingSourcesStoreError> r) {
  if (!r.ok()) return fail(failure(r.error().text()));
  return std::move(r).value();
}

Outcome<json::Value> list(const SourcesCliCommand::List& c) {
  VD_TRY(check_absolute(c.path));
  adapters::FileRecordingSourcesStore store{fs::path(c.path)};
  VD_TRY_ASSIGN(sources, sources_file(store.load()));
  return json::to_value(sources);
}

template <class T>
Outcome<T> application(Result<T, adapters::application_audio::ApplicationAudioError> r) {
  if (!r.ok()) return fail(failure(r.error().text()));
  return std::move(r).value();
}

Outcome<json::Value> discover() {
  VD_TRY_ASSIGN(snapshot, application(adapters::application_audio::application_audio_snapshot()));
  return json::to_value(snapshot);
}

Outcome<json::Value> inspect(const SourcesCliCommand::Inspect& c) {
  VD_TRY_ASSIGN(app, application(adapters::application_audio::inspect_audio_application(c.selection)));
  return json::to_value(app);
}

// The application an enabled entry names, or none when the system does not know it.
Outcome<std::optional<adapters::application_audio::AudioApplication>> resolve(const std::string& bundle_id) {
  using adapters::application_audio::ApplicationAudioError;
  auto app = adapters::application_audio::inspect_audio_application(bundle_id);
  if (app.ok()) return std::optional(std::move(app).value());
  // The query answers nothing for an application it does not know.
  const ApplicationAudioError& e = app.error();
  if (e.kind == ApplicationAudioError::Kind::DiscoveryFailed && e.detail == "no application information returned") {
    return std::optional<adapters::application_audio::AudioApplication>{};
  }
  return fail(failure(e.text()));
}

Outcome<json::Value> save(const SourcesCliCommand::Save& c) {
  VD_TRY(check_absolute(c.path));
  VD_TRY_ASSIGN(entries, read_json<std::vector<domain::RegisteredRecordingSource>>(c.sources_json));
  std::vector<adapters::application_audio::AudioApplication> apps;
  for (const auto& entry : entries) {
    const std::string* bundle_id = entry.source.bundle_id();
    if (!entry.enabled || !bundle_id) continue;
    VD_TRY_ASSIGN(app, resolve(*bundle_id));
    if (app) apps.push_back(std::move(*app));
  }
  // An application installed inside another one's folder is that one's helper: recording both
  // would take the helper's audio twice.
  for (const auto& inner : apps) {
    for (const auto& outer : apps) {
      if (inner.bundle_path == outer.bundle_path) continue;
      if (platform::audio::path_within(inner.bundle_path, outer.bundle_path)) {
        return fail(failure("cannot register a parent application and its embedded helper separately"));
      }
    }
  }
  adapters::FileRecordingSourcesStore store{fs::path(c.path)};
  domain::RecordingSources sources;
  sources.sources = std::move(entries);
  VD_TRY_ASSIGN(saved, sources_file(store.save(c.expected_revision, std::move(sources))));
  return json::to_value(saved);
}

}  // namespace

int run(const SourcesCliCommand& command, const fs::path& configuration_path, const platform::Environment& env) {
  Outcome<json::Value> result = std::visit(
      Overloaded{
          [&](const SourcesCliCommand::Location&) { return location(configuration_path, env); },
          [&](const SourcesCliCommand::Storage& c) { return storage(c); },
          [&](const SourcesCliCommand::Estimate& c) { return estimate(c); },
          [&](const SourcesCliCommand::Recorded& c) { return recorded(c); },
          [&](const SourcesCliCommand::Coverage& c) { return coverage(c); },
          [&](const SourcesCliCommand::Waveforms& c) { return waveform_clips(c); },
          [&](const SourcesCliCommand::Preview& c) { return chunk_preview(c); },
          [&](const SourcesCliCommand::Snapshot& c) { return snapshot(c); },
          [&](const SourcesCliCommand::Suggestions& c) { return suggestions(c); },
          [&](const SourcesCliCommand::Discover&) { return discover(); },
          [&](const SourcesCliCommand::Inspect& c) { return inspect(c); },
          [&](const SourcesCliCommand::List& c) { return list(c); },
          [&](const SourcesCliCommand::Save& c) { return save(c); },
      },
      command.value);
  if (!result.ok()) return print_error(result.error().message);
  return print_value(*result);
}

}  // namespace vd::bootstrap::sources
