#pragma once
// How every engine command ends: a success value as one compact JSON line on standard
// output, or a failure as the error record (JSON switch on) or its text on standard error.

#include <string_view>

#include "common/json.hpp"

namespace vd::bootstrap::output {

// Writes `value` as compact JSON and a line feed; 0, or 1 when standard output fails.
int value(const json::Value& value);

// Writes `bytes` to standard output as they are; 0, or 1 when the write fails (its error text
// then goes to standard error).
int text(std::string_view bytes);

// A command's failure as one line on standard error; nothing once a stop was asked for, since a
// stopped command says only what the stop kept (the job wrapper prints it), and a failure met
// on the way is the stop's own doing, such as a worker it ended.
void error_line(std::string_view text);

// Reports a failure and returns `exit_code` unchanged; reports nothing once a stop was asked for.
int failure(bool json, std::string_view code, std::string_view message, int exit_code);

// Writes bytes to standard output / error, whole; false when the write fails. The error text
// of a failed write is left in `error` when given; it is left empty when the reader has gone
// (a closed pipe, as in `zozovezor manual | head`), which ends the output quietly, as other
// tools do.
bool write_stdout(std::string_view bytes, std::string* error = nullptr);
void write_stderr(std::string_view bytes);

// Reports the error text of a failed standard-output write on standard error, unless it is
// empty (the reader has gone).
void report_write_error(const std::string& error);

}  // namespace vd::bootstrap::output
