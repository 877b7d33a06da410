#include "bootstrap/transcribe_notices.hpp"

#include <chrono>

#include "bootstrap/output.hpp"
#include "common/files.hpp"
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

}  // namespace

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
