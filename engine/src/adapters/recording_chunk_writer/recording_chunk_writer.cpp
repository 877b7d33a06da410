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

int last_errno() { return errno != 0 ? errno : EIO; }

}  // namespace

Result<fs::path, int> move_aside(const fs::path& path) {
  for (unsigned n = 1; n < 1000; ++n) {
    fs::path aside = path;
    aside += n == 1 ? std::string(kAsideSuffix) : std::string(kAsideSuffix) + "-" + std::to_string(n);
    struct stat st{};
    if (::lstat(aside.c_str(), &st) == 0) continue;
    // In the same folder, so never across disks; a link is renamed itself, its target untouched.
    if (::rename(path.c_str(), aside.c_str()) != 0) return fail(last_errno());
    return aside;
  }
  return fail(EEXIST);
}

int move_chunk_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return last_errno();
  // The chunk folder is on another disk than `partial/` (the user linked `chunks` there): the
  // file is copied beside its final name, synced and renamed into place, and only then is the
  // staged file removed, so that a stop at any point leaves one whole copy.
  auto bytes = read_file(from);
  if (!bytes) return bytes.error().code != 0 ? bytes.error().code : EIO;
  const fs::path moving = to.parent_path() / ("." + to.filename().string() + std::string(kMovingSuffix));
  // Staged under `moving`, synced, renamed into place, and the folder synced: the two disks keep
  // no order between them, so the copy's name is durable before the staged file goes.
  if (auto placed = platform::effects().replace_file(to, *bytes, {.temporary = moving}); !placed) {
    return placed.error().code != 0 ? placed.error().code : EIO;
  }
  if (::unlink(from.c_str()) != 0) return last_errno();
  return 0;
}

Result<void, std::string> real_folder(const fs::path& root, const fs::path& relative, ports::Logger* logger) {
  fs::path at = root;
  bool linked = false;
  for (const auto& piece : relative) {
    at /= piece;
    // A link to a folder is the user's (a folder moved to another disk and linked back) and is
    // followed, as the root itself is. Only what cannot hold chunks is moved aside: a link to a
    // file, a link that dangles or loops, a file in the way.
    struct stat st{};
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      linked = ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      continue;
    }
    if (::lstat(at.c_str(), &st) == 0) {
      const bool link = S_ISLNK(st.st_mode);
      struct stat target{};
      const int cause = link && ::stat(at.c_str(), &target) != 0 ? errno : 0;
      auto aside = move_aside(at);
      if (!aside) return fail("could not move " + at.string() + " aside: " + errno_text(aside.error()));
      if (logger != nullptr) {
        const std::string what = !link       ? std::string("not a folder")
                                 : cause != 0 ? "a link that leads to no folder (" + errno_text(cause) + ")"
                                              : std::string("a link to something that is not a folder");
        (void)logger->info("moved " + fs::relative(at, root).string() + " aside to " + aside->filename().string() +
                           ": it is " + what + " where the recorder keeps a folder, and cannot hold chunks; " +
                           "recording goes on in a new folder");
      }
    } else if (errno != ENOENT) {
      return fail(at.string() + ": " + errno_text(last_errno()));
    }
    linked = false;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return fail(at.string() + ": " + errno_text(last_errno()));
    if (auto synced = platform::sync_folder(at.parent_path()); !synced) return fail(synced.error().text);
  }
  // The folder a chunk or its scratch files go in is private, whoever made it; a folder the user
  // linked in keeps the mode the user gave it.
  if (!linked && ::chmod(at.c_str(), 0700) != 0) return fail(at.string() + ": " + errno_text(last_errno()));
  return {};
}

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

Result<void, RecordingChunkWriterError> FileRecordingChunkWriter::stage(const fs::path& path, std::string_view bytes,
                                                                       ChunkWriteStep write_step,
                                                                       ChunkWriteStep sync_step) const {
  auto failed = [&](std::string_view what, int code) {
    return error(Kind::PartialWrite, std::string(what) + ": " + path.string() + ": " + errno_text(code));
  };
  auto failed_as = [](const FileError& e) { return error(Kind::PartialWrite, e.text); };
  reach(write_step);
  auto opened = platform::SyncedFile::open(path);
  if (!opened && opened.error().operation == "create") {
    // Something other than a regular file holds the scratch name (a link, a folder): it is kept
    // aside, never written through.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      auto aside = move_aside(path);
      if (!aside) return fail(failed("create", aside.error()));
      if (logger_ != nullptr) {
        (void)logger_->info("moved partial/" + path.filename().string() + " aside to " + aside->filename().string() +
                            ": it is not a regular file, and is never written through");
      }
      opened = platform::SyncedFile::open(path);
    }
  }
  if (!opened) return fail(failed_as(opened.error()));
  platform::SyncedFile& file = *opened;
  if (const int code = injected(write_step); code != 0) {
    // As a full disk fails a write: part of the bytes is in the file.
    (void)file.write(bytes.substr(0, bytes.size() / 2));
    return fail(failed("write", code));
  }
  if (auto written = file.write(bytes); !written) return fail(failed_as(written.error()));
  reach(sync_step);
  if (const int code = injected(sync_step); code != 0) return fail(failed("fsync", code));
  if (auto synced = file.sync(); !synced) return fail(failed_as(synced.error()));
  if (auto closed = file.close(); !closed) return fail(failed_as(closed.error()));
  return {};
}

Result<void, RecordingChunkWriterError> FileRecordingChunkWriter::move(const fs::path& from, const fs::path& to,
                                                                      ChunkWriteStep step) const {
  reach(step);
  int code = injected(step);
  if (code == 0) code = move_chunk_file(from, to);
  if (code != 0) return fail(error(Kind::Finalize, "rename: " + to.string() + ": " + errno_text(code)));
  return {};
}

