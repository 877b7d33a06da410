#include "diagnostics/line_logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace vd::diagnostics {

namespace {

// Writes all of `bytes` to `fd`, retrying short writes and interruptions.
std::error_code write_piece(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string_view source_kind_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::Microphone: return "microphone";
    case SourceKind::Application: return "application";
    case SourceKind::File: return "file";
    case SourceKind::System: return "system";
  }
  return "system";
}

}  // namespace

LineLogger LineLogger::standard_error(bool debug) {
  static const std::shared_ptr<LogSink> sink = std::make_shared<LogSink>(STDERR_FILENO);
  return LineLogger(sink, debug);
}

LineLogger LineLogger::with_label(std::string_view label) const {
  LineLogger copy = *this;
  copy.labels_.emplace_back(label);
  return copy;
}

LineLogger LineLogger::with_source(SourceKind kind) const { return with_label(source_kind_name(kind)); }

Result<void, std::error_code> LineLogger::write(std::string_view level, std::string_view message) const {
  LogSink& sink = *sink_;
  std::lock_guard<std::mutex> lock(sink.mutex_);
  if (sink.poisoned_) {
    std::fputs("logger sink mutex must not be poisoned\n", stderr);
    std::abort();
  }
  // Marks the sink poisoned if the line is abandoned by an exception while the mutex is held.
  struct PoisonOnUnwind {
    LogSink& sink;
    int entered = std::uncaught_exceptions();
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > entered) sink.poisoned_ = true;
    }
  } poison{sink};

  std::string piece;
  piece.reserve(level.size() + 2);
  piece.append("[").append(level).append("]");
  if (auto ec = write_piece(sink.fd_, piece)) return fail(ec);
  for (const std::string& label : labels_) {
    piece.assign(" [").append(label).append("]");
    if (auto ec = write_piece(sink.fd_, piece)) return fail(ec);
  }
  piece.assign(" ").append(message).append("\n");
  if (auto ec = write_piece(sink.fd_, piece)) return fail(ec);
  return {};
}

Result<void, std::error_code> LineLogger::info(std::string_view message) { return write("info", message); }

Result<void, std::error_code> LineLogger::debug(std::string_view message) {
  if (!debug_) return {};
  return write("debug", message);
}

}  // namespace vd::diagnostics
