#pragma once
// The stand-in for the performance::Recorder port. It keeps every span it was told of (ids from
// 1 in begin order, or `fixed_id` for all), each with the fields of its begin merged with those
// of its metadata calls and with its outcome, and every event in call order, for the test to read
// once the spans are over. Any thread may call it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/ports/performance.hpp"
#include "common/json.hpp"

namespace vd::test {

class FakeSpanRecorder : public performance::Recorder {
 public:
  struct SpanRecord {
    uint64_t id = 0;
    performance::Stage stage{};
    std::optional<uint64_t> parent;
    std::vector<uint64_t> dependencies;
    performance::Fields fields;
    std::optional<performance::Outcome> outcome;
  };
  enum class EventKind { begin, end, metadata };
  struct Event {
    EventKind kind{};
    uint64_t id = 0;
    performance::Stage stage{};  // of the span, for every kind (the span's own stage for begin)
    std::optional<uint64_t> parent;
    std::vector<uint64_t> dependencies;
    performance::Fields fields;  // as given to begin or metadata
    std::optional<performance::Outcome> outcome;
  };

  std::optional<uint64_t> fixed_id;  // the id every begin answers; spans are then not told apart

  uint64_t begin(performance::Stage stage, std::optional<uint64_t> parent, std::vector<uint64_t> dependencies,
                 performance::Fields fields) override {
    std::lock_guard lock(mutex);
    const uint64_t id = fixed_id.value_or(spans.size() + 1);
    events.push_back({EventKind::begin, id, stage, parent, dependencies, fields, std::nullopt});
    spans.push_back({id, stage, parent, std::move(dependencies), std::move(fields), std::nullopt});
    return id;
  }
  void end(uint64_t id, performance::Outcome outcome) override {
    std::lock_guard lock(mutex);
    SpanRecord* span = find(id);
    events.push_back({EventKind::end, id, span ? span->stage : performance::Stage{}, {}, {}, {}, outcome});
    if (span) span->outcome = outcome;
  }
  void metadata(uint64_t id, performance::Fields fields) override {
    std::lock_guard lock(mutex);
    SpanRecord* span = find(id);
    events.push_back({EventKind::metadata, id, span ? span->stage : performance::Stage{}, {}, {}, fields, {}});
    if (span) span->fields = merged(span->fields, fields);
  }

  // The spans of `stage`, in begin order.
  std::vector<SpanRecord> of(performance::Stage stage) {
    std::lock_guard lock(mutex);
    std::vector<SpanRecord> found;
    for (const auto& s : spans) {
      if (s.stage == stage) found.push_back(s);
    }
    return found;
  }
  // Each metadata call's id and fields, in call order.
  std::vector<std::pair<uint64_t, performance::Fields>> metadata_calls() {
    std::lock_guard lock(mutex);
    std::vector<std::pair<uint64_t, performance::Fields>> found;
    for (const auto& e : events) {
      if (e.kind == EventKind::metadata) found.emplace_back(e.id, e.fields);
    }
    return found;
  }
  // Every event as a line: "begin <id> <stage> parent=<p> deps=<a,b>[ <fields>]", "end <id> <outcome>",
  // "meta <id> <fields>", with JSON for stages, outcomes and fields.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      const std::string id = std::to_string(e.id);
      switch (e.kind) {
        case EventKind::begin: {
          std::string line = "begin " + id + " " + json::to_compact(e.stage) +
                             " parent=" + (e.parent ? std::to_string(*e.parent) : "none") + " deps=";
          for (std::size_t i = 0; i < e.dependencies.size(); ++i) {
            line += (i ? "," : "") + std::to_string(e.dependencies[i]);
          }
          if (const std::string f = json::to_compact(e.fields); f != "{}") line += " " + f;
          out.push_back(std::move(line));
          break;
        }
        case EventKind::end: out.push_back("end " + id + " " + json::to_compact(*e.outcome)); break;
        case EventKind::metadata: out.push_back("meta " + id + " " + json::to_compact(e.fields)); break;
      }
    }
    return out;
  }

  std::mutex mutex;
  std::vector<SpanRecord> spans;
  std::vector<Event> events;

 private:
  SpanRecord* find(uint64_t id) {
    for (auto& s : spans) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }
  // `into` with every field that `from` sets replaced by it.
  static performance::Fields merged(const performance::Fields& into, const performance::Fields& from) {
    json::Value value = json::to_value(into);
    const json::Value given = json::to_value(from);
    for (const auto& [key, field] : *given.as_object()) (*value.as_object())[key] = field;
    return json::from_value<performance::Fields>(value).value();
  }
};

}  // namespace vd::test
