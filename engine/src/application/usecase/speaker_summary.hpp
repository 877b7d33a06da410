#pragma once
// Person summaries: a short written portrait of a registered speaker (what the person is
// about, what happened recently, what changed), each statement backed by excerpts of saved
// conversations. This is the core the person-summary service calls: the stored records, the
// generator interface, the generator's input with its size limit, the evidence fingerprint,
// one part's generation with its checks, and the reduction of several part summaries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/transcription_list_store.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace vd::usecase::speaker_summary {

// One excerpt of a conversation.
struct Evidence {
  std::string run_id;
  std::string title;
  std::uint64_t index = 0;  // the segment's position within its conversation
  ports::QuerySegment segment;
  std::vector<ports::QuerySegment> context;
  bool operator==(const Evidence&) const = default;
};

// One statement: "about", "recent" or "changes", with the evidence it rests on.
struct Item {
  std::string section;
  std::string text;
  std::vector<std::uint64_t> evidence_ids;
  bool operator==(const Item&) const = default;
};

struct Summary {
  std::vector<Item> items;
  bool operator==(const Summary&) const = default;
};

// Everything kept for one speaker.
struct State {
  bool enabled = false;
  std::uint64_t next_check_ms = 0;
  std::optional<std::uint64_t> generated_at_ms;
  std::string fingerprint;
  std::string generation_policy;
  std::vector<Evidence> evidence;
  std::optional<Summary> summary;
  std::optional<std::string> error;
  bool stale = false;
  bool updating = false;
  bool operator==(const State&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Evidence>);
const json::RecordDesc& json_describe(json::Tag<Item>);
const json::RecordDesc& json_describe(json::Tag<Summary>);
const json::RecordDesc& json_describe(json::Tag<State>);

inline constexpr const char* kInputTooLarge = "person_summary_input_too_large";
inline constexpr const char* kInvalidOutput = "person_summary_invalid_output";
inline constexpr const char* kStorageFailed = "person_summary_storage_failed";
inline constexpr const char* kInvalidData = "person_summary_invalid_data";
inline constexpr const char* kRateLimited = "person_summary_rate_limited";
inline constexpr const char* kPaused = "person_summary_paused";

// What every person-summary operation fails with; the display text is a stable code.
struct Error {
  enum class Kind { Failed, DailyLimit, RetryLater, Paused };
  Kind kind = Kind::Failed;
  std::string code;           // Failed, RetryLater
  std::uint64_t until_ms = 0;  // DailyLimit: when the limit ends; RetryLater: when to try again

  static Error failed(std::string code) { return {Kind::Failed, std::move(code), 0}; }
  static Error daily_limit(std::uint64_t until_ms) { return {Kind::DailyLimit, {}, until_ms}; }
  static Error retry_later(std::string code, std::uint64_t after_ms) { return {Kind::RetryLater, std::move(code), after_ms}; }
  static Error paused() { return {Kind::Paused, {}, 0}; }

  std::string text() const;
  bool operator==(const Error&) const = default;
};

// A language-model service that writes summaries.
class Generator {
 public:
  virtual ~Generator() = default;
  // The current generation policy text.
  virtual Result<std::string, Error> policy() = 0;
  // A summary whose evidence ids come from the input's "evidence_ids".
  virtual Result<Summary, Error> generate(const std::string& input) = 0;
};

// SHA-256, lower-case hex, of the compact JSON text [2,<label>,<evidence>].
Result<std::string, Error> fingerprint(const std::vector<Evidence>& evidence, const std::string& label);

// {"evidence_ids":[...],"records":[...]} as compact text; more than 100000 characters
// (Unicode scalar values) is "person_summary_input_too_large".
Result<std::string, Error> input(const json::Array& records, const std::vector<std::uint64_t>& ids);

// At most 30 items; each in a known section, with a text that is not blank and at most 800
// characters, and 1 to 20 evidence ids, all allowed.
bool valid(const Summary& summary, const std::vector<std::uint64_t>& allowed_ids);

// Asks the generator about records that name evidence by local id (i for source_ids[i]), checks
// the answer against the local ids and maps them back to source ids.
Result<Summary, Error> generate_part(const json::Array& records, const std::vector<std::uint64_t>& source_ids,
                                     Generator& generator);

// Combines part summaries whose ids are positions in `evidence` into one; a single part comes
// back as it is, and parts too large to combine at once are combined in halves.
Result<Summary, Error> reduce(const std::vector<Summary>& parts, const std::vector<Evidence>& evidence,
                              Generator& generator);

}  // namespace vd::usecase::speaker_summary
