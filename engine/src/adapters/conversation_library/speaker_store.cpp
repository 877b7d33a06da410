#include "adapters/conversation_library/speaker_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "adapters/conversation_library/file_checks.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using ports::SpeakerStoreError;
using Kind = SpeakerStoreError::Kind;

constexpr std::string_view kBackupSuffix = ".replacement.json";

SpeakerStoreError err(Kind kind, std::string text) { return {kind, std::move(text)}; }
SpeakerStoreError replacement_error(std::string cause) {
  return {Kind::NameRegistry, "speaker replacement: " + std::move(cause)};
}

// The embedding file as stored: "speaker_name" is accepted for "speaker_id", other keys are
// ignored when reading.
struct StoredEmbedding {
  std::string speaker_id;
  std::string model;
  std::vector<float> vector;
  bool operator==(const StoredEmbedding&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<StoredEmbedding>) {
  static const auto d = json::record<StoredEmbedding>(
      "KnownSpeakerEmbedding", json::Unknown::Ignore,
      {
          json::field<&StoredEmbedding::speaker_id>("speaker_id", {.aliases = {"speaker_name"}}),
          json::field<&StoredEmbedding::model>("model"),
          json::field<&StoredEmbedding::vector>("vector"),
      });
  return d;
}

// The old pair of a replacement in progress.
struct Backup {
  std::string speaker_id;
  std::vector<std::uint8_t> audio;
  std::optional<std::vector<std::uint8_t>> embedding;
  bool operator==(const Backup&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Backup>) {
  static const auto d = json::record<Backup>("Backup", json::Unknown::Ignore,
                                             {
                                                 json::field<&Backup::speaker_id>("speaker_id"),
                                                 json::field<&Backup::audio>("audio"),
                                                 json::field<&Backup::embedding>("embedding"),
                                             });
  return d;
}

bool metadata_readable(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

std::vector<std::uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string_view as_text(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Flushes a folder's entries to stable storage.
Result<void, std::string> sync_dir(const fs::path& dir) {
  if (auto synced = platform::sync_folder(dir); !synced) {
    return fail(FileError::from_errno("sync folder", dir, synced.error().code).text);
  }
  return {};
}

Result<void, SpeakerStoreError> replacement_write(const fs::path& path, std::string_view bytes) {
  if (auto w = platform::effects().replace_file(path, bytes); !w) return fail(replacement_error(w.error().text));
  return {};
}

// Creates `path` exclusively and writes it durably; false with `error` set on failure, `created`
// telling whether the file came to exist.
bool create_exclusive(const fs::path& path, std::string_view bytes, bool& created, std::string& error) {
  platform::ReplaceOptions options;
  options.replace_existing = false;
  options.sync_folder = false;
  if (auto w = platform::effects().replace_file(path, bytes, options); !w) {
    const bool create = w.error().operation == "create" || w.error().code == EEXIST;
    error = FileError::from_errno(create ? "create" : "write", path, w.error().code).text;
    return false;
  }
  created = true;
  return true;
}

Result<void, SpeakerStoreError> finish_replacement(const fs::path& dir, const fs::path& backup_path) {
  if (::unlink(backup_path.c_str()) != 0)
    return fail(replacement_error(FileError::from_errno("remove", backup_path, errno).text));
  if (auto s = sync_dir(dir); !s) return fail(replacement_error(s.error()));
  return {};
}

}  // namespace

namespace speaker_store {

std::string embedding_text(const domain::KnownSpeakerEmbedding& embedding) {
  return json::to_pretty(StoredEmbedding{embedding.speaker_id, embedding.model, embedding.vector});
}

}  // namespace speaker_store

Result<fs::path, SpeakerStoreError> FileSystemSpeakerStore::sample_path(const std::string& id) const {
  VD_TRY(speaker_names::validate_speaker_id(id));
  return sample_dir_ / (id + ".wav");
}

Result<fs::path, SpeakerStoreError> FileSystemSpeakerStore::embedding_path(const std::string& id) const {
  VD_TRY(speaker_names::validate_speaker_id(id));
  return speaker_dir_ / (id + ".embedding.json");
}

Result<fs::path, SpeakerStoreError> FileSystemSpeakerStore::existing_sample_path(const std::string& id) const {
  VD_TRY_ASSIGN(path, sample_path(id));
  if (is_regular(path)) {
    VD_TRY_ASSIGN(entries, list_sample_entries_unlocked());
    for (const auto& e : entries)
      if (e.speaker_id == id) return path;
  }
  return fail(err(Kind::SampleNotFound, id));
}

Result<std::vector<ports::SpeakerSampleEntry>, SpeakerStoreError> FileSystemSpeakerStore::list_sample_entries_unlocked()
    const {
  std::vector<ports::SpeakerSampleEntry> entries;
  if (!metadata_readable(sample_dir_)) return entries;
  VD_TRY_ASSIGN(registry, SpeakerNames::load(speaker_dir_));
  std::error_code ec;
  fs::directory_iterator it(sample_dir_, ec);
  if (ec) return fail(err(Kind::ListSamples, ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(err(Kind::ListSamples, ec.message()));
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.size() <= 4 || !name.ends_with(".wav")) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    if (!is_valid_utf8(stem))
      return fail(err(Kind::ListSamples, "speaker sample filename is not valid UTF-8: " + path.string()));
    entries.push_back({stem, registry.display_name(stem), path});
  }
  if (ec) return fail(err(Kind::ListSamples, ec.message()));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.speaker_id < b.speaker_id; });
  return entries;
}

Result<domain::KnownSpeakerEmbedding, SpeakerStoreError> FileSystemSpeakerStore::read_embedding_unlocked(
    const std::string& id) const {
  VD_TRY_ASSIGN(path, embedding_path(id));
  if (!metadata_readable(path)) return fail(err(Kind::SampleNotFound, id));
  auto text = read_file(path);
  if (!text) return fail(err(Kind::ReadEmbedding, text.error().text));
  auto stored = json::from_text<StoredEmbedding>(*text);
  if (!stored) return fail(err(Kind::ReadEmbedding, stored.error().message));
  if (stored->speaker_id != id)
    return fail(err(Kind::ReadEmbedding, "speaker ID mismatch: expected " + id + ", got " + stored->speaker_id));
  auto embedding = domain::KnownSpeakerEmbedding::create(stored->speaker_id, stored->model, std::move(stored->vector));
  if (!embedding) return fail(err(Kind::ReadEmbedding, "embedding holds a non-finite value"));
  return std::move(*embedding);
}

Result<void, SpeakerStoreError> FileSystemSpeakerStore::create_sample_locked(
    const std::string& id, const std::string& display_name, const std::vector<std::uint8_t>& wav,
    const domain::KnownSpeakerEmbedding& embedding, const std::optional<RegistrationOrigin>& origin,
    SpeakerNames& registry) {
  VD_TRY_ASSIGN(wav_path, sample_path(id));
  VD_TRY_ASSIGN(emb_path, embedding_path(id));
  if (origin) {
    if (auto found = registry.registration_for(*origin)) {
      if (*found == id && is_regular(wav_path) && is_regular(emb_path)) return {};
      return fail(err(Kind::NameRegistry, "This audio has already been registered; reload registrations"));
    }
  }
  if (metadata_readable(wav_path)) return fail(err(Kind::SampleExists, id));
  if (registry.entries().contains(id)) return fail(err(Kind::ReservedByHistory, id));
  if (auto made = create_private_dirs(sample_dir_); !made) return fail(err(Kind::CreateDirectory, made.error().text));

  bool emb_created = false;
  bool wav_created = false;
  std::optional<SpeakerStoreError> failure;
  std::string error;
  if (!create_exclusive(emb_path, speaker_store::embedding_text(embedding), emb_created, error)) {
    failure = err(Kind::WriteEmbedding, error);
  } else if (!create_exclusive(wav_path, as_text(wav), wav_created, error)) {
    failure = err(Kind::WriteSample, error);
  } else {
    SpeakerNames updated = registry;
    updated.rename(id, display_name);
    updated.set_origin(id, origin);
    if (auto saved = updated.save(speaker_dir_); !saved) {
      failure = saved.error();
    } else {
      registry = std::move(updated);
      return {};
    }
  }
  // Undo what this call created, sample first.
  for (const auto& [created, path] : {std::pair{wav_created, wav_path}, std::pair{emb_created, emb_path}}) {
    if (created && ::unlink(path.c_str()) != 0) {
      return fail(err(Kind::NameRegistry, failure->text() + "; registration cleanup failed for " + path.string() +
                                              ": " + errno_text(errno)));
    }
  }
  return fail(std::move(*failure));
}

Result<void, SpeakerStoreError> FileSystemSpeakerStore::recover_replacements() const {
  std::error_code ec;
  fs::directory_iterator it(speaker_dir_, ec);
  if (ec) return fail(replacement_error(ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(replacement_error(ec.message()));
    const fs::path backup_path = it->path();
    const std::string name = backup_path.filename().string();
    if (!is_valid_utf8(name) || !name.ends_with(kBackupSuffix)) continue;
    auto text = read_file(backup_path, SIZE_MAX / 2);
    if (!text) return fail(replacement_error(text.error().text));
    auto backup = json::from_text<Backup>(*text);
    if (!backup) return fail(replacement_error(backup.error().message));
    VD_TRY_ASSIGN(wav_path, sample_path(backup->speaker_id));
    VD_TRY_ASSIGN(emb_path, embedding_path(backup->speaker_id));
    VD_TRY(replacement_write(wav_path, as_text(backup->audio)));
    if (!backup->embedding) {
      if (::unlink(emb_path.c_str()) != 0 && errno != ENOENT)
        return fail(replacement_error(FileError::from_errno("remove", emb_path, errno).text));
    } else {
      VD_TRY(replacement_write(emb_path, as_text(*backup->embedding)));
    }
    VD_TRY(finish_replacement(speaker_dir_, backup_path));
  }
  if (ec) return fail(replacement_error(ec.message()));
  return {};
}

namespace {

// The frame of every store operation: the speaker-names lock, then recovery of interrupted
// replacements, then the operation; the lock is released on return.
template <class F>
auto locked(const FileSystemSpeakerStore& store, F&& op) -> decltype(op()) {
  auto lock = speaker_names::lock(store.speaker_dir());
  if (!lock) return fail(std::move(lock.error()));
  if (auto r = store.recover_replacements(); !r) return fail(std::move(r.error()));
  return op();
}

}  // namespace

Result<ports::KnownSpeakerSample, SpeakerStoreError> FileSystemSpeakerStore::read_sample(const std::string& id) {
  return locked(*this, [&]() -> Result<ports::KnownSpeakerSample, SpeakerStoreError> {
    VD_TRY_ASSIGN(path, existing_sample_path(id));
    auto bytes = read_file(path, SIZE_MAX / 2);
    if (!bytes) return fail(err(Kind::ReadSample, bytes.error().text));
    return ports::KnownSpeakerSample{id, to_bytes(*bytes)};
  });
}

Result<std::vector<std::string>, SpeakerStoreError> FileSystemSpeakerStore::list_samples() {
  VD_TRY_ASSIGN(entries, list_sample_entries());
  std::vector<std::string> ids;
  for (auto& e : entries) ids.push_back(std::move(e.speaker_id));
  return ids;
}

Result<std::vector<ports::SpeakerSampleEntry>, SpeakerStoreError> FileSystemSpeakerStore::list_sample_entries() {
  return locked(*this, [&] { return list_sample_entries_unlocked(); });
}

Result<void, SpeakerStoreError> FileSystemSpeakerStore::create_sample(const std::string& id,
                                                                      const std::string& display_name,
                                                                      const std::vector<std::uint8_t>& wav,
                                                                      const domain::KnownSpeakerEmbedding& embedding) {
  VD_TRY(speaker_names::validate_speaker_id(id));
  VD_TRY(speaker_names::validate_display_name(display_name));
  if (embedding.speaker_id != id)
    return fail(err(Kind::WriteEmbedding, "speaker ID mismatch: expected " + id + ", got " + embedding.speaker_id));
  return locked(*this, [&]() -> Result<void, SpeakerStoreError> {
    VD_TRY_ASSIGN(registry, SpeakerNames::load(speaker_dir_));
    return create_sample_locked(id, display_name, wav, embedding, std::nullopt, registry);
  });
}

Result<void, SpeakerStoreError> FileSystemSpeakerStore::remove_sample(const std::string& id) {
  return locked(*this, [&]() -> Result<void, SpeakerStoreError> {
    VD_TRY_ASSIGN(wav_path, existing_sample_path(id));
    VD_TRY_ASSIGN(registry, SpeakerNames::load(speaker_dir_));
    // The entry stays after the files are gone, so the id is never handed out again.
    if (!registry.entries().contains(id)) {
      registry.rename(id, id);
      VD_TRY(registry.save(speaker_dir_));
    }
    if (::unlink(wav_path.c_str()) != 0)
      return fail(err(Kind::DeleteSample, FileError::from_errno("remove", wav_path, errno).text));
    VD_TRY_ASSIGN(emb_path, embedding_path(id));
    if (metadata_readable(emb_path) && ::unlink(emb_path.c_str()) != 0)
      return fail(err(Kind::DeleteSample, FileError::from_errno("remove", emb_path, errno).text));
    return {};
  });
}

Result<domain::KnownSpeakerEmbedding, SpeakerStoreError> FileSystemSpeakerStore::read_embedding(
    const std::string& id) {
  return locked(*this, [&] { return read_embedding_unlocked(id); });
}

Result<void, SpeakerStoreError> FileSystemSpeakerStore::rename_speaker(const std::string& id,
                                                                       const std::string& display_name) {
  VD_TRY(speaker_names::validate_speaker_id(id));
  VD_TRY(speaker_names::validate_display_name(display_name));
  return locked(*this, [&]() -> Result<void, SpeakerStoreError> {
    VD_TRY_ASSIGN(registry, SpeakerNames::load(speaker_dir_));
    VD_TRY(existing_sample_path(id));
    registry.rename(id, display_name);
    return registry.save(speaker_dir_);
  });
}

Result<void, SpeakerStoreError> FileSystemSpeakerStore::replace_sample(const std::string& id,
                                                                       const std::vector<std::uint8_t>& wav,
                                                                       const domain::KnownSpeakerEmbedding& embedding) {
  VD_TRY(speaker_names::validate_speaker_id(id));
  if (embedding.speaker_id != id) return fail(err(Kind::WriteEmbedding, "speaker ID mismatch"));
  return locked(*this, [&]() -> Result<void, SpeakerStoreError> {
    const std::string new_embedding = speaker_store::embedding_text(embedding);
    VD_TRY_ASSIGN(wav_path, existing_sample_path(id));
    VD_TRY_ASSIGN(emb_path, embedding_path(id));
    Backup backup{id, {}, std::nullopt};
    auto old_wav = read_file(wav_path, SIZE_MAX / 2);
    if (!old_wav) return fail(replacement_error(old_wav.error().text));
    backup.audio = to_bytes(*old_wav);
    if (auto old_emb = read_file(emb_path, SIZE_MAX / 2)) {
      backup.embedding = to_bytes(*old_emb);
    } else if (old_emb.error().code != ENOENT) {
      return fail(replacement_error(old_emb.error().text));
    }
    const fs::path backup_path = speaker_dir_ / (id + std::string(kBackupSuffix));
    VD_TRY(replacement_write(backup_path, json::to_compact(backup)));

    auto written = replacement_write(wav_path, as_text(wav));
    if (written) written = replacement_write(emb_path, new_embedding);
    if (written) return finish_replacement(speaker_dir_, backup_path);

    // Put the old pair back at once; if that fails too, the backup stays for the next operation.
    auto restored = [&]() -> Result<void, SpeakerStoreError> {
      VD_TRY(replacement_write(wav_path, as_text(backup.audio)));
      if (!backup.embedding) {
        if (::unlink(emb_path.c_str()) != 0 && errno != ENOENT)
          return fail(replacement_error(FileError::from_errno("remove", emb_path, errno).text));
      } else {
        VD_TRY(replacement_write(emb_path, as_text(*backup.embedding)));
      }
      return finish_replacement(speaker_dir_, backup_path);
    }();
    if (restored) return fail(std::move(written.error()));
    return fail(replacement_error(written.error().text() + "; recovery pending: " + restored.error().text()));
  });
}

Result<std::vector<std::string>, SpeakerStoreError> FileSystemSpeakerStore::refresh_embeddings(
    ports::SpeakerEmbedder& embedder, const std::function<bool(std::string_view)>& retired) {
  return locked(*this, [&]() -> Result<std::vector<std::string>, SpeakerStoreError> {
    VD_TRY_ASSIGN(entries, list_sample_entries_unlocked());
    std::vector<ports::SpeakerClip> clips;
    std::string first_model;
    for (const ports::SpeakerSampleEntry& entry : entries) {
      // An embedding that cannot be read is left to the readers, which report it.
      auto embedding = read_embedding_unlocked(entry.speaker_id);
      if (!embedding || !retired(embedding->model)) continue;
      auto wav = read_file(entry.sample_path, SIZE_MAX / 2);
      if (!wav) return fail(err(Kind::ReadSample, wav.error().text));
      if (clips.empty()) first_model = embedding->model;
      clips.push_back({entry.speaker_id, {to_bytes(*wav), "audio/wav"}});
    }
    std::vector<std::string> refreshed;
    if (clips.empty()) return refreshed;
    auto made = embedder.embed_speakers(clips);
    if (!made) {
      return fail(err(Kind::WriteEmbedding, "the voice of " + clips.front().speaker_label +
                                                " was registered with the earlier embedding model " + first_model +
                                                " and could not be embedded again from its sample: " +
                                                made.error().text()));
    }
    for (std::size_t i = 0; i < clips.size() && i < made->size(); ++i) {
      domain::KnownSpeakerEmbedding& fresh = (*made)[i];
      if (retired(fresh.model)) continue;
      fresh.speaker_id = clips[i].speaker_label;
      VD_TRY_ASSIGN(emb_path, embedding_path(fresh.speaker_id));
      if (auto w = platform::effects().replace_file(emb_path, speaker_store::embedding_text(fresh)); !w)
        return fail(err(Kind::WriteEmbedding, w.error().text));
      refreshed.push_back(fresh.speaker_id);
    }
    return refreshed;
  });
}

}  // namespace vd::adapters
