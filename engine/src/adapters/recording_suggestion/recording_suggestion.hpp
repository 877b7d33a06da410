#pragma once
// Which stretches of the rolling recording are worth transcribing: per-chunk activity (voice
// on the microphone, sound in an application's audio), cached in the recording index under
// a detector version, grouped into conversations and offered as ranges, newest first. Also
// the voice ranges of a captured WAV held in memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "application/ports/transcriber.hpp"
#include "common/result.hpp"
#include "domain/recording.hpp"
#include "domain/source.hpp"

namespace vd::adapters::recording_suggestion {

inline constexpr const char* kDetectorVersion = "range-suggestion-v3";

struct RecordingSuggestionError {
  enum class Kind { Store, Read, Unsupported };
  Kind kind = Kind::Store;
  std::string path{};    // Read and Unsupported
  std::string detail{};  // the store's text, the read cause or the unsupported detail

  static RecordingSuggestionError store(const ports::RecordingStoreError& e) { return {Kind::Store, {}, e.text()}; }
  static RecordingSuggestionError read(std::string p, std::string cause) { return {Kind::Read, std::move(p), std::move(cause)}; }
  static RecordingSuggestionError unsupported(std::string p, std::string d) {
    return {Kind::Unsupported, std::move(p), std::move(d)};
  }

  // Store: the store's own text; "failed to read recording WAV <path>: <cause>";
  // "unsupported recording WAV <path>: <detail>".
  std::string text() const;
  bool operator==(const RecordingSuggestionError&) const = default;
};

template <class T>
using SuggestionResult = Result<T, RecordingSuggestionError>;

// Suggestions over [from, to); missing activities are measured and cached.
SuggestionResult<domain::RecordingRangeSuggestionReport> suggest_recording_ranges(SqliteRecordingStore& store,
                                                                                  std::uint64_t from_unix_ms,
                                                                                  std::uint64_t to_unix_ms);
// The same without writing: missing activities are measured and not stored.
SuggestionResult<domain::RecordingRangeSuggestionReport> suggest_recording_ranges_read_only(
    SqliteRecordingStore& store, std::uint64_t from_unix_ms, std::uint64_t to_unix_ms);

// The chunk's activity: cached, measured and stored, or the empty activity of a compacted
// chunk. None when its file is missing or it is no longer finalized.
SuggestionResult<std::optional<StoredRecordingActivity>> cache_recording_chunk_activity(
    SqliteRecordingStore& store, const ports::StoredRecordingChunk& chunk);

// The same for a chunk just written as WAV, measured from `wav`, the bytes its file holds,
// rather than read back from disk.
SuggestionResult<std::optional<StoredRecordingActivity>> cache_recording_chunk_activity(
    SqliteRecordingStore& store, const ports::StoredRecordingChunk& chunk, std::span<const std::uint8_t> wav);

// Measures one chunk file (Ogg Opus or WAV). None when the file does not exist.
SuggestionResult<std::optional<StoredRecordingActivity>> analyze_wav(const std::filesystem::path& path,
                                                                     const std::string& chunk_id,
                                                                     std::uint64_t chunk_start_unix_ms,
                                                                     const domain::RecordingSource& source);

// Measures the WAV in `bytes`; `shown` names it in errors.
SuggestionResult<StoredRecordingActivity> analyze_wav_bytes(std::span<const std::uint8_t> bytes,
                                                            const std::string& shown, const std::string& chunk_id,
                                                            std::uint64_t chunk_start_unix_ms,
                                                            const domain::RecordingSource& source);

// The voiced 30 ms frames of mono samples at `sample_rate` (> 0), as (start ms, end ms) from
// the first sample; adjacent frames are not joined.
std::vector<std::pair<std::uint64_t, std::uint64_t>> microphone_frames(std::span<const std::int16_t> samples,
                                                                       std::uint32_t sample_rate);

// Merged voice ranges (ms) of a WAV in memory, each voiced frame widened by 150 ms and capped
// at `duration_ms`; an unreadable WAV is the invalid-input error.
Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>, ports::TranscriberError> fixed_voice_ranges(
    std::span<const std::uint8_t> wav, std::uint64_t duration_ms);

// Downmix of interleaved samples (channels >= 1): each frame's sum divided by the channel
// count, truncated toward zero; an incomplete last frame is dropped.
std::vector<std::int16_t> to_mono(std::span<const std::int16_t> samples, std::uint16_t channels);

}  // namespace vd::adapters::recording_suggestion
