#include "adapters/run_store/capture_store.hpp"

#include "adapters/performance/field_builders.hpp"
#include "adapters/run_store/store_error.hpp"
#include "common/wav_header.hpp"
#include "diagnostics/report.hpp"
#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "application/ports/performance.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters {

namespace fs = std::filesystem;
using ports::CaptureStoreError;
using Kind = ports::CaptureStoreError::Kind;

namespace {

template <class T>
std::string pretty_line(const T& value) {
  std::string text = json::to_pretty(value);
  text.push_back('\n');
  return text;
}

Result<void, CaptureStoreError> write_private_atomic(const fs::path& path, std::string_view bytes, Kind kind) {
  if (auto w = platform::effects().replace_file(path, bytes); !w) return fail(store_error(kind, w.error().text));
  return {};
}

// Opens `path` for writing, creating it 0600 (set explicitly). Symlinks are not followed.
Result<int, FileError> open_private(const fs::path& path, int extra_flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, kPrivateFileMode);
  if (fd < 0) return fail(FileError::from_errno("open", path, errno));
  if (::fchmod(fd, kPrivateFileMode) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(FileError::from_errno("chmod", path, code));
  }
  return fd;
}

Result<void, CaptureStoreError> truncate_private(const fs::path& path, Kind kind) {
  auto fd = open_private(path, O_TRUNC);
  if (!fd) return fail(store_error(kind, fd.error().text));
  ::close(*fd);
  return {};
}

