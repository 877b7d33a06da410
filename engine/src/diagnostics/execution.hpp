#pragma once
// Execution summaries: a small, privacy-filtered record of the traced spans of one engine
// command (stages, order, timing, outcomes and a few non-identifying fields). The performance
// recorder keeps one live record per process; when the command's root "job" span ends it may
// yield a summary, which is queued as an "execution_summary" diagnostic event.

#include <cstdint>
#include <optional>
#include <vector>

#include "application/ports/performance.hpp"
#include "common/json.hpp"

namespace vd::diagnostics {

inline constexpr std::size_t kExecutionSpanLimit = 64;
inline constexpr std::size_t kExecutionByteLimit = 8192;

// The only fields a step keeps of a span's Fields: operation, reason, http_status and
// invocation_status, and the eight hash fields when they are 64 hexadecimal digits.
json::Object project(const performance::Fields& fields);

// One retained span.
struct Step {
  uint64_t id = 0;
  std::optional<uint64_t> parent = std::nullopt;
  performance::Stage stage = performance::Stage::job;
  uint64_t started_ms = 0;
  std::optional<uint64_t> ended_ms = std::nullopt;
  std::optional<performance::Outcome> outcome = std::nullopt;
  json::Object fields = {};

  bool operator==(const Step&) const = default;
};

struct Execution {
  uint8_t schema_version = 1;
  uint64_t started_at = 0;
  uint64_t omitted_spans = 0;
  bool observed_failure = false;
  std::vector<Step> spans = {};

  // An empty record started now.
  static Execution make();

  void begin(uint64_t id, std::optional<uint64_t> parent, performance::Stage stage,
             const performance::Fields& fields, uint64_t started_ms);
  void metadata(uint64_t id, const performance::Fields& fields);
  // Closes a span; a summary when the first retained span is the ended "job" span (and, for a
  // "transcribe" operation, only when some span did not succeed).
  std::optional<Execution> end(uint64_t id, performance::Outcome outcome, uint64_t ended_ms);

  bool operator==(const Execution&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Step>);
const json::RecordDesc& json_describe(json::Tag<Execution>);

}  // namespace vd::diagnostics
