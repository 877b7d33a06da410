#include "diagnostics/execution.hpp"

#include <array>

#include "common/time.hpp"
#include "platform/effects/effects.hpp"

namespace vd::diagnostics {
namespace {

using performance::Fields;

bool is_hash_text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// A step's fields are read as a Fields record and projected, so only kept keys survive.
struct ProjectedFieldsCodec {
  static json::Status read(json::Deserializer& d, json::Object& out) {
    Fields fields;
    VD_JSON_TRY(json::Codec<Fields>::read(d, fields));
    out = project(fields);
    return nullptr;
  }
  static void write(json::Writer& w, const json::Object& fields) { json::write_value(w, json::Value(fields)); }
};

}  // namespace

json::Object project(const Fields& fields) {
  json::Object out;
  const json::Value whole = json::to_value(fields);
  const json::Object* all = whole.as_object();
  if (all == nullptr) return out;
  for (std::string_view key : {"operation", "reason", "http_status", "invocation_status"}) {
    if (auto it = all->find(key); it != all->end()) out.emplace(std::string(key), it->second);
  }
  for (std::string_view key : {"operation_hash", "job_hash", "run_hash", "request_hash", "scope_hash",
                               "attempt_hash", "previous_request_hash", "invocation_hash"}) {
    auto it = all->find(key);
    if (it == all->end()) continue;
    const std::string* text = it->second.as_string();
    if (text != nullptr && is_hash_text(*text)) out.emplace(std::string(key), it->second);
  }
  return out;
}

Execution Execution::make() {
  Execution e;
  e.started_at = platform::effects().wall_ms();
  return e;
}

void Execution::begin(uint64_t id, std::optional<uint64_t> parent, performance::Stage stage, const Fields& fields,
                      uint64_t started_ms) {
  if (spans.size() >= kExecutionSpanLimit) {
    // The first span stays: it is the root a summary is asked for.
    spans.erase(spans.begin() + 1);
    omitted_spans += 1;
  }
  spans.push_back(Step{id, parent, stage, started_ms, std::nullopt, std::nullopt, project(fields)});
}

void Execution::metadata(uint64_t id, const Fields& fields) {
  for (Step& step : spans) {
    if (step.id != id) continue;
    for (auto& [key, value] : project(fields)) step.fields.insert_or_assign(key, std::move(value));
    return;
  }
}

std::optional<Execution> Execution::end(uint64_t id, performance::Outcome outcome, uint64_t ended_ms) {
  if (outcome != performance::Outcome::succeeded) observed_failure = true;
  for (Step& step : spans) {
    if (step.id != id) continue;
    step.outcome = outcome;
    step.ended_ms = ended_ms;
    break;
  }
  if (spans.empty() || spans.front().id != id || spans.front().stage != performance::Stage::job) return std::nullopt;
  if (auto op = spans.front().fields.find("operation"); op != spans.front().fields.end()) {
    const std::string* text = op->second.as_string();
    if (text != nullptr && *text == "transcribe" && !observed_failure) return std::nullopt;
  }
  Execution summary = *this;
  while (json::to_compact(summary).size() > kExecutionByteLimit && summary.spans.size() > 1) {
    summary.spans.erase(summary.spans.begin() + 1);
    summary.omitted_spans += 1;
  }
  return summary;
}

const json::RecordDesc& json_describe(json::Tag<Step>) {
  static const auto d = json::record<Step>("Step", json::Unknown::Reject, {
      json::field<&Step::id>("id"),
      json::field<&Step::parent>("parent", {.defaulted = true}),
      json::field<&Step::stage>("stage"),
      json::field<&Step::started_ms>("started_ms"),
      json::field<&Step::ended_ms>("ended_ms", {.defaulted = true}),
      json::field<&Step::outcome>("outcome", {.defaulted = true}),
      json::field<&Step::fields, ProjectedFieldsCodec>("fields"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Execution>) {
  static const auto d = json::record<Execution>("Execution", json::Unknown::Reject, {
      json::field<&Execution::schema_version>("schema_version"),
      json::field<&Execution::started_at>("started_at"),
      json::field<&Execution::omitted_spans>("omitted_spans"),
      json::field<&Execution::observed_failure>("observed_failure"),
      json::field<&Execution::spans>("spans"),
  });
  return d;
}

}  // namespace vd::diagnostics
