#pragma once
// Title generation port: what a generator of a transcript's title, summary and outline
// returns, how the generation is recorded in run metadata, and its errors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "domain/language.hpp"
#include "domain/merge_records.hpp"

namespace vd::ports {

// One heading of the outline; `start_ms` is in the time base of the transcript's segments.
struct TranscriptOutlineEntry {
  uint64_t start_ms = 0;
  std::string heading;

  bool operator==(const TranscriptOutlineEntry&) const = default;
};

// How the title and summary were produced; stored under "title_generation" in run metadata.
// `method` is "pending" before generation, "failed" or "not_generated" after a failure, and
// the generator's own value on success.
struct TranscriptTitleGenerationMetadata {
  std::optional<domain::Language> language;
  std::string method;
  std::optional<std::string> model;
  uint64_t input_chars = 0;
  std::optional<std::string> error_message;

  bool operator==(const TranscriptTitleGenerationMetadata&) const = default;
};

struct GeneratedTranscriptTitle {
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::vector<TranscriptOutlineEntry> outline;
  TranscriptTitleGenerationMetadata title_generation;

  bool operator==(const GeneratedTranscriptTitle&) const = default;
};

struct TranscriptTitleGeneratorError {
  // Unavailable: the generator cannot run on this computer at all (no on-device language model),
  // so the summary is not generated rather than failed.
  enum class Kind { LoginRequired, Generation, Parse, Unavailable };

  Kind kind = Kind::Generation;
  std::string message;  // the cause of Generation, Parse and Unavailable

  static TranscriptTitleGeneratorError login_required() { return {Kind::LoginRequired, {}}; }
  static TranscriptTitleGeneratorError unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
  static TranscriptTitleGeneratorError generation(std::string m) { return {Kind::Generation, std::move(m)}; }
  static TranscriptTitleGeneratorError parse(std::string m) { return {Kind::Parse, std::move(m)}; }

  // "summary_login_required", "local_summary_unavailable: " and the cause, or the kind's prefix
  // followed by the cause.
  std::string text() const;

  bool operator==(const TranscriptTitleGeneratorError&) const = default;
};

// Writes a transcript's title, summary and outline. Chosen when a command is assembled and
// used by reference; callers go through usecase::generate_title_or_null.
class TranscriptTitleGenerator {
 public:
  virtual ~TranscriptTitleGenerator() = default;

  virtual domain::Language output_language() const = 0;
  // `started_at_unix_ms`: the transcript's start; any limit on the text sent is the
  // generator's own.
  virtual Result<GeneratedTranscriptTitle, TranscriptTitleGeneratorError> generate_title(
      uint64_t started_at_unix_ms, const std::vector<domain::SourcedTranscriptSegment>& segments) = 0;
};

const json::RecordDesc& json_describe(json::Tag<TranscriptOutlineEntry>);
// "language", "model" and "error_message" are written only when present.
const json::RecordDesc& json_describe(json::Tag<TranscriptTitleGenerationMetadata>);

}  // namespace vd::ports