// Appends one compact JSON line per item; lines already written stay when a later one fails.
template <class T>
Result<void, CaptureStoreError> append_lines(const fs::path& path, const std::vector<T>& items, Kind open_kind,
                                             Kind append_kind) {
  auto fd = open_private(path, O_APPEND);
  if (!fd) return fail(store_error(open_kind, fd.error().text));
  for (const T& item : items) {
    std::string line = json::to_compact(item);
    line.push_back('\n');
    if (!write_all(*fd, line)) {
      const int code = errno;
      ::close(*fd);
      return fail(store_error(append_kind, FileError::from_errno("write", path, code).text));
    }
  }
  if (::close(*fd) != 0) return fail(store_error(append_kind, FileError::from_errno("close", path, errno).text));
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

const json::RecordDesc& json_describe(json::Tag<StoredSourceAudio>) {
  static const auto d = json::record<StoredSourceAudio>(
      "StoredSourceAudio", json::Unknown::Ignore,
      {
          json::field<&StoredSourceAudio::audio_id>("audio_id"),
          json::field<&StoredSourceAudio::relative_path>("relative_path"),
          json::field<&StoredSourceAudio::content_type>("content_type"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<StoredCapture>) {
  using C = StoredCapture;
  static const auto d = json::record<C>(
      "StoredCapture", json::Unknown::Ignore,
      {
          json::field<&C::speaker_features>("speaker_features", {.skip = json::Skip::IfAbsent}),
          json::field<&C::capture_start_ms>("capture_start_ms"),
          json::field<&C::source_audio>("source_audio"),
          json::field<&C::voice_candidates>("voice_candidates", {.defaulted = true, .skip = json::Skip::IfEmpty}),
          json::field<&C::text>("text"),
          json::field<&C::segments>("segments"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<StoredCaptureOwned>) {
  using C = StoredCaptureOwned;
  static const auto d = json::record<C>("StoredCaptureOwned", json::Unknown::Ignore,
                                        {
                                            json::field<&C::capture_start_ms>("capture_start_ms"),
                                            json::field<&C::source_audio>("source_audio"),
                                            json::field<&C::text>("text"),
                                            json::field<&C::segments>("segments"),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CaptureTiming>) {
  static const auto d = json::record<CaptureTiming>(
      "CaptureTiming", json::Unknown::Ignore,
      {
          json::field<&CaptureTiming::capture_start_ms>("capture_start_ms"),
          json::field<&CaptureTiming::duration_ms>("duration_ms"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<CaptureFailure>) {
  static const auto d = json::record<CaptureFailure>("CaptureFailure", json::Unknown::Ignore,
                                                     {json::field<&CaptureFailure::message>("message")});
  return d;
}

std::optional<std::uint64_t> wav_duration_ms(const std::vector<std::uint8_t>& wav) {
  auto header = wav::parse_header(wav);
  if (!header || header->format.sample_rate == 0) return std::nullopt;
  const std::uint64_t frames = header->data_bytes / header->format.frame_bytes();
  return frames * 1000 / header->format.sample_rate;
}

// ---------------------------------------------------------------------------------------
// Store

Result<std::unique_ptr<FileSystemCaptureStore>, CaptureStoreError> FileSystemCaptureStore::new_for_source(
    const CaptureSessionDirs& dirs, const domain::TranscriptSource& source) {
  if (!is_safe_run_id(dirs.run_id)) {
    return fail(store_error(Kind::StorageDirectories, "invalid run id: " + dirs.run_id));
  }
  std::unique_ptr<FileSystemCaptureStore> store(
      new FileSystemCaptureStore(SessionPaths::for_source(dirs, source), dirs.run_lock));
  VD_TRY(store->ensure_session_dirs());
  VD_TRY(truncate_private(store->paths_.transcript_path, Kind::MergedLogOpen));
  VD_TRY(truncate_private(store->paths_.merge_audit_path, Kind::MergeAuditOpen));
  VD_TRY(write_private_atomic(store->paths_.metadata_path.parent_path() / "source.json", json::to_compact(source),
                              Kind::StorageDirectories));
  return store;
}

void FileSystemCaptureStore::use_compressed_audio(CaptureAudioCodec codec) {
  codec_ = std::move(codec);
  paths_.audio_extension = "opus";
}

Result<void, CaptureStoreError> FileSystemCaptureStore::ensure_session_dirs() const {
  for (const fs::path* dir : {&paths_.audios_dir, &paths_.captures_dir}) {
    if (auto made = ensure_private_dir(*dir); !made) {
      return fail(store_error(Kind::StorageDirectories, made.error().text));
    }
  }
  return {};
}

Result<StoredSourceAudio, CaptureStoreError> FileSystemCaptureStore::stored_source_audio(std::uint64_t n) const {
  auto audio = paths_.existing_audio_path(n);
  if (!audio) return fail(store_error(Kind::CaptureWrite, audio.error().text));
  StoredSourceAudio out;
  out.relative_path = replace_invalid_bytes((paths_.audio_relative_dir / audio->filename()).generic_string());
  out.audio_id = out.relative_path;
  for (char& c : out.audio_id) {
    if (c == '/') c = ':';
  }
  out.content_type = audio->extension() == ".opus" ? "audio/ogg" : "audio/wav";
  return out;
}

Result<void, CaptureStoreError> FileSystemCaptureStore::persist_session_metadata(
    const ports::CaptureSessionMetadata& metadata) {
  VD_TRY(ensure_session_dirs());
  return write_private_atomic(paths_.metadata_path, pretty_line(metadata), Kind::MetadataWrite);
}

Result<void, CaptureStoreError> FileSystemCaptureStore::persist_audio(std::uint64_t n,
                                                                     const ports::RecordedAudio& audio) {
  VD_TRY(ensure_session_dirs());
  std::vector<std::uint8_t> encoded;
  const std::vector<std::uint8_t>* stored = &audio.bytes;
  if (codec_) {
    auto opus = codec_->encode(audio.bytes);
    if (!opus) return fail(store_error(Kind::AudioWrite, opus.error().text));
    encoded = std::move(opus).value();
    stored = &encoded;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(stored->data()), stored->size());
  VD_TRY(write_private_atomic(paths_.audio_path(n), bytes, Kind::AudioWrite));

  AudioMetadata meta;
  meta.duration_ms = wav_duration_ms(audio.bytes);
  meta.relative_path = replace_invalid_bytes(paths_.audio_relative_path(n).generic_string());
  return write_private_atomic(paths_.captures_dir / (capture_stem(n) + ".audio.json"), pretty_line(meta),
                              Kind::CaptureWrite);
}

Result<ports::RecordedAudio, CaptureStoreError> FileSystemCaptureStore::persist_processing_audio(
    std::uint64_t capture_index, ports::RecordedAudio audio) {
  VD_TRY(performance::measure(performance::Stage::save_audio, [&] { return persist_audio(capture_index, audio); }));
  if (!codec_) return audio;
  // Processing hears exactly what was stored; the original goes before the decoded copy comes.
  audio = {};
  auto decoded = codec_->read(paths_.audio_path(capture_index));
  if (!decoded) return fail(store_error(Kind::AudioWrite, decoded.error().text));
  return ports::RecordedAudio{std::move(decoded).value(), ports::kWavMediaType};
}

Result<void, CaptureStoreError> FileSystemCaptureStore::persist_capture_timing(std::uint64_t capture_index,
                                                                               std::uint64_t start_ms,
                                                                               std::uint64_t duration_ms) {
  const std::string stem = capture_stem(capture_index);
  VD_TRY(write_private_atomic(paths_.captures_dir / (stem + ".timing.json"),
                              pretty_line(CaptureTiming{start_ms, duration_ms}), Kind::CaptureWrite));
  const fs::path meta_path = paths_.captures_dir / (stem + ".audio.json");
  auto text = read_file(meta_path);
  if (!text) return fail(store_error(Kind::CaptureWrite, text.error().text));
  auto meta = json::from_text<AudioMetadata>(*text);
  if (!meta) return fail(store_error(Kind::CaptureWrite, meta.error().message));
  meta->capture_start_ms = start_ms;
  return write_private_atomic(meta_path, pretty_line(*meta), Kind::CaptureWrite);
}

Result<std::optional<fs::path>, CaptureStoreError> FileSystemCaptureStore::request_state_directory(
    std::uint64_t capture_index) {
  return std::optional<fs::path>(paths_.captures_dir / (capture_stem(capture_index) + ".requests"));
}

Result<void, CaptureStoreError> FileSystemCaptureStore::persist_transcript(std::uint64_t capture_index,
                                                                           std::uint64_t start_ms,
                                                                           const domain::DiarizedTranscript& transcript) {
  // A failed save is reported under the correlation of the capture's cloud recovery scope.
  const diagnostics::DiagnosticAttempt attempt =
      diagnostics::DiagnosticAttempt::make().capture(paths_.captures_dir / (capture_stem(capture_index) + ".requests"));
  performance::Span span =
      performance::Span::begin(performance::Stage::result_save, performance::correlation_fields(attempt.correlation()));
  auto saved = span.context().enter([&]() -> Result<void, CaptureStoreError> {
    VD_TRY(ensure_session_dirs());
    auto source_audio = stored_source_audio(capture_index);
    if (!source_audio) return fail(std::move(source_audio).error());
    StoredCapture record;
    record.speaker_features = transcript.speaker_features;
    record.capture_start_ms = start_ms;
    record.source_audio = std::move(source_audio).value();
    record.voice_candidates = transcript.voice_candidates;
    record.text = transcript.text;
    record.segments = transcript.segments;
    return write_private_atomic(paths_.capture_path(capture_index), pretty_line(record), Kind::CaptureWrite);
  });
  std::move(span).finish(saved ? performance::Outcome::succeeded : performance::Outcome::failed);
  if (!saved) attempt.failed(diagnostics::DiagnosticCode::ResultSaveFailed);
  return saved;
}

Result<void, CaptureStoreError> FileSystemCaptureStore::persist_capture_failure(std::uint64_t capture_index,
                                                                                const std::string& error) {
  return write_private_atomic(paths_.captures_dir / (capture_stem(capture_index) + ".failure.json"),
                              pretty_line(CaptureFailure{error}), Kind::CaptureWrite);
}

Result<void, CaptureStoreError> FileSystemCaptureStore::persist_merge_audit_entries(
    const std::vector<domain::MergeAuditEntry>& entries) {
  VD_TRY(ensure_session_dirs());
  return append_lines(paths_.merge_audit_path, entries, Kind::MergeAuditOpen, Kind::MergeAuditAppend);
}

Result<void, CaptureStoreError> FileSystemCaptureStore::persist_merged_segments(
    const std::vector<domain::MergedTranscriptSegment>& segments) {
  VD_TRY(ensure_session_dirs());
  return append_lines(paths_.transcript_path, segments, Kind::MergedLogOpen, Kind::MergedLogAppend);
}

}  // namespace vd::adapters
