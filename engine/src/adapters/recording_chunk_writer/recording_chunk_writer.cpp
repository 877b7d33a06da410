// The chunk writer: one finished chunk becomes an audio file, a sidecar and an index row. Both
// files are written and synced under `partial/`, then renamed into place, the audio first, and
// the chunk folder is synced before the row is inserted.

#include "adapters/recording_chunk_writer/recording_chunk_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#include "adapters/audio_codec/audio_codec.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using ports::RecordingChunkWriterError;
using ports::StoredRecordingChunk;
using Kind = RecordingChunkWriterError::Kind;

namespace {

RecordingChunkWriterError error(Kind kind, std::string message) {
  return RecordingChunkWriterError::with_message(kind, std::move(message));
}

}  // namespace

const json::RecordDesc& json_describe(json::Tag<ChunkSideMetadata>) {
  static const auto d = json::record<ChunkSideMetadata>(
      "ChunkSideMetadata", json::Unknown::Ignore,
      {
          json::field<&ChunkSideMetadata::exact_zero_samples>("exact_zero_samples", {.skip = json::Skip::IfAbsent}),
          json::field<&ChunkSideMetadata::stored_sha256>("stored_sha256", {.skip = json::Skip::IfAbsent}),
          json::field<&ChunkSideMetadata::chunk_id>("chunk_id"),
          json::field<&ChunkSideMetadata::session_id>("session_id"),
          json::field<&ChunkSideMetadata::source>("source"),
          json::field<&ChunkSideMetadata::start_unix_ms>("start_unix_ms"),
          json::field<&ChunkSideMetadata::end_unix_ms>("end_unix_ms"),
          json::field<&ChunkSideMetadata::relative_path>("relative_path"),
          json::field<&ChunkSideMetadata::sample_rate>("sample_rate"),
          json::field<&ChunkSideMetadata::channels>("channels"),
          json::field<&ChunkSideMetadata::bits_per_sample>("bits_per_sample"),
          json::field<&ChunkSideMetadata::byte_length>("byte_length"),
      });
  return d;
}

namespace {

// The folder itself when it is missing, else its highest missing ancestor below `root`.
std::optional<fs::path> first_missing(const fs::path& root, const fs::path& dir) {
  std::optional<fs::path> missing;
  std::error_code ec;
  for (fs::path at = dir; at != root && at.has_relative_path() && !fs::exists(at, ec); at = at.parent_path()) {
    missing = at;
  }
  return missing;
}

// Creates `dir` and its missing ancestors, each new one private (0700), then sets `dir`
// itself to 0700 whether or not it existed. Existing ancestors keep their modes. The folders
// that hold a new one are synced, so that a power cut cannot take a chunk's folder away.
Result<void, RecordingChunkWriterError> create_private_directory(const fs::path& root, const fs::path& dir) {
  const std::optional<fs::path> created = first_missing(root, dir);
  if (auto made = ensure_private_dir(dir); !made) return fail(error(Kind::ChunkDirectory, made.error().text));
  if (!created) return {};
  for (fs::path at = dir;; at = at.parent_path()) {
    if (auto synced = platform::sync_folder(at.parent_path()); !synced) {
      return fail(error(Kind::ChunkDirectory, errno_text(synced.error().code)));
    }
    if (at == *created) return {};
  }
}

Result<void, RecordingChunkWriterError> create_private_directories(const fs::path& root, const fs::path& file_path,
                                                                   const fs::path& partial_dir) {
  VD_TRY(create_private_directory(root, file_path.parent_path()));
  VD_TRY(create_private_directory(root, partial_dir));
  return {};
}

// A file of the chunk staged under `partial/` (0600) and later renamed to `final_path`: its
// bytes written, then synced. A failure removes the staged file.
Result<platform::DurableFile, RecordingChunkWriterError> stage(const fs::path& partial, const fs::path& final_path,
                                                               std::string_view bytes) {
  platform::ReplaceOptions options;
  options.temporary = partial;
  options.sync_file = false;  // synced by `sync_staged`, before either file is moved
  options.sync_folder = false;  // the chunk folder is synced once, after both moves
  auto file = platform::DurableFile::create(final_path, options);
  if (!file) return fail(error(Kind::PartialWrite, errno_text(file.error().code)));
  if (auto w = file->write(bytes); !w) return fail(error(Kind::PartialWrite, errno_text(w.error().code)));
  return std::move(file).value();
}

Result<void, RecordingChunkWriterError> sync_staged(platform::DurableFile& file) {
  if (auto synced = file.sync(); !synced) return fail(error(Kind::PartialWrite, errno_text(synced.error().code)));
  return {};
}

Result<void, RecordingChunkWriterError> move_into_place(platform::DurableFile& file) {
  if (auto moved = file.commit(); !moved) return fail(error(Kind::Finalize, errno_text(moved.error().code)));
  return {};
}

}  // namespace

