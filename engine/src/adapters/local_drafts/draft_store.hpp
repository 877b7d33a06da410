#pragma once
// Local drafts: rough on-device transcripts of the continuous recording, one per source and
// five-minute window, kept in the recording index beside the chunks they come from. The store
// switches drafts on and off (epochs), discovers new windows from the recorded chunks, reports
// the service's state, lists drafts with their latest revision, plays a draft's audio back,
// retries finished drafts, keeps the background worker's bookkeeping and processes one pending
// draft at a time.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/local_draft.hpp"

namespace vd::adapters::local_drafts {

inline constexpr uint64_t kWindowMs = 300'000;
inline constexpr uint64_t kStalePendingMs = 3'600'000;
inline constexpr uint64_t kStaleHeartbeatMs = 30'000;
inline constexpr uint64_t kDelayedMs = 600'000;
inline constexpr uint64_t kActiveSourceMs = 60'000;
inline constexpr uint64_t kListRangeMs = 86'400'000;
inline constexpr std::size_t kListLimit = 2000;
inline constexpr uint64_t kPlaybackLeaseMs = 60'000;
inline constexpr uint64_t kAssembleMaxSeconds = 320;
inline constexpr uint64_t kContextMs = 10'000;
inline constexpr uint64_t kWorkLeaseMs = 360'000;
inline constexpr const char* kDraftModel = "apple-speech-transcriber";

struct DraftError {
  enum class Kind { Database, Store, Json, Message };
  Kind kind = Kind::Message;
  std::string message{};

  static DraftError database(std::string text) { return {Kind::Database, std::move(text)}; }
  static DraftError store(const ports::RecordingStoreError& e) { return {Kind::Store, e.text()}; }
  static DraftError text_of(std::string text) { return {Kind::Message, std::move(text)}; }
  std::string text() const { return message; }
};

// The service state as `draft status` prints it.
struct DraftStatus {
  bool enabled = false;
  std::string state{};
  uint64_t pending = 0;
  uint64_t failed = 0;
  std::optional<uint64_t> latest_completed_ms{};
  std::optional<std::string> error{};
  bool operator==(const DraftStatus&) const = default;
};

struct DraftItem {
  int64_t id = 0;
  std::string source{};  // "microphone" or "application:<bundle id>"
  std::optional<std::string> source_name{};
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string status{};
  int64_t revision = 0;
  std::optional<std::string> error{};
  bool audio_available = false;
  uint64_t audio_start_ms = 0;
  json::Value segments{};
  bool operator==(const DraftItem&) const = default;
};

struct DraftList {
  std::vector<DraftItem> items{};
  bool truncated = false;
  bool operator==(const DraftList&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<DraftStatus>);
const json::RecordDesc& json_describe(json::Tag<DraftItem>);
const json::RecordDesc& json_describe(json::Tag<DraftList>);

class DraftStore {
 public:
  // Opens (creating and migrating when needed) the recording index of the root.
  static Result<DraftStore, DraftError> open(const std::filesystem::path& recording_root);

  Result<void, DraftError> set_enabled(bool enabled, uint64_t now);
  Result<DraftStatus, DraftError> status(uint64_t now);
  Result<DraftList, DraftError> list(uint64_t from, uint64_t to);
  Result<std::vector<std::uint8_t>, DraftError> audio(int64_t id, uint64_t now);
  Result<void, DraftError> retry(int64_t id, uint64_t now);
  Result<void, DraftError> discover(uint64_t now, uint64_t retention_ms);

  Result<void, DraftError> heartbeat(const std::optional<std::string>& error, uint64_t now);
  Result<void, DraftError> preparing();
  Result<void, DraftError> recover();
  // Whether a transcription other than a draft holds a live transcription slot.
  Result<bool, DraftError> manual_processing(uint64_t now);
  Result<void, DraftError> finish_status(int64_t id, const std::string& status, const std::optional<std::string>& error,
                                         uint64_t now);

  // Turns the newest pending draft into a revision. True when a draft was taken, whatever came
  // of it; false when there was nothing to do (disabled, nothing pending, a user transcription
  // running, no free slot).
  Result<bool, DraftError> process_one_cancellable(ports::Transcriber& transcriber, const std::string& language,
                                                   uint64_t now, const std::atomic<bool>& cancel);

  SqliteRecordingStore& recording_store() { return store_; }

 private:
  struct Draft;
  explicit DraftStore(SqliteRecordingStore store) : store_(std::move(store)) {}
  Result<std::pair<bool, int64_t>, DraftError> control_switch();
  // Empty when the draft was recognised; else the failure text.
  Result<std::optional<std::string>, DraftError> process(const Draft& draft, ports::Transcriber& transcriber,
                                                         const std::string& language, uint64_t now,
                                                         int64_t generation, const std::string& owner);
  bool chunks_intact(const std::vector<ports::StoredRecordingChunk>& chunks, uint64_t start, uint64_t end) const;

  SqliteRecordingStore store_;
};

}  // namespace vd::adapters::local_drafts
