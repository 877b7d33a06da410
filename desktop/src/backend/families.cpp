// The command families of the table, in one list. A new family is a constant array of rows and
// a function returning it in its feature's file, and one declaration and one entry here.

#include "backend/calendar/calendar.hpp"
#include "backend/core/table.hpp"
#include "backend/speakers/people.hpp"

namespace desktop::backend {

// Defined in the feature files of their families.
std::span<const Command> connection_commands();
std::span<const Command> library_commands();
std::span<const Command> audio_commands();
std::span<const Command> job_commands();
std::span<const Command> transcription_commands();
std::span<const Command> recording_commands();
std::span<const Command> candidate_commands();
std::span<const Command> draft_commands();
std::span<const Command> readiness_commands();
std::span<const Command> lifecycle_commands();
std::span<const Command> retention_commands();
std::span<const Command> relabel_commands();
std::span<const Command> speaker_commands();
std::span<const Command> voice_commands();
std::span<const Command> person_summary_commands();
std::span<const Command> glossary_commands();
std::span<const Command> settings_commands();
std::span<const Command> diagnostics_commands();
std::span<const Command> cli_registration_commands();
std::span<const Command> calendar_commands();
std::span<const Command> account_commands();
std::span<const Command> calendar_connection_commands();
std::span<const Command> permission_commands();
std::span<const Command> terms_commands();
std::span<const Command> update_commands();
std::span<const Command> settings_view_commands();
std::span<const Command> speaker_preview_commands();
std::span<const Command> billing_commands();

std::span<const Family> families() {
  static constexpr Family kFamilies[] = {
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
  return kFamilies;
}

}  // namespace desktop::backend