ChunkSideMetadata sidecar_of(const StoredRecordingChunk& row) {
  ChunkSideMetadata side;
  side.chunk_id = row.chunk_id;
  side.session_id = row.session_id;
  side.source = row.source;
  side.start_unix_ms = row.start_unix_ms;
  side.end_unix_ms = row.end_unix_ms;
  side.relative_path = row.relative_path.string();
  side.sample_rate = row.sample_rate;
  side.channels = row.channels;
  side.bits_per_sample = row.bits_per_sample;
  side.byte_length = row.byte_length;
  return side;
}

std::string_view chunk_write_step_name(ChunkWriteStep step) {
  switch (step) {
    case ChunkWriteStep::WriteSidecar: return "write the sidecar to partial/";
    case ChunkWriteStep::SyncSidecar: return "sync the partial sidecar";
    case ChunkWriteStep::WriteAudio: return "write the audio to partial/";
    case ChunkWriteStep::SyncAudio: return "sync the partial audio";
    case ChunkWriteStep::MoveAudio: return "rename the audio into its folder";
    case ChunkWriteStep::MoveSidecar: return "rename the sidecar into its folder";
    case ChunkWriteStep::SyncFolder: return "sync the chunk folder";
    case ChunkWriteStep::IndexRow: return "insert the index row";
  }
  return "";
}

