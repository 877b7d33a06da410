#pragma once
// Which recorder: `recording_range_recorder` is the `ports::Recorder` over what the continuous
// recorder has already recorded (not the live capture of recorder, nor a recorded file as in
// recorded_audio_recorder).
//
// A recorder that records nothing new: it reads back one source's stretch of wall-clock time
// from the continuous recording. Its session answers capture windows from the recording index
// and the chunk files: it leases the finalized chunks of a window (so that retention cleanup
// leaves them alone), assembles them into one 24000 Hz WAV, and, when a window is so recent
// that its audio may still sit in an open chunk, asks the running recorder over its control
// socket to rotate and waits until the source is finalized past the window's end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "adapters/recording_audio_assembler/recording_audio_assembler.hpp"
#include "adapters/recording_store/sqlite_recording_store.hpp"
#include "application/ports/recorder.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/recording.hpp"
#include "domain/source.hpp"

namespace vd::adapters {

// The ids of the chunks that the sessions of one recorder leased. Copies share one set,
// which only grows.
class RecordingChunkUsage {
 public:
  RecordingChunkUsage() : shared_(std::make_shared<Shared>()) {}
  void insert(const std::vector<ports::StoredRecordingChunk>& chunks) const;
  // In ascending byte order, each id once.
  std::vector<std::string> chunk_ids() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::set<std::string> ids;
  };
  std::shared_ptr<Shared> shared_;
};

// The system clock as Unix milliseconds (0 before 1970).
std::uint64_t current_unix_ms();

// The running recorder's status through its control socket, or the error text:
// "recorder control failed: ..." (transport), "recorder status failed: ..." (error reply),
// "unexpected recorder status response: ..." (any other reply).
Result<domain::RecorderStatus, Error> read_recorder_status(const std::filesystem::path& root);

// Whether `source` is finalized through `through`: true when its latest finalized instant is
// at or past it; false while it is starting or active and behind; otherwise the error text
// ("recording source is unavailable: ...", "recording source stopped before finalizing ...").
Result<bool, Error> source_finalized_through(const std::vector<domain::RecorderSourceStatus>& statuses,
                                                   const domain::RecordingSource& source, std::uint64_t through);

// "Microphone", or "Application { bundle_id: \"<id>\" }" with the id's quotes and
// backslashes escaped.
std::string recording_source_debug_text(const domain::RecordingSource& source);

// Asks the recorder of `root` to finalize `source` through `through`: nothing to do when the
// status says it already is; otherwise a `rotate`, then status polls every 50 ms for up to 3 s.
Result<void, Error> finalize_through(const std::filesystem::path& root, const domain::RecordingSource& source,
                                           std::uint64_t through);

using UnixClock = std::function<std::uint64_t()>;
using FinalizeRequest = std::function<Result<void, Error>(const domain::RecordingSource&, std::uint64_t)>;

// The fields that a recorder shares with every session it starts.
struct RecordingRangeSpec {
  std::filesystem::path recording_root;
  std::string owner_run_id;
  domain::RecordingSource source;
  std::uint64_t range_start_unix_ms = 0;
  std::uint64_t range_end_unix_ms = 0;
  std::uint64_t lease_expires_at_unix_ms = 0;
  std::uint64_t created_at_unix_ms = 0;  // splits boundaries already past from live ones
  UnixClock clock;
  FinalizeRequest control;
  RecordingChunkUsage chunk_usage;
};

class RecordingRangeSession final : public ports::RecordingSession {
 public:
  RecordingRangeSession(RecordingRangeSpec spec, SqliteRecordingStore store);

  // The audio of [range start + offset, + length) as 24000 Hz mono 16-bit WAV.
  Result<ports::RecordedAudio, ports::RecorderError> capture_wav(domain::ExactDuration offset,
                                                                 domain::ExactDuration length) override;
  // Wall-clock time since range start, at most the range length, in whole milliseconds.
  Result<domain::ExactDuration, ports::RecorderError> recorded_duration() override;
  // Waits (50 ms steps) until the next window's end has passed on the wall clock, then makes
  // sure the recorder has finalized it. A failed finalize of a live boundary fails the wait;
  // for a boundary already past when the recorder was made it is ignored.
  Result<ports::CaptureBoundary, ports::RecorderError> wait_for_capture_boundary(
      domain::ExactDuration captured, const domain::CapturePolicy& policy, const ports::SilenceSettings& silence,
      ports::InterruptMonitor& interrupt) override;

 private:
  RecordingRangeSpec spec_;
  SqliteRecordingStore store_;
  RecordingAudioAssembler assembler_;
};

class RecordingRangeRecorder final : public ports::Recorder {
 public:
  RecordingRangeRecorder(std::filesystem::path recording_root, std::string owner_run_id,
                         domain::RecordingSource source, std::uint64_t range_start_unix_ms,
                         std::uint64_t range_end_unix_ms, std::uint64_t lease_expires_at_unix_ms);
  // The same with another clock and finalize request (created-at is read from `clock`).
  RecordingRangeRecorder(std::filesystem::path recording_root, std::string owner_run_id,
                         domain::RecordingSource source, std::uint64_t range_start_unix_ms,
                         std::uint64_t range_end_unix_ms, std::uint64_t lease_expires_at_unix_ms, UnixClock clock,
                         FinalizeRequest control);

  // Opens the recording index of the root (read-write) for a new session.
  Result<std::unique_ptr<ports::RecordingSession>, ports::RecorderError> start_recording() override;

  const RecordingChunkUsage& chunk_usage() const { return spec_.chunk_usage; }

 private:
  RecordingRangeSpec spec_;
};

}  // namespace vd::adapters
