#pragma once
// The stand-in for the TranscriptTitleGenerator port. It answers every call with `answer` or,
// without one, with a generated "Weekly sync" title whose outline opens at the transcript's
// start; what it was asked (and under which trace span) is kept for the test to read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "application/ports/performance.hpp"
#include "application/ports/title_generator.hpp"

namespace vd::test {

class FakeTitleGenerator final : public ports::TranscriptTitleGenerator {
 public:
  using Answer = Result<ports::GeneratedTranscriptTitle, ports::TranscriptTitleGeneratorError>;

  FakeTitleGenerator() = default;
  explicit FakeTitleGenerator(Answer answer, domain::Language language = domain::Language::En)
      : answer(std::move(answer)), language(language) {}

  std::optional<Answer> answer;
  domain::Language language = domain::Language::En;

  int calls = 0;
  std::uint64_t seen_start = 0;
  std::size_t seen_segments = 0;
  std::optional<std::uint64_t> parent_during_call;  // the trace span the call ran under

  domain::Language output_language() const override { return language; }

  Answer generate_title(std::uint64_t started_at_unix_ms,
                        const std::vector<domain::SourcedTranscriptSegment>& segments) override {
    ++calls;
    seen_start = started_at_unix_ms;
    seen_segments = segments.size();
    parent_during_call = performance::Context::current().parent;
    if (answer) return *answer;
    ports::GeneratedTranscriptTitle title;
    title.title = "Weekly sync";
    title.summary = "Status of the week.";
    title.outline = {{started_at_unix_ms, "Opening"}};
    title.title_generation.method = "generated";
    title.title_generation.model = "gpt-6-luna";
    return title;
  }
};

}  // namespace vd::test
