#include <variant>

#include "adapters/job_result/job_result.hpp"
#include "application/ports/performance.hpp"
#include "bootstrap/dispatch.hpp"
#include "bootstrap/entry.hpp"
#include "bootstrap/output.hpp"
#include "bootstrap/stop_signals.hpp"
#include "build_info/build_info.hpp"
#include "cli/action.hpp"
#include "common/stop_request.hpp"
#include "common/text.hpp"
#include "diagnostics/operation_ids.hpp"

namespace vd::bootstrap {
namespace {

constexpr size_t kMaxIdBytes = 89;

bool digits_and_dashes(std::string_view s) {
  for (char c : s)
    if (c != '-' && (c < '0' || c > '9')) return false;
  return true;
}

std::optional<std::string> retry_run_id(const ParsedRequest& parsed) {
  if (!parsed.ok()) return std::nullopt;
  const auto* t = std::get_if<cli::TranscriptCliCommand>(&parsed->action.value);
  if (!t) return std::nullopt;
  const auto* retry = std::get_if<cli::TranscriptCliCommand::RetryFailed>(&t->value);
  if (!retry) return std::nullopt;
  return retry->run_id;
}

performance::Outcome outcome_of(int exit_code) {
  if (exit_code == 0) return performance::Outcome::succeeded;
  if (exit_code == 130) return performance::Outcome::interrupted;
  return performance::Outcome::failed;
}

}  // namespace

bool is_valid_job_id(std::string_view id) { return id.size() <= kMaxIdBytes && digits_and_dashes(id); }

bool is_valid_operation_id(std::string_view id) {
  constexpr std::string_view kPrefix = "attempt-";
  return id.size() <= kMaxIdBytes && id.substr(0, kPrefix.size()) == kPrefix &&
         digits_and_dashes(id.substr(kPrefix.size()));
}

int run_job(const ParsedRequest& parsed, const std::vector<std::string>& arguments, const platform::Environment& env,
            const std::optional<std::filesystem::path>& job_result_path) {
  const std::optional<std::string> retry_run = retry_run_id(parsed);

  // The root span's fields name the job only by hashes; they are worth computing only when a
  // recorder will keep them.
  performance::Fields fields;
  if (performance::Context::current().recorder) {
    fields.operation = retry_run ? performance::Operation::retry : performance::Operation::transcribe;
    const std::optional<std::string> operation_env = env.get("ZOZOVEZOR_OPERATION_ID");
    const std::string operation_id = operation_env && is_valid_operation_id(*operation_env)
                                         ? *operation_env
                                         : performance::new_operation_id();
    fields.operation_hash = performance::request_hash(operation_id);
    if (const std::optional<std::string> job_id = env.get("ZOZOVEZOR_JOB_ID"); job_id && is_valid_job_id(*job_id))
      fields.job_hash = performance::request_hash(*job_id);
    if (retry_run) fields.run_hash = performance::request_hash(*retry_run);
  }

  performance::Span root = performance::Span::begin(performance::Stage::job, std::move(fields));

  // The persistent job is started before the command runs.
  std::optional<adapters::JobResultWriter> writer;
  std::optional<std::string> begin_error;
  root.context().enter([&] {
    performance::Span prep = performance::Span::begin(performance::Stage::recovery_preparation);
    if (job_result_path) {
      auto begun = adapters::JobResultWriter::begin(*job_result_path);
      if (begun.ok()) writer.emplace(std::move(*begun));
      else begin_error = begun.error().text;
    }
    std::move(prep).finish(begin_error ? performance::Outcome::failed : performance::Outcome::succeeded);
  });
  if (begin_error) {
    output::write_stderr("Could not start persistent job: " + *begin_error + "\n");
    std::move(root).finish(performance::Outcome::failed);
    return 1;
  }

  int exit_code = root.context().enter([&] { return run_inner(parsed, arguments, env); });
  // A command stopped by a signal ends as a cancelled one and says what it kept.
  if (parsed.ok() && stops_in_order(parsed->action) && stop_requested()) {
    const StoppedCommand stopped = stopped_command(parsed->action, exit_code);
    if (stopped.text) output::write_stderr(*stopped.text + "\n");
    exit_code = stopped.exit_code;
  }

  if (writer) {
    auto finished = adapters::JobResultWriter::finish(std::move(*writer), static_cast<uint8_t>(exit_code & 0xff));
    if (!finished.ok()) {
      output::write_stderr("Could not save final job result: " + finished.error().text + "\n");
      std::move(root).finish(performance::Outcome::failed);
      return 1;
    }
  }
  std::move(root).finish(outcome_of(exit_code));
  return exit_code;
}

}  // namespace vd::bootstrap
