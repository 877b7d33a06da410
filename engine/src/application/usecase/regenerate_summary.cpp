#include "application/usecase/regenerate_summary.hpp"

#include "application/usecase/title.hpp"

namespace vd::usecase {

Result<void, ports::SummaryRegenerationError> regenerate_summary(ports::SummaryRegenerationStore& store,
                                                                 ports::TranscriptTitleGenerator& generator,
                                                                 SummaryNotGenerated not_generated) {
  auto input = store.input();
  if (!input) return fail(std::move(input).error());
  auto generated = generate_title_or_null(generator, input->started_at_unix_ms, input->segments);
  const auto& method = generated.title_generation.method;
  if (method == "not_generated" && not_generated == SummaryNotGenerated::Saved) return store.save(generated);
  if (method == "not_generated" || method == "failed") {
    std::string message = generated.title_generation.error_message.value_or(std::string());
    VD_TRY(store.record_failure(message));
    return fail(ports::SummaryRegenerationError::generation(std::move(message)));
  }
  return store.save(generated);
}

}  // namespace vd::usecase
