#include "backend/jobs/jobs.hpp"

#include <utility>
#include <variant>

#include "desktop_api/desktop_api.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::desktop_job {

namespace fs = std::filesystem;
namespace json = vd::json;

const json::RecordDesc& json_describe(json::Tag<CalendarJobOrigin>) {
  static const auto d = json::record<CalendarJobOrigin>(
      "CalendarJobOrigin", json::Unknown::Ignore,
      {
          json::field<&CalendarJobOrigin::key>("key"),
          json::field<&CalendarJobOrigin::title>("title"),
          json::field<&CalendarJobOrigin::proposal>("proposal", {.skip = json::Skip::IfAbsent}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Job>) {
  static const auto d = json::record<Job>("Job", json::Unknown::Ignore,
                                          {
                                              json::field<&Job::id>("id"),
                                              json::field<&Job::pid>("pid"),
                                              json::field<&Job::identity>("identity"),
                                              json::field<&Job::started_at>("started_at"),
                                              json::field<&Job::input>("input"),
                                              json::field<&Job::request>("request"),
                                              json::field<&Job::calendar_event>("calendar_event"),
                                              json::field<&Job::log_path>("log_path"),
                                              json::field<&Job::progress_path>("progress_path"),
                                              json::field<&Job::state>("state"),
                                              json::field<&Job::exit_code>("exit_code"),
                                              json::field<&Job::progress>("progress"),
                                              json::field<&Job::outcome>("outcome"),
                                              json::field<&Job::cancellation_requested>("cancellation_requested",
                                                                                        {.defaulted = true}),
                                          });
  return d;
}

bool is_transcription(const Job& job) {
  return std::holds_alternative<Input::Recording>(job.input.value) ||
         std::holds_alternative<Input::File>(job.input.value);
}

bool is_registered_voice_relabel(const Job& job) {
  const auto* relabel = std::get_if<Input::Relabel>(&job.input.value);
  return relabel != nullptr && relabel->registered_voice.has_value();
}

std::optional<std::string> input_run_id(const Job& job) {
  if (const auto* relabel = std::get_if<Input::Relabel>(&job.input.value)) return relabel->run_id;
  if (const auto* retry = std::get_if<Input::Retry>(&job.input.value)) return retry->run_id;
  return std::nullopt;
}

std::vector<std::string> command_args(const RegisteredVoiceTarget& target, std::string_view run_id) {
  std::vector<std::string> args{"transcript", "relabel-registered", std::string(run_id), target.source};
  if (const auto* r = std::get_if<vd::adapters::RelabelSelection::Registration>(&target.selection.value)) {
    args.push_back(r->speaker_id);
  } else {
    // Through a value tree, so that the candidates' keys come out in ascending byte order.
    const auto& c = std::get<vd::adapters::RelabelSelection::Candidates>(target.selection.value);
    args.push_back("--candidates-json");
    args.push_back(json::to_value(c.candidates).to_compact());
  }
  return args;
}

fs::path jobs_folder(const fs::path& state_dir) { return state_dir / "jobs"; }
fs::path record_path(const fs::path& state_dir, std::string_view id) {
  return jobs_folder(state_dir) / (std::string(id) + ".json");
}
fs::path exit_path(const fs::path& state_dir, std::string_view id) {
  return state_dir / (std::string(id) + "-exit.json");
}
fs::path result_path(const fs::path& progress_path) {
  return vd::adapters::job_files::with_extension(progress_path, vd::adapters::job_files::kResultExtension);
}
fs::path cancel_lock_path(const fs::path& state_dir) { return state_dir / "jobs.lock"; }

namespace {

vd::Result<void, JobFileError> write_text(const fs::path& path, std::string_view text) {
  auto written = vd::platform::effects().replace_file(path, text);
  if (!written) return vd::fail(io_error(std::move(written).error().text));
  return {};
}

}  // namespace

vd::Result<void, JobFileError> write_json(const fs::path& path, const Job& job) {
  return write_text(path, json::to_pretty(job));
}

vd::Result<void, JobFileError> write_exit(const fs::path& path, std::optional<int32_t> exit_code) {
  return write_text(path, exit_code ? std::to_string(*exit_code) : std::string("null"));
}

}  // namespace desktop::desktop_job