std::string safe_session_id(std::string_view session_id) {
  std::string out;
  out.reserve(session_id.size());
  for (std::size_t i = 0; i < session_id.size(); ++i) {
    const auto c = static_cast<unsigned char>(session_id[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('_');
    if (c >= 0xC0) {
      // Skip the continuation bytes of one multi-byte character.
      while (i + 1 < session_id.size() && (static_cast<unsigned char>(session_id[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::string chunk_stem(std::uint64_t start_unix_ms, std::uint64_t end_unix_ms, const domain::RecordingSource& source,
                       std::string_view session_id) {
  return std::to_string(start_unix_ms) + "-" + std::to_string(end_unix_ms) + "-" + source.storage_key() + "-" +
         safe_session_id(session_id);
}

std::optional<std::string> chunk_date_folder(std::uint64_t unix_ms) {
  // None after 9999-12-31 23:59:59.999 UTC, the last instant with a four-digit year.
  const auto utc = time_at_offset(unix_ms, 0);
  if (!utc) return std::nullopt;
  return format_time(*utc, "%Y/%m/%d");
}

Result<StoredRecordingChunk, RecordingChunkWriterError> FileRecordingChunkWriter::write_wav_chunk(
    const ports::RecordedChunk& chunk) {
  const ports::RecordedAudio& audio = chunk.audio;
  if (audio.media_type != ports::kWavMediaType) return fail(error(Kind::NotWav, audio.media_type));

  const std::span<const std::uint8_t> wav_bytes(audio.bytes);
  // The format and the samples (16-bit little-endian, interleaved; only needed for Opus): where
  // the recorder that wrote the WAV says they lie, else as its header declares them.
  audio_codec::WavFormat format;
  std::span<const std::uint8_t> samples;
  if (audio.pcm) {
    const ports::PcmLayout& layout = *audio.pcm;
    if (layout.data_offset > wav_bytes.size()) return fail(error(Kind::InvalidWav, "data chunk is truncated"));
    format = {layout.channels, layout.sample_rate, 16, audio_codec::WavSampleFormat::Int};
    samples = wav_bytes.subspan(layout.data_offset);
  } else {
    auto header = audio_codec::parse_wav(wav_bytes);
    if (!header) return fail(error(Kind::InvalidWav, header.error().text));
    format = header->format;
    if (audio_compression_) {
      auto data = audio_codec::wav_pcm16_data(*header);
      if (!data) return fail(error(Kind::InvalidWav, data.error().text));
      samples = *data;
    }
  }

  std::optional<std::uint64_t> exact_zero_samples;
  if (audio_compression_) {
    const bool all_zero = std::all_of(samples.begin(), samples.end(), [](std::uint8_t b) { return b == 0; });
    exact_zero_samples = all_zero ? static_cast<std::uint64_t>(samples.size() / 2) : 0;
  }

  const std::string storage_key = chunk.source.storage_key();
  const std::string stem = chunk_stem(chunk.start_unix_ms, chunk.end_unix_ms, chunk.source, chunk.session_id);
  const std::optional<std::string> date = chunk_date_folder(chunk.start_unix_ms);
  if (!date) return fail(error(Kind::Finalize, "timestamp was not in range"));
  const std::string directory = "chunks/" + storage_key + "/" + *date;

  // What is stored: the Ogg Opus encoding, or the chunk's own WAV bytes (not copied).
  std::string encoded_bytes;
  std::string_view stored;
  std::string extension;
  if (audio_compression_) {
    auto encoded = audio_codec::encode_pcm16(samples, format.channels, format.sample_rate);
    if (!encoded) return fail(error(Kind::InvalidWav, encoded.error().text()));
    encoded_bytes.assign(encoded->begin(), encoded->end());
    stored = encoded_bytes;
    extension = "opus";
  } else {
    stored = std::string_view(reinterpret_cast<const char*>(audio.bytes.data()), audio.bytes.size());
    extension = "wav";
  }

  const std::string relative_path = directory + "/" + stem + "." + extension;
  const fs::path final_audio = root_ / relative_path;
  const fs::path final_sidecar = root_ / (directory + "/" + stem + ".json");
  const fs::path partial_dir = root_ / "partial";

  StoredRecordingChunk row;
  row.chunk_id = stem;
  row.session_id = chunk.session_id;
  row.source = chunk.source;
  row.relative_path = relative_path;
  row.start_unix_ms = chunk.start_unix_ms;
  row.end_unix_ms = chunk.end_unix_ms;
  row.sample_rate = format.sample_rate;
  row.channels = format.channels;
  row.bits_per_sample = format.bits_per_sample;
  row.byte_length = stored.size();

  ChunkSideMetadata side = sidecar_of(row);
  if (audio_compression_) {
    side.exact_zero_samples = exact_zero_samples;
    side.stored_sha256 = sha256_hex(stored);
  }
  std::string sidecar = json::to_pretty(side);
  sidecar.push_back('\n');

  // Both files are complete and synced in `partial/` before either moves, and the audio moves
  // first: a stop at any step leaves a chunk that the next start's sweep finishes from what it
  // finds (the sidecar describes the audio exactly), or, before the audio's bytes are all
  // written, nothing finished (a sidecar alone, which the sweep removes).
  VD_TRY(create_private_directories(root_, final_audio, partial_dir));
  reach(ChunkWriteStep::WriteSidecar);
  VD_TRY_ASSIGN(staged_sidecar, stage(partial_dir / (stem + ".json.partial"), final_sidecar, sidecar));
  reach(ChunkWriteStep::SyncSidecar);
  VD_TRY(sync_staged(staged_sidecar));
  reach(ChunkWriteStep::WriteAudio);
  VD_TRY_ASSIGN(staged_audio, stage(partial_dir / (stem + "." + extension + ".partial"), final_audio, stored));
  reach(ChunkWriteStep::SyncAudio);
  VD_TRY(sync_staged(staged_audio));
  reach(ChunkWriteStep::MoveAudio);
  VD_TRY(move_into_place(staged_audio));
  reach(ChunkWriteStep::MoveSidecar);
  VD_TRY(move_into_place(staged_sidecar));
  reach(ChunkWriteStep::SyncFolder);
  if (auto synced = platform::sync_folder(final_audio.parent_path()); !synced) {
    return fail(error(Kind::Finalize, errno_text(synced.error().code)));
  }

  reach(ChunkWriteStep::IndexRow);
  if (auto indexed = store_.persist_finalized_chunk(row); !indexed) {
    return fail(RecordingChunkWriterError::index_failed(std::move(indexed).error()));
  }
  return row;
}

}  // namespace vd::adapters
