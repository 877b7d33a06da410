#pragma once
// Identifiers of the performance trace: hashed names of runs, jobs and requests, and fresh
// operation identifiers.

#include <string>
#include <string_view>

namespace vd::performance {

// SHA-256 of the text as 64 lower-case hex digits.
std::string request_hash(std::string_view text);

// "attempt-<pid>-<nanoseconds since the epoch>-<process-wide sequence>".
std::string new_operation_id();

}  // namespace vd::performance
