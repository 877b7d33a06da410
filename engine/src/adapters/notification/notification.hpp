#pragma once
// The desktop notification that a transcription has completed, posted through the desktop's
// notification service with `notify-send` (run directly, without a shell). The caller prints a
// failure as a warning and carries on.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace vd::adapters {

inline constexpr const char* kNotifySend = "/usr/bin/notify-send";
inline constexpr const char* kNotificationTitle = "viduza-dazo";
inline constexpr const char* kCompletedJa = "文字起こしが完了しました";
inline constexpr const char* kCompletedEn = "Transcription completed";

struct NotificationError {
  enum class Kind { NotStarted, Failed };
  Kind kind = Kind::NotStarted;
  std::string io_error{};                // NotStarted: the system's error text
  std::optional<int> status_code{};      // Failed: absent when the program was ended by a signal
  std::string stderr_text{};             // Failed: trimmed standard error

  // "desktop notification was not shown: could not run notify-send: <error>", or
  // "desktop notification was not shown: notify-send exited with status <n>|was ended by a
  // signal" followed by ": <standard error>" when it wrote any.
  std::string text() const;
};

// The informative text for the display language.
std::string completion_text(bool english);

// Posts "viduza-dazo" / the completion text; blocks until the program has exited. Without a
// graphical session (no session bus, no display) there is nobody to show it to: nothing runs
// and nothing fails.
Result<void, NotificationError> notify_transcription_completed(bool english,
                                                               const std::filesystem::path& program = kNotifySend);

}  // namespace vd::adapters
