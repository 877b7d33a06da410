#pragma once
// Local storage of person summaries under <storage root>/speaker-summaries/: the opt-in
// (settings.json), one state file per speaker (<id hash>.json, <id hash> being the lower-case
// hex SHA-256 of the speaker id) with its lock, and the shared daily-limit deadline
// (daily-limit.json). Every file is replaced whole through a synced temporary file; exclusion
// between processes rests on advisory locks taken without waiting.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/usecase/speaker_summary.hpp"
#include "common/file_lock.hpp"
#include "common/result.hpp"

namespace vd::adapters::speaker_summary {

using usecase::speaker_summary::Error;
using usecase::speaker_summary::State;

inline constexpr const char* kBusy = "person_summary_busy";
inline constexpr const char* kVersionUnsupported = "person_summary_version_unsupported";
inline constexpr const char* kSpeakersUnavailable = "person_summary_speakers_unavailable";
inline constexpr const char* kSpeakerNotFound = "person_summary_speaker_not_found";

// The configuration's conversation storage root, the audio root that locates the voice
// library's samples, and the language summaries are written in ("ja" or "en").
struct Roots {
  std::filesystem::path storage_root;
  std::filesystem::path audio_root;
  std::string language = "ja";
};

std::filesystem::path directory(const std::filesystem::path& storage_root);
// <storage root>/speaker-summaries/<id hash>.json
std::filesystem::path path(const std::filesystem::path& storage_root, const std::string& speaker_id);
// <storage root>/speaker-summaries/<id hash>.cache.json, guarded by the person's lock.
std::filesystem::path cache_path(const std::filesystem::path& storage_root, const std::string& speaker_id);
std::filesystem::path settings_path(const std::filesystem::path& storage_root);
std::filesystem::path daily_limit_path(const std::filesystem::path& storage_root);

// The exclusive lock of `guarded` (its lock file has the extension "lock"), taken without
// waiting: "person_summary_busy" when held elsewhere.
Result<FileLock, Error> lock(const std::filesystem::path& guarded);

// A missing file is the default state; a state file of another version is refused.
Result<State, Error> load(const std::filesystem::path& state_path);
// The folder must exist (`lock` creates it).
Result<void, Error> save(const std::filesystem::path& state_path, const State& state);

// The opt-in; off without a settings file, an error (never off) for one without `enabled`.
Result<bool, Error> enabled(const Roots& roots);
// Writes the opt-in under its lock; saved summaries stay as they are.
Result<void, Error> configure(const Roots& roots, bool value);

// Whether the voice library holds a sample of exactly this speaker id.
Result<void, Error> registered(const Roots& roots, const std::string& speaker_id);

// The ids of the registered speakers, each once.
Result<std::vector<std::string>, Error> registered_speakers(const Roots& roots);

// The whole text of a person-summary file, or nothing when it does not exist; and its
// replacement through a synced private temporary file.
Result<std::optional<std::string>, Error> read_text(const std::filesystem::path& file);
Result<void, Error> write_text(const std::filesystem::path& file, std::string_view text);

// The daily-limit deadline, Unix milliseconds; 0 without a file. The writer holds its lock.
Result<std::uint64_t, Error> read_cooldown(const std::filesystem::path& daily_limit);
Result<void, Error> save_cooldown(const std::filesystem::path& daily_limit, std::uint64_t deadline_ms);

// "person_summary_invalid_data": a stored file or a reply that does not read as what it should.
Error invalid_data();

}  // namespace vd::adapters::speaker_summary
