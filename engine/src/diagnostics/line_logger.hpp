#pragma once
// The engine's human-readable log: one line per message on standard error, prefixed by the
// level and a chain of labels ("[debug] [capture] [microphone] message").

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "application/ports/logger.hpp"
#include "common/result.hpp"

namespace vd::diagnostics {

// A mutex-guarded byte writer on a file descriptor, shared by every logger copied from one
// root logger; whole lines are written under its mutex.
class LogSink {
 public:
  explicit LogSink(int fd) : fd_(fd) {}
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

 private:
  friend class LineLogger;
  std::mutex mutex_{};
  bool poisoned_ = false;  // a writer failed unrecoverably while holding the mutex
  int fd_;
};

enum class SourceKind { Microphone, Application, File, System };

class LineLogger final : public ports::Logger {
 public:
  // A logger without labels writing to the process's standard error.
  static LineLogger standard_error(bool debug);
  // A logger without labels writing to `sink` (tests give it a pipe or a file).
  LineLogger(std::shared_ptr<LogSink> sink, bool debug) : sink_(std::move(sink)), debug_(debug) {}

  LineLogger with_label(std::string_view label) const;
  // with_label with "microphone", "application", "file" or "system".
  LineLogger with_source(SourceKind kind) const;
  LineLogger clone() const { return *this; }

  // Writes "[level]", " [label]" per label, then " message\n", each piece as one write.
  Result<void, std::error_code> write(std::string_view level, std::string_view message) const;

  Result<void, std::error_code> info(std::string_view message) override;
  Result<void, std::error_code> debug(std::string_view message) override;

  const std::vector<std::string>& labels() const { return labels_; }
  bool debug_enabled() const { return debug_; }

 private:
  std::shared_ptr<LogSink> sink_;
  std::vector<std::string> labels_{};
  bool debug_ = false;
};

}  // namespace vd::diagnostics
