#include "bootstrap/sources_audio.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <variant>
#include <vector>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "domain/recording.hpp"
#include "domain/source.hpp"

namespace vd::bootstrap::sources {
namespace {

namespace fs = std::filesystem;
using domain::RecordingSource;

// Caller paths are only ever joined and opened as paths; an absolute one cannot pass for an option.
Result<void, std::string> check_absolute_text(const std::string& path) {
  if (!fs::path(path).is_absolute()) return fail(std::string("source storage path must be absolute"));
  return {};
}

Result<void, std::string> check_range_text(std::uint64_t from, std::uint64_t to) {
  auto range = domain::RecordingRange::make(from, to);
  if (!range.ok()) return fail(range.error().text());
  return {};
}

// A source in its object form ({"source":"microphone"}, or "application" with "bundle_id") or
// its text form ("microphone", "application:<bundle id>").
Result<RecordingSource, std::string> source_of(const json::Value& value) {
  if (const std::string* text = value.as_string()) {
    auto key = domain::TranscriptSource::from_key(*text);
    if (!key.ok() || std::holds_alternative<domain::TranscriptSource::File>(key->value)) return fail(std::string(domain::SourceKeyError::kText));
    if (const std::string* id = key->bundle_id()) return RecordingSource::application(*id);
    return RecordingSource::microphone();
  }
  auto parsed = json::from_value<RecordingSource>(value);
  if (!parsed.ok()) return fail(parsed.error().message);
  return std::move(parsed).value();
}

Result<RecordingSource, std::string> read_source(const std::string& text) {
  auto value = json::parse(text);
  if (!value.ok()) return fail(value.error().message);
  return source_of(*value);
}

}  // namespace

Result<std::vector<RecordingSource>, Error> read_sources(const std::string& text) {
  auto value = json::parse(text);
  if (!value.ok()) return fail(value.error().message);
  const json::Array* items = value->as_array();
  if (items == nullptr) return fail(std::string("invalid type: expected a sequence of recording sources"));
  std::vector<RecordingSource> sources;
  for (const auto& item : *items) {
    auto source = source_of(item);
    if (!source.ok()) return fail(std::move(source).error());
    sources.push_back(std::move(source).value());
  }
  return sources;
}

Result<std::vector<adapters::waveform::WaveformClip>, Error> waveforms(
    const cli::SourcesCliCommand::Waveforms& c) {
  VD_TRY(check_absolute_text(c.root));
  VD_TRY(check_absolute_text(c.cache_directory));
  VD_TRY(check_range_text(c.from_unix_ms, c.to_unix_ms));
  auto keys = read_sources(c.keys_json);
  if (!keys.ok()) return fail(std::move(keys).error());
  auto clips = adapters::waveform::recordings(fs::path(c.root), fs::path(c.cache_directory), c.from_unix_ms,
                                              c.to_unix_ms, *keys);
  if (!clips.ok()) return fail(clips.error().text());
  return std::move(clips).value();
}

Result<ChunkPreview, Error> preview(const cli::SourcesCliCommand::Preview& c) {
  VD_TRY(check_absolute_text(c.root));
  auto source = read_source(c.source_json);
  if (!source.ok()) return fail(std::move(source).error());
  if (c.at_unix_ms == std::numeric_limits<std::uint64_t>::max()) return fail(std::string("Invalid preview timestamp"));
  auto store = adapters::SqliteRecordingStore::open_read_only(fs::path(c.root));
  if (!store.ok()) return fail(store.error().text());
  auto chunks = store->chunks_for_source_range(*source, c.at_unix_ms, c.at_unix_ms + 1);
  if (!chunks.ok()) return fail(chunks.error().text());
  if (chunks->empty()) return fail(std::string("Recording missing or not finalized at this time"));
  const auto& chunk = chunks->front();
  auto audio = store->read_chunk_audio(chunk);
  if (!audio.ok()) return fail(std::move(audio).error());
  return ChunkPreview{std::move(audio).value(), chunk.start_unix_ms, chunk.end_unix_ms};
}

}  // namespace vd::bootstrap::sources
