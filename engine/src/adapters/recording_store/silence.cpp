// Silence compaction: proving chunks silent, replacing a proven chunk's audio by its sample
// count, deleting the replaced files through the unlink journal, and reading chunks back.

#include "adapters/recording_store/silence.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>

#include "adapters/audio_codec/audio_codec.hpp"
#include "adapters/playback_audio/playback_audio.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "adapters/recording_store/store_internal.hpp"
#include "adapters/recording_store/values.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {

using namespace recording_values;  // NOLINT

namespace {

constexpr std::size_t kUnlinkBatch = 32;
constexpr auto kUnlinkBudget = std::chrono::seconds(2);

}  // namespace

namespace silence {
namespace {

constexpr std::uint32_t kRate = 24000;

bool is_stored_format(const ports::StoredRecordingChunk& chunk) {
  return chunk.channels == 1 && chunk.sample_rate == kRate && chunk.bits_per_sample == 16;
}

std::optional<std::uint64_t> opus_zero_samples(const std::filesystem::path& path,
                                               const ports::StoredRecordingChunk& chunk) {
  std::filesystem::path sidecar = path;
  sidecar.replace_extension("json");
  auto side_text = read_file(sidecar);
  if (!side_text.ok()) return std::nullopt;
  auto side = json::parse(*side_text);
  if (!side.ok() || !side->is_object()) return std::nullopt;
  auto stored = read_file(path, kMaxProofBytes);
  if (!stored.ok()) return std::nullopt;
  const json::Value* digest = side->find("stored_sha256");
  const json::Value* zeros = side->find("exact_zero_samples");
  if (digest == nullptr || zeros == nullptr || digest->as_string() == nullptr) return std::nullopt;
  if (*digest->as_string() != sha256_hex(*stored)) return std::nullopt;
  std::uint64_t count = 0;
  if (const auto* u = zeros->as_u64()) {
    count = *u;
  } else if (const auto* i = zeros->as_i64(); i != nullptr && *i >= 0) {
    count = static_cast<std::uint64_t>(*i);
  } else {
    return std::nullopt;
  }
  if (!is_stored_format(chunk) || count >= kMaxSilentSamples) return std::nullopt;
  return count;
}

std::optional<std::uint64_t> wav_zero_samples(const std::filesystem::path& path,
                                              const ports::StoredRecordingChunk& chunk) {
  auto bytes = read_file(path, kMaxProofBytes);
  if (!bytes.ok()) return std::nullopt;
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto wav = audio_codec::parse_wav(data);
  if (!wav.ok()) return std::nullopt;
  const audio_codec::WavFormat& f = wav->format;
  if (f.channels != 1 || f.sample_rate != kRate || f.bits_per_sample != 16 ||
      f.sample_format != audio_codec::WavSampleFormat::Int || !is_stored_format(chunk)) {
    return std::nullopt;
  }
  const std::uint64_t declared = wav->sample_count();
  if (declared == 0) return std::nullopt;
  const std::size_t present = wav->data.size() / 2;
  for (std::size_t i = 0; i < present; ++i) {
    if (wav->data[2 * i] != 0 || wav->data[2 * i + 1] != 0) return 0;
  }
  if (present != declared) return std::nullopt;
  return declared;
}

}  // namespace

std::optional<std::uint64_t> exact_zero_samples(const std::filesystem::path& path,
                                                const ports::StoredRecordingChunk& chunk) {
  if (chunk.byte_length > kMaxProofBytes) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) != chunk.byte_length) return std::nullopt;
  if (path.extension() == ".opus") return opus_zero_samples(path, chunk);
  return wav_zero_samples(path, chunk);
}

Result<std::vector<std::uint8_t>, Error> silent_wav(std::uint64_t samples,
                                                          const ports::StoredRecordingChunk& chunk) {
  if (samples >= kMaxSilentSamples) return fail(std::string(kTooLarge));
  if (samples == 0 || !is_stored_format(chunk)) return fail(std::string(kMismatch));
  const std::vector<std::int16_t> zeros(static_cast<std::size_t>(samples), 0);
  auto wav = audio_codec::write_wav_pcm16(1, kRate, zeros);
  if (!wav.ok()) return fail(std::string(kMismatch));
  return std::move(wav).value();
}

}  // namespace silence

