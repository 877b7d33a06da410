#pragma once
// The helper's entry: read one request file, run it, write one result file atomically.

#include <string>

#include "common/result.hpp"
#include "language_model.hpp"
#include "model_protocol.hpp"
#include "speech.hpp"

namespace vd::ondevice {

// Runs one decoded request: the bytes of its success record, or its error.
Result<std::string, ModelError> execute(const Request& request, SpeechRecognizer& speech, LanguageModel& model);

// The status report.
Availability availability(const Request& request, const SpeechRecognizer& speech, const LanguageModel& model);

// The whole program: arguments, parent watch, request, result file, exit status (0 written,
// 1 failed, 2 wrong argument count).
int run_helper(int argc, const char* const* argv, SpeechRecognizer& speech, LanguageModel& model);

}  // namespace vd::ondevice
