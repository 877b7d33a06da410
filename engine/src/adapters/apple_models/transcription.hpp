#pragma once
// On-device speech recognition and summaries through the helper: the transcription stage and
// the two transcribers built on it, the summarising step, and the title generator that cuts a
// transcript into blocks, summarises each and summarises the block titles into one title.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/apple_models/bridge.hpp"
#include "adapters/on_device_protocol/wire_records.hpp"
#include "application/ports/performance.hpp"
#include "application/ports/recorded_audio.hpp"
#include "application/ports/title_generator.hpp"
#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/error.hpp"
#include "common/result.hpp"
#include "domain/language.hpp"
#include "domain/speech.hpp"

namespace vd::adapters::apple_models {

// The helper's answer to a summary request (the wire record, shared with the helper).
using SummaryOutput = on_device_protocol::SummaryOutput;

// Recognises `audio` (WAV bytes) in `language` ("auto" when absent) inside a span of `stage`.
// Every segment gets the speaker "UNKNOWN". The work folder never outlives the call. A helper
// past its time limit gives the on-device time-out; every other failure the on-device failure.
Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(performance::Stage stage,
                                                                      const ports::RecordedAudio& audio,
                                                                      const std::optional<std::string>& language,
                                                                      bool fine_grained, const Bridge& bridge = {});

// Whole-capture recognition on the device.
class AppleTranscriber : public ports::Transcriber {
 public:
  explicit AppleTranscriber(Bridge bridge = {}) : bridge_(std::move(bridge)) {}
  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override;

 private:
  Bridge bridge_;
};

// Recognition with fine-grained (word) timestamps, for local drafts and speech timing.
class AppleDraftTranscriber : public ports::Transcriber {
 public:
  explicit AppleDraftTranscriber(Bridge bridge = {}) : bridge_(std::move(bridge)) {}
  Result<domain::DiarizedTranscript, ports::TranscriberError> transcribe(
      const ports::CaptureTranscriptionRequest& request) override;

 private:
  Bridge bridge_;
};

// Summarises `text` in `language`. When the model reports an exceeded context, a text of more
// than 80 characters is split in halves (by characters) and each half summarised, at most
// three levels deep. The error is a display text; its kind is `not_found` when the helper
// reports the language model unavailable on this computer.
Result<std::vector<SummaryOutput>, Error> summarize(const std::string& text, domain::Language language,
                                                          const std::filesystem::path& directory, unsigned depth,
                                                          const Bridge& bridge = {});

// Title, summary and outline from the on-device language model.
class AppleTitleGenerator : public ports::TranscriptTitleGenerator {
 public:
  explicit AppleTitleGenerator(domain::Language language, Bridge bridge = {})
      : language_(language), bridge_(std::move(bridge)) {}

  domain::Language output_language() const override { return language_; }
  Result<ports::GeneratedTranscriptTitle, ports::TranscriptTitleGeneratorError> generate_title(
      uint64_t started_at_unix_ms, const std::vector<domain::SourcedTranscriptSegment>& segments) override;

 private:
  domain::Language language_;
  Bridge bridge_;
};

}  // namespace vd::adapters::apple_models
