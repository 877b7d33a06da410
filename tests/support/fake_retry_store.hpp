#pragma once
// The stand-in for the TranscriptionRetryStore port: the run's failed captures and saved settings
// in memory; a capture's audio is its index as a single byte unless its read is made to fail.
// It notes each operation in call order, keeps what was saved and recorded, and fails the
// operation named `failing` with Storage("disk full"). Its summary regeneration is a
// FakeRegenerationStore's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/transcription_retry_store.hpp"
#include "support/fake_regeneration_store.hpp"

namespace vd::test {

class FakeRetryStore : public ports::TranscriptionRetryStore {
 public:
  std::vector<ports::RetryCapture> failed;
  std::vector<ports::TranscriptionSourceSettings> saved_settings;
  std::map<uint64_t, ports::RetryError> audio_failures;  // by capture index
  std::vector<std::string> log;                          // operations in call order
  std::map<uint64_t, domain::DiarizedTranscript> saved;
  std::map<uint64_t, std::string> errors;
  FakeRegenerationStore summary;
  std::optional<std::string> failing;  // operation that fails with Storage("disk full")

  Result<void, ports::RetryError> broken(const std::string& operation) {
    if (failing == operation) return fail(ports::RetryError::storage("disk full"));
    return {};
  }

  R<std::vector<ports::RetryCapture>> captures() override { return failed; }
  R<std::vector<ports::TranscriptionSourceSettings>> settings() override { return saved_settings; }
  R<void> begin() override {
    log.push_back("begin");
    return broken("begin");
  }
  R<ports::RecordedAudio> audio(const ports::RetryCapture& c) override {
    if (auto f = audio_failures.find(c.capture_index); f != audio_failures.end()) return fail(f->second);
    return ports::RecordedAudio{{static_cast<uint8_t>(c.capture_index)}};
  }
  R<void> save_capture(const ports::RetryCapture& c, const domain::DiarizedTranscript& t) override {
    log.push_back("save " + std::to_string(c.capture_index));
    VD_TRY(broken("save_capture"));
    saved[c.capture_index] = t;
    return {};
  }
  R<void> record_error(const ports::RetryCapture& c, const std::string& message) override {
    log.push_back("error " + std::to_string(c.capture_index));
    VD_TRY(broken("record_error"));
    errors[c.capture_index] = message;
    return {};
  }
  R<bool> publish() override {
    log.push_back("publish");
    VD_TRY(broken("publish"));
    return errors.empty();  // complete once no capture failed this time
  }

  Result<ports::SummaryRegenerationInput, ports::SummaryRegenerationError> input() override { return summary.input(); }
  Result<void, ports::SummaryRegenerationError> save(const ports::GeneratedTranscriptTitle& g) override {
    return summary.save(g);
  }
  Result<void, ports::SummaryRegenerationError> record_failure(const std::string& m) override {
    return summary.record_failure(m);
  }
};

}  // namespace vd::test
