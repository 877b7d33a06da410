#include "backend/core/table.hpp"

#include <exception>
#include <thread>

#include "backend/calendar/calendar.hpp"
#include "backend/speakers/people.hpp"

namespace desktop::backend {

namespace {

// The families of the table; a new family adds its list here.
using Family = std::span<const Command> (*)();
constexpr Family kFamilies[] = {
    connection_commands,
    library_commands,
    audio_commands,
    job_commands,
    transcription_commands,
    recording_commands,
    candidate_commands,
    draft_commands,
    readiness_commands,
    lifecycle_commands,
    retention_commands,
    relabel_commands,
    speaker_commands,
    voice_commands,
    person_summary_commands,
    glossary_commands,
    settings_commands,
    diagnostics_commands,
    cli_registration_commands,
    calendar_commands,
    account_commands,
    calendar_connection_commands,
    permission_commands,
    terms_commands,
    desktop::calendar::commands,
    desktop::speakers::people_commands,
    update_commands,
    settings_view_commands,
    speaker_preview_commands,
    billing_commands,
};

}  // namespace

const Command* find_command(std::string_view name) {
  for (Family family : kFamilies) {
    for (const Command& c : family()) {
      if (c.name == name) return &c;
    }
  }
  return nullptr;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (Family family : kFamilies) {
    for (const Command& c : family()) names.push_back(c.name);
  }
  return names;
}

Result<Answer> blocking(const std::function<Result<Answer>()>& work) {
  std::optional<Result<Answer>> result;
  std::string failure;
  try {
    std::thread worker([&] {
      try {
        result.emplace(work());
      } catch (const std::exception& e) {
        failure = std::string("task panicked: ") + e.what();
      } catch (...) {
        failure = "task panicked";
      }
    });
    worker.join();
  } catch (const std::exception& e) {
    return vd::fail(Error::task(e.what()));
  }
  if (!result) return vd::fail(Error::task(failure));
  return std::move(*result);
}

Result<Answer> dispatch(Context& ctx, const Command& command, const vd::json::Value& args) {
  return blocking([&] { return command.body(ctx, args); });
}

}  // namespace desktop::backend