Result<StoredRecordingChunk, RecordingChunkWriterError> FileRecordingChunkWriter::write_wav_chunk(
    const ports::RecordedChunk& chunk) {
  VD_TRY_ASSIGN(prepared, prepare(chunk));
  VD_TRY(place(prepared));
  VD_TRY(index(prepared.row));
  return std::move(prepared.row);
}

Result<PreparedChunk, RecordingChunkWriterError> FileRecordingChunkWriter::prepare(ports::RecordedChunk chunk) const {
  ports::RecordedAudio& audio = chunk.audio;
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

  // What is stored: the Ogg Opus encoding, or the chunk's own WAV bytes (moved, not copied).
  PreparedChunk prepared;
  std::string extension;
  if (audio_compression_) {
    auto encoded = audio_codec::encode_pcm16(samples, format.channels, format.sample_rate);
    if (!encoded) return fail(error(Kind::InvalidWav, encoded.error().text()));
    prepared.stored.assign(encoded->begin(), encoded->end());
    extension = "opus";
  } else {
    prepared.stored = std::move(audio.bytes);
    extension = "wav";
  }

  StoredRecordingChunk& row = prepared.row;
  row.chunk_id = stem;
  row.session_id = chunk.session_id;
  row.source = chunk.source;
  row.relative_path = directory + "/" + stem + "." + extension;
  row.start_unix_ms = chunk.start_unix_ms;
  row.end_unix_ms = chunk.end_unix_ms;
  row.sample_rate = format.sample_rate;
  row.channels = format.channels;
  row.bits_per_sample = format.bits_per_sample;
  row.byte_length = prepared.stored.size();

  ChunkSideMetadata side = sidecar_of(row);
  if (audio_compression_) {
    side.exact_zero_samples = exact_zero_samples;
    side.stored_sha256 = sha256_hex(prepared.bytes());
  }
  prepared.sidecar = json::to_pretty(side);
  prepared.sidecar.push_back('\n');
  return prepared;
}

namespace {

// The scratch names of a chunk's two files in `partial/`.
fs::path staged_audio_of(const fs::path& root, const StoredRecordingChunk& row) {
  return root / "partial" / (row.relative_path.filename().string() + ".partial");
}
fs::path staged_sidecar_of(const fs::path& root, const StoredRecordingChunk& row) {
  return root / "partial" / (row.chunk_id + ".json.partial");
}

}  // namespace

Result<void, RecordingChunkWriterError> FileRecordingChunkWriter::stage_only(const PreparedChunk& chunk) const {
  const std::string directory = chunk.row.relative_path.parent_path().string();
  if (auto made = real_folder(root_, directory, logger_); !made) return fail(error(Kind::ChunkDirectory, made.error()));
  if (auto made = real_folder(root_, "partial", logger_); !made) return fail(error(Kind::ChunkDirectory, made.error()));
  VD_TRY(stage(staged_sidecar_of(root_, chunk.row), chunk.sidecar, ChunkWriteStep::WriteSidecar,
               ChunkWriteStep::SyncSidecar));
  VD_TRY(stage(staged_audio_of(root_, chunk.row), chunk.bytes(), ChunkWriteStep::WriteAudio,
               ChunkWriteStep::SyncAudio));
  return {};
}

Result<void, RecordingChunkWriterError> FileRecordingChunkWriter::finish_staged(const StoredRecordingChunk& row) const {
  const fs::path final_audio = root_ / row.relative_path;
  const fs::path final_sidecar = fs::path(final_audio).replace_extension("json");
  if (auto made = real_folder(root_, row.relative_path.parent_path(), logger_); !made) {
    return fail(error(Kind::ChunkDirectory, made.error()));
  }
  VD_TRY(move(staged_audio_of(root_, row), final_audio, ChunkWriteStep::MoveAudio));
  VD_TRY(move(staged_sidecar_of(root_, row), final_sidecar, ChunkWriteStep::MoveSidecar));
  reach(ChunkWriteStep::SyncFolder);
  if (const int code = injected(ChunkWriteStep::SyncFolder); code != 0) {
    return fail(error(Kind::Finalize, "fsync: " + final_audio.parent_path().string() + ": " + errno_text(code)));
  }
  if (auto synced = platform::sync_folder(final_audio.parent_path()); !synced) {
    return fail(error(Kind::Finalize, synced.error().text));
  }
  return {};
}

Result<void, RecordingChunkWriterError> FileRecordingChunkWriter::place(const PreparedChunk& chunk) const {
  // Both files are complete and synced in `partial/` before either moves, and the audio moves
  // first: a stop at any step leaves a chunk that the next start's sweep finishes from what it
  // finds, or, before the audio's bytes are all written, nothing finished (a sidecar alone,
  // which the sweep removes). A failed step removes nothing: the caller writes the same chunk
  // again from its bytes (a file whose sync failed is never trusted again: it is rewritten
  // whole), and what a stop leaves stays for the next start.
  VD_TRY(stage_only(chunk));
  return finish_staged(chunk.row);
}

Result<void, RecordingChunkWriterError> FileRecordingChunkWriter::index(const StoredRecordingChunk& row) const {
  reach(ChunkWriteStep::IndexRow);
  if (const int code = injected(ChunkWriteStep::IndexRow); code != 0) {
    return fail(RecordingChunkWriterError::index_failed(ports::RecordingStoreError::query(errno_text(code))));
  }
  if (auto indexed = store_.persist_finalized_chunk(row); !indexed) {
    return fail(RecordingChunkWriterError::index_failed(std::move(indexed).error()));
  }
  return {};
}

}  // namespace vd::adapters
