#include "bootstrap/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"
#include "common/stop_request.hpp"

namespace vd::bootstrap::output {

bool write_stdout(std::string_view bytes, std::string* error) {
  if (write_all(STDOUT_FILENO, bytes)) return true;
  const int err = errno;
  if (error) *error = err == EPIPE ? std::string() : errno_text(err) + std::string(" (os error ") + std::to_string(err) + ")";
  return false;
}

void report_write_error(const std::string& error) {
  if (!error.empty()) write_stderr(error + "\n");
}

void write_stderr(std::string_view bytes) {
  // Nothing more can be done when standard error itself fails.
  (void)write_all(STDERR_FILENO, bytes);
}

int text(std::string_view bytes) {
  std::string error;
  if (write_stdout(bytes, &error)) return 0;
  report_write_error(error);
  return 1;
}

int value(const json::Value& v) {
  std::string line = v.to_compact();
  line.push_back('\n');
  return text(line);
}

void error_line(std::string_view text) {
  if (stop_requested()) return;
  std::string line(text);
  line.push_back('\n');
  write_stderr(line);
}

int failure(bool json, std::string_view code, std::string_view message, int exit_code) {
  if (stop_requested()) return exit_code;
  if (!json) {
    error_line(message);
    return exit_code;
  }
  // The error record keeps `code` before `message`: both orders agree here.
  json::Object inner{{"code", json::Value(code)}, {"message", json::Value(message)}};
  std::string line = json::Value(json::Object{{"error", json::Value(std::move(inner))}}).to_compact();
  line.push_back('\n');
  std::string error;
  if (!write_stdout(line, &error)) report_write_error(error);
  return exit_code;
}

}  // namespace vd::bootstrap::output
