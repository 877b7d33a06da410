#include "bootstrap/transcribe_notices.hpp"

#include <chrono>

#include "bootstrap/output.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/stop_request.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap {

namespace {

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string local_time_text(std::uint64_t unix_ms) {
  const auto local = local_time(unix_ms);
  return local ? format_time(*local, "%Y-%m-%d %H:%M:%S") : std::to_string(unix_ms);
}

constexpr std::string_view kPersistenceFailure = "capture persistence failed: ";

}  // namespace

std::string local_rfc3339_text(std::uint64_t unix_ms) {
  const auto local = local_time(unix_ms);
  if (!local) return std::to_string(unix_ms);
  std::string text = format_time(*local, local->millisecond != 0 ? "%Y-%m-%dT%H:%M:%S.%f" : "%Y-%m-%dT%H:%M:%S");
  const std::int64_t offset = local->utc_offset_seconds;
  const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  const auto two = [](std::int64_t n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  return text + (offset < 0 ? "-" : "+") + two(minutes / 60) + ":" + two(minutes % 60);
}

std::string no_recorded_audio_text(std::uint64_t from, std::uint64_t to) {
  return "No recorded audio is available for the range: start_unix_ms=" + std::to_string(from) +
         " end_unix_ms=" + std::to_string(to) + " (" + local_rfc3339_text(from) + " to " + local_rfc3339_text(to) +
         "). Nothing of the selected sources was recorded then; `zozovezor recorder status` shows what the recorder "
         "is doing.";
}

std::optional<std::string> unsaved_audio_text(const std::filesystem::path& run_dir) {
  auto text = read_file(run_dir / "metadata.json");
  if (!text) return std::nullopt;
  auto metadata = json::parse(*text);
  if (!metadata) return std::nullopt;
  const json::Value* outcomes = metadata->find("source_outcomes");
  bool unsaved = false;
  if (outcomes != nullptr && outcomes->as_array() != nullptr) {
    for (const json::Value& o : *outcomes->as_array()) {
      const json::Value* status = o.find("status");
      const json::Value* message = o.find("error_message");
      if (status == nullptr || status->as_string() == nullptr || *status->as_string() != "failed") continue;
      if (message != nullptr && message->as_string() != nullptr &&
          message->as_string()->starts_with(kPersistenceFailure))
        unsaved = true;
    }
  }
  const json::Value* origin = metadata->find("origin");
  const json::Value* type = origin != nullptr ? origin->find("type") : nullptr;
  if (!unsaved || type == nullptr || type->as_string() == nullptr) return std::nullopt;
  const std::string saved_none =
      "This run could not save its audio, so `zozovezor transcript retry-failed` has nothing to transcribe again. ";
  const auto number = [&](const char* name) -> std::optional<std::uint64_t> {
    const json::Value* v = origin->find(name);
    if (v == nullptr || v->as_u64() == nullptr) return std::nullopt;
    return *v->as_u64();
  };
  if (*type->as_string() == "recording_range") {
    const auto from = number("start_unix_ms");
    const auto to = number("end_unix_ms");
    if (!from || !to) return std::nullopt;
    return saved_none +
           "The rolling recording still holds the range: once the disk has room, transcribe it again with the "
           "options of this run and `--from " + local_rfc3339_text(*from) + " --to " + local_rfc3339_text(*to) + "`.";
  }
  if (*type->as_string() == "audio_file") {
    const json::Value* path = origin->find("path");
    const auto recorded_at = number("recorded_at_unix_ms");
    if (path == nullptr || path->as_string() == nullptr || !recorded_at) return std::nullopt;
    return saved_none + "Once the disk has room, import the file again with the options of this run and "
           "`--audio-file " + to_valid_utf8(*path->as_string()) + " --recorded-at " +
           local_rfc3339_text(*recorded_at) + "`.";
  }
  return std::nullopt;
}

std::string range_wait_text(std::uint64_t from_unix_ms, std::uint64_t to_unix_ms, std::uint64_t now_unix_ms) {
  const std::string until = local_time_text(to_unix_ms);
  if (from_unix_ms > now_unix_ms) {
    const std::string start = local_time_text(from_unix_ms);
    return "Waiting until " + start + " for the range to start; it is then transcribed as it is recorded, until " +
           until + ". Press Ctrl-C to cancel before it starts; nothing is saved then.";
  }
  return "Transcribing the range as it is recorded, until " + until + ".";
}

std::string range_wait_cancelled_text() { return "Cancelled before the range started; nothing was saved."; }

std::string transcription_cancelled_text(const std::optional<std::string>& run_id, bool transcript_saved) {
  if (!run_id) return "The transcription was cancelled; nothing was saved.";
  if (transcript_saved) return "The transcription was cancelled after its transcript was saved.";
  return "The transcription was cancelled; the parts it did not transcribe are saved as failed parts, and "
         "`zozovezor transcript retry-failed " +
         *run_id + "` finishes the conversation.";
}

bool wait_for_range_start(std::uint64_t from_unix_ms, const std::string& notice) {
  output::write_stderr(notice + "\n");
  while (!stop_requested() && platform::effects().wall_ms() < from_unix_ms)
    vd::platform::effects().sleep(std::chrono::milliseconds(50));
  return !stop_requested();
}

bool has_speech(const std::filesystem::path& transcript) {
  auto text = read_file(transcript);
  if (!text) return true;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (!trim_white_space(rest.substr(0, end)).empty()) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace vd::bootstrap