Result<bool, RecordingStoreError> SqliteRecordingStore::compact_zero_chunk(
    const StoredRecordingChunk& chunk, std::uint64_t silence_samples,
    const std::vector<SilentNeighbour>& neighbours, std::uint64_t now_unix_ms) {
  VD_TRY_ASSIGN(tx, q(connection_.transaction()));
  const std::uint64_t window_start = chunk.start_unix_ms > silence::kPaddingMs ? chunk.start_unix_ms - silence::kPaddingMs : 0;
  const std::uint64_t window_end = chunk.end_unix_ms > std::numeric_limits<std::uint64_t>::max() - silence::kPaddingMs
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : chunk.end_unix_ms + silence::kPaddingMs;
  // Every listed chunk within the padding on either side must be proven silent and finalized.
  for (const auto& n : neighbours) {
    if (!(n.chunk.end_unix_ms > window_start && n.chunk.start_unix_ms < window_end)) continue;
    VD_TRY_ASSIGN(proven, q(connection_.fetch_optional(
                          "SELECT 1 FROM recording_chunks c JOIN recording_silence_checks s USING(chunk_id) WHERE "
                          "c.chunk_id=?1 AND c.state='finalized' AND s.zero_samples>0",
                          sqlite::Arguments{}.add(n.chunk.chunk_id))));
    if (!proven) return false;
  }
  VD_TRY_ASSIGN(samples, to_sql_u64(silence_samples));
  VD_TRY_ASSIGN(changed, q(connection_.execute(
                         "UPDATE recording_chunks SET silence_samples=?2,byte_length=0 WHERE chunk_id=?1 AND "
                         "state='finalized' AND silence_samples IS NULL AND NOT EXISTS(SELECT 1 FROM "
                         "recording_chunk_leases WHERE chunk_id=?1)",
                         sqlite::Arguments{}.add(chunk.chunk_id).add(samples))));
  if (changed == 0) return false;
  VD_TRY_ASSIGN(old_bytes, to_sql_u64(chunk.byte_length));
  VD_TRY(q(connection_.execute(
      "INSERT INTO recording_silence_unlinks(chunk_id,relative_path,byte_length) VALUES(?1,?2,?3)",
      sqlite::Arguments{}.add(chunk.chunk_id).add(chunk_path_text(chunk.relative_path)).add(old_bytes))));
  // Members in ascending name order.
  json::Object detail;
  detail.emplace("chunk_id", json::Value(chunk.chunk_id));
  detail.emplace("compacted_at_unix_ms", json::Value(now_unix_ms));
  detail.emplace("detector", json::Value(std::string(silence::kDetector)));
  detail.emplace("original_bytes", json::Value(chunk.byte_length));
  detail.emplace("padding_ms", json::Value(silence::kPaddingMs));
  detail.emplace("samples", json::Value(silence_samples));
  VD_TRY_ASSIGN(start, to_sql_u64(chunk.start_unix_ms));
  VD_TRY_ASSIGN(end, to_sql_u64(chunk.end_unix_ms));
  const auto [source, bundle] = source_columns(chunk.source);
  VD_TRY(q(connection_.execute(
      "INSERT INTO recording_events(source,application_bundle_id,start_unix_ms,end_unix_ms,reason,detail) "
      "VALUES(?1,?2,?3,?4,'silence_cleanup',?5)",
      sqlite::Arguments{}.add(source).add(bundle).add(start).add(end).add(json::Value(std::move(detail)).to_compact()))));
  VD_TRY(q(std::move(tx).commit()));
  return true;
}

Result<void, RecordingStoreError> SqliteRecordingStore::resume_silence_unlinks(
    const std::atomic<bool>& stop, std::chrono::steady_clock::time_point budget_start) {
  VD_TRY_ASSIGN(rows, q(connection_.fetch_all("SELECT chunk_id,relative_path FROM recording_silence_unlinks LIMIT ?1",
                                          sqlite::Arguments{}.add(static_cast<std::int64_t>(kUnlinkBatch)))));
  for (const auto& row : rows) {
    if (stop.load() || platform::effects().monotonic_now() - budget_start >= kUnlinkBudget) return {};
    VD_TRY_ASSIGN(chunk_id, q(row.get_text(0)));
    VD_TRY_ASSIGN(relative_text, q(row.get_text(1)));
    const std::filesystem::path relative(relative_text);
    if (!is_safe_relative_chunk_path(relative)) return fail(RecordingStoreError::unsafe_chunk_path(relative));
    std::filesystem::path file = root_ / relative;
    VD_TRY(remove_if_exists(file));
    file.replace_extension("json");
    VD_TRY(remove_if_exists(file));
    VD_TRY(q(connection_.execute("DELETE FROM recording_silence_unlinks WHERE chunk_id=?1",
                                 sqlite::Arguments{}.add(chunk_id))));
  }
  return {};
}

Result<std::vector<std::uint8_t>, Error> SqliteRecordingStore::read_chunk_audio(
    const StoredRecordingChunk& chunk) {
  if (chunk.silence_samples) return silence::silent_wav(*chunk.silence_samples, chunk);
  // A row's path is used only while it stays below the root.
  if (!recording_values::is_safe_relative_chunk_path(chunk.relative_path) ||
      !path_within_root(root_, chunk.relative_path)) {
    return fail(RecordingStoreError::unsafe_chunk_path(chunk.relative_path).text());
  }
  auto read = playback_audio::read(root_ / chunk.relative_path, "recording");
  if (read.ok()) return std::move(read).value();
  // The chunk may have been compacted since its row was read.
  auto row = connection_.fetch_optional(
      "SELECT silence_samples FROM recording_chunks WHERE chunk_id=?1 AND state='finalized'",
      sqlite::Arguments{}.add(chunk.chunk_id));
  if (row.ok() && *row) {
    auto count = (*row)->get_optional_i64(0);
    if (count.ok() && *count) {
      if (**count < 0) return fail(std::string(silence::kMismatch));
      return silence::silent_wav(static_cast<std::uint64_t>(**count), chunk);
    }
  }
  return fail(read.error().text());
}

}  // namespace vd::adapters
