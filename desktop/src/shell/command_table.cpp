#include "shell/command_table.hpp"

#include <cstdint>
#include <iterator>
#include <limits>

namespace desktop::shell {

namespace {

constexpr CommandSpec kCommands[] = {
    {"connection", Runs::Main, {}},
    {"connect", Runs::Pool, {{"connection", Arg::Object}}},
    {"bootstrap", Runs::Pool, {}},
    {"bundled_cli", Runs::Main, {}},
    {"doctor", Runs::Pool, {{"fix", Arg::Boolean}}},
    {"initial_setup_state", Runs::Main, {}},
    {"save_initial_setup_state", Runs::Main, {{"answers", Arg::Any}}},
    {"operation_readiness", Runs::Pool, {{"operation", Arg::String}, {"id", Arg::String, true}}},
    {"application_presentation", Runs::Pool, {{"bundleId", Arg::String}}},
    {"inspect_application", Runs::Pool, {{"selection", Arg::String}}},
    {"discover_applications", Runs::Pool, {}},
    {"start_transcription", Runs::Pool, {{"request", Arg::Object}, {"candidate", Arg::Object, true}, {"reuseCandidate", Arg::Boolean, true}}},
    {"transcription_readiness", Runs::Pool, {{"settings", Arg::Object}, {"languageOverrides", Arg::Object, true}}},
    {"transcription_processing", Runs::Pool, {{"settings", Arg::Object}}},
    {"transcription_estimate", Runs::Pool, {{"request", Arg::Object}, {"refine", Arg::Boolean}}},
    {"billing_reference_rates", Runs::Pool, {}},
    {"coverage", Runs::Pool, {{"request", Arg::Object}}},
    {"current_jobs", Runs::Pool, {}},
    {"cancel_job", Runs::Pool, {{"id", Arg::String}}},
    {"job_log", Runs::Pool, {{"id", Arg::String}}},
    {"retry_transcription", Runs::Pool, {{"id", Arg::String}}},
    {"start_relabel", Runs::Pool, {{"request", Arg::Object}}},
    {"registered_relabel_plan", Runs::Pool, {{"runId", Arg::String}, {"target", Arg::Object}}},
    {"start_registered_relabel", Runs::Pool, {{"runId", Arg::String}, {"target", Arg::Object}, {"plan", Arg::Any}}},
    {"save_preset", Runs::Pool, {{"name", Arg::String}, {"settings", Arg::Object}, {"id", Arg::String, true}}},
    {"save_start_preferences", Runs::Pool, {{"preferences", Arg::Object}}},
    {"list_transcripts", Runs::Pool, {}},
    {"search_transcripts", Runs::Pool, {{"query", Arg::String}, {"speaker", Arg::String, true}, {"source", Arg::String, true}, {"runId", Arg::String, true}}},
    {"transcript_detail", Runs::Pool, {{"id", Arg::String}}},
    {"transcript_alignment", Runs::Pool, {{"id", Arg::String}}},
    {"transcript_text", Runs::Pool, {{"id", Arg::String}}},
    {"transcript_file_path", Runs::Pool, {{"id", Arg::String}, {"target", Arg::String}}},
    {"transcript_audio", Runs::Pool, {{"id", Arg::String}, {"source", Arg::String}, {"captureIndex", Arg::Unsigned}}},
    {"transcript_waveform", Runs::Pool, {{"id", Arg::String}, {"source", Arg::String}, {"captureIndex", Arg::Unsigned}}},
    {"audio_file_action", Runs::Pool, {{"id", Arg::String}, {"target", Arg::Object}, {"action", Arg::String}}},
    {"rename_transcript", Runs::Pool, {{"id", Arg::String}, {"title", Arg::String}}},
    {"delete_transcript", Runs::Pool, {{"id", Arg::String}}},
    {"regenerate_summary", Runs::Pool, {{"id", Arg::String}}},
    {"correct_speaker", Runs::Pool, {{"id", Arg::String}, {"correction", Arg::Object}, {"singleUtterance", Arg::Boolean, true}}},
    {"speaker_matches", Runs::Pool, {{"id", Arg::String}, {"target", Arg::Object}, {"savedOnly", Arg::Boolean, true}}},
    {"recording_storage", Runs::Pool, {}},
    {"recording_sources", Runs::Pool, {}},
    {"save_recording_sources", Runs::Pool, {{"expectedRevision", Arg::Unsigned}, {"sources", Arg::Any}}},
    {"recorded_sources", Runs::Pool, {{"startMs", Arg::Unsigned}, {"endMs", Arg::Unsigned}}},
    {"recording_preview", Runs::Pool, {{"source", Arg::String}, {"atMs", Arg::Unsigned}}},
    {"recording_waveforms", Runs::Pool, {{"startMs", Arg::Unsigned}, {"endMs", Arg::Unsigned}, {"sources", Arg::StringList}}},
    {"recording_suggestions", Runs::Pool, {}},
    {"recorder_control", Runs::Pool, {{"action", Arg::String}}},
    {"start_recorder", Runs::Pool, {}},
    {"stop_agent", Runs::Pool, {}},
    {"recorder_running", Runs::Pool, {}},
    {"reconcile_recorder", Runs::Pool, {}},
    {"local_drafts", Runs::Pool, {{"action", Arg::String}, {"startMs", Arg::Unsigned, true}, {"endMs", Arg::Unsigned, true}, {"id", Arg::Integer, true}}},
    {"local_draft_audio", Runs::Pool, {{"id", Arg::Integer}}},
    {"setup_sources_access", Runs::Pool, {{"microphone", Arg::Boolean}, {"applications", Arg::Boolean}, {"request", Arg::Boolean}}},
    {"open_setup_audio_settings", Runs::Pool, {{"microphone", Arg::Boolean}}},
    {"open_microphone_settings", Runs::Pool, {}},
    {"list_glossaries", Runs::Pool, {}},
    {"save_glossary", Runs::Pool, {{"name", Arg::String}, {"terms", Arg::StringList}, {"id", Arg::String, true}}},
    {"event_glossaries", Runs::Pool, {{"eventKey", Arg::String}, {"title", Arg::String}, {"ids", Arg::StringList, true}}},
    {"term_suggestions", Runs::Pool, {{"input", Arg::Object}}},
    {"glossary_addition_result", Runs::Pool, {{"requestId", Arg::String}}},
    {"add_glossary_term", Runs::Pool, {{"requestId", Arg::String}, {"id", Arg::String, true}, {"name", Arg::String}, {"term", Arg::String}, {"eventKey", Arg::String, true}, {"eventTitle", Arg::String, true}}},
    {"list_speakers", Runs::Pool, {}},
    {"own_speaker", Runs::Pool, {}},
    {"save_own_speaker", Runs::Pool, {{"id", Arg::String, true}}},
    {"save_speaker", Runs::Pool, {{"request", Arg::Object}}},
    {"rename_speaker", Runs::Pool, {{"id", Arg::String}, {"name", Arg::String}}},
    {"remove_speaker", Runs::Pool, {{"id", Arg::String}}},
    {"speaker_audio", Runs::Pool, {{"id", Arg::String}}},
    {"preview_speaker_audio", Runs::Pool, {{"path", Arg::String}, {"startSecond", Arg::Unsigned}, {"durationMs", Arg::Unsigned}}},
    {"speaker_candidates", Runs::Pool, {{"id", Arg::String}, {"nearMs", Arg::Unsigned, true}}},
    {"preview_voice_candidate", Runs::Pool, {{"origin", Arg::Object}, {"anchor", Arg::Object, true}}},
    {"voice_candidate_waveform", Runs::Pool, {{"origin", Arg::Object}, {"anchor", Arg::Object, true}}},
    {"register_voice_candidate", Runs::Pool, {{"request", Arg::Object}}},
    {"voice_registrations", Runs::Pool, {{"id", Arg::String}}},
    {"speaker_people", Runs::Pool, {}},
    {"update_speaker_person", Runs::Pool, {{"request", Arg::Object}}},
    {"speaker_name_proposal", Runs::Pool, {{"input", Arg::Object}}},
    {"speaker_summary", Runs::Pool, {{"id", Arg::String}, {"action", Arg::String}}},
    {"person_summary_settings", Runs::Pool, {{"enabled", Arg::Boolean, true}}},
    {"calendar_status", Runs::Pool, {}},
    {"calendar_connect", Runs::Pool, {}},
    {"calendar_disconnect", Runs::Pool, {}},
    {"calendar_sync", Runs::Pool, {}},
    {"calendar_configure", Runs::Pool, {{"selected", Arg::StringList}}},
    {"calendar_credential_access", Runs::Pool, {}},
    {"calendar_open_event", Runs::Pool, {{"key", Arg::String}}},
    {"conversation_candidates", Runs::Pool, {}},
    {"dismiss_conversation_candidate", Runs::Pool, {{"id", Arg::String}, {"dismissed", Arg::Boolean}}},
    {"candidate_settings", Runs::Pool, {{"candidate", Arg::Object}, {"settings", Arg::Object}, {"ownSpeakerId", Arg::String, true}, {"range", Arg::Object, true}}},
    {"account_status", Runs::Pool, {}},
    {"account_send_code", Runs::Pool, {{"email", Arg::String}}},
    {"account_sign_in", Runs::Pool, {{"email", Arg::String}, {"code", Arg::String}}},
    {"account_passkey_sign_in", Runs::Pool, {}},
    {"account_passkey_register", Runs::Pool, {{"reauth", Arg::String, true}, {"otp", Arg::String, true}}},
    {"account_passkey_cancel", Runs::Pool, {}},
    {"account_passkey_list", Runs::Pool, {}},
    {"account_passkey_delete", Runs::Pool, {{"id", Arg::String}}},
    {"account_sign_out", Runs::Pool, {}},
    {"account_development_status", Runs::Pool, {}},
    {"account_development_sign_in", Runs::Pool, {}},
    {"service_terms_acceptance", Runs::Main, {}},
    {"accept_service_terms", Runs::Main, {{"version", Arg::String}, {"diagnostics", Arg::Boolean, true}}},
    {"initial_diagnostic_choice", Runs::Main, {}},
    {"open_service_link", Runs::Main, {{"url", Arg::String}}},
    {"desktop_settings", Runs::Pool, {}},
    {"language_settings", Runs::Pool, {}},
    {"save_language_settings", Runs::Pool, {{"settings", Arg::Object}, {"section", Arg::String, true}}},
    {"save_processing_mode", Runs::Pool, {{"mode", Arg::String}}},
    {"save_api_key", Runs::Pool, {{"provider", Arg::String}, {"value", Arg::String, true}}},
    {"apply_retention", Runs::Pool, {{"hours", Arg::Unsigned}}},
    {"preview_retention_shortening", Runs::Pool, {{"hours", Arg::Unsigned}}},
    {"apply_audio_compression", Runs::Pool, {{"enabled", Arg::Boolean}}},
    {"storage_migration", Runs::Pool, {{"action", Arg::String}, {"target", Arg::String, true}, {"parent", Arg::String, true}, {"plan", Arg::Any, true}}},
    {"login_start_state", Runs::Pool, {}},
    {"save_login_start", Runs::Pool, {{"enabled", Arg::Boolean}, {"nextLoginOnly", Arg::Boolean, true}}},
    {"open_login_settings", Runs::Pool, {}},
    {"cli_integration", Runs::Pool, {}},
    {"change_cli_registration", Runs::Pool, {{"destination", Arg::String}, {"remove", Arg::Boolean}}},
    {"open_cli_manual", Runs::Pool, {}},
    {"agent_skill", Runs::Pool, {{"client", Arg::String}, {"action", Arg::String}, {"confirmedRevision", Arg::String, true}}},
    {"local_model_status", Runs::Pool, {{"languageOverrides", Arg::Object, true}}},
    {"prepare_local_models", Runs::Pool, {{"languageOverrides", Arg::Object, true}}},
    {"local_setup_seen", Runs::Pool, {{"acknowledge", Arg::Boolean}}},
    {"open_intelligence_settings", Runs::Pool, {}},
    {"diagnostic_settings", Runs::Pool, {}},
    {"save_diagnostic_settings", Runs::Pool, {{"enabled", Arg::Boolean}}},
    {"diagnostic_consent", Runs::Pool, {}},
    {"report_diagnostic", Runs::Pool, {{"code", Arg::String}, {"frames", Arg::List}, {"generation", Arg::Unsigned}}},
    {"app_update_status", Runs::Main, {}},
    {"check_app_update", Runs::Pool, {}},
    {"download_app_update", Runs::Pool, {}},
    {"cancel_app_update", Runs::Main, {}},
    {"apply_app_update", Runs::Pool, {}},
    {"save_update_credentials", Runs::Pool, {{"username", Arg::String}, {"password", Arg::String}}},
    {"app_info", Runs::Main, {}},
    {"close_about", Runs::Main, {}},
    {"show_update_window", Runs::Main, {}},
    {"transcript_link", Runs::Main, {{"id", Arg::String}}},
    {"current_deep_link", Runs::Main, {}},
    {"update_media_controls", Runs::Main, {{"session", Arg::String}, {"playback", Arg::Object, true}}},
};

std::string_view type_text(Arg type) {
  switch (type) {
    case Arg::String: return "a string";
    case Arg::Boolean: return "a boolean";
    case Arg::Unsigned: return "an unsigned integer";
    case Arg::Integer: return "an integer";
    case Arg::StringList: return "a list of strings";
    case Arg::List: return "a list";
    case Arg::Object: return "an object";
    case Arg::Any: return "a value";
  }
  return "a value";
}

bool fits(Arg type, const vd::json::Value& v) {
  switch (type) {
    case Arg::String: return v.is_string();
    case Arg::Boolean: return v.is_bool();
    case Arg::Unsigned: return v.as_u64() != nullptr || (v.as_i64() != nullptr && *v.as_i64() >= 0);
    case Arg::Integer:
      return v.as_i64() != nullptr ||
             (v.as_u64() != nullptr && *v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case Arg::StringList: {
      const vd::json::Array* items = v.as_array();
      if (items == nullptr) return false;
      for (const vd::json::Value& item : *items) {
        if (!item.is_string()) return false;
      }
      return true;
    }
    case Arg::List: return v.is_array();
    case Arg::Object: return v.is_object();
    case Arg::Any: return true;
  }
  return false;
}

}  // namespace

std::size_t CommandSpec::param_count() const {
  std::size_t n = 0;
  while (n < std::size(params) && !params[n].key.empty()) ++n;
  return n;
}

std::span<const CommandSpec> command_specs() { return kCommands; }

const CommandSpec* find_command_spec(std::string_view name) {
  for (const CommandSpec& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string unknown_command_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string check_arguments(const CommandSpec& spec, const vd::json::Value& args) {
  const std::string prefix = "Invalid arguments for command " + std::string(spec.name) + ": ";
  if (!args.is_object()) return prefix + "the arguments must be an object";
  for (std::size_t i = 0; i < spec.param_count(); ++i) {
    const Param& p = spec.params[i];
    const vd::json::Value* v = args.find(p.key);
    if (v == nullptr || (v->is_null() && p.optional)) {
      if (p.optional) continue;
      return prefix + "missing required key " + std::string(p.key);
    }
    if (!fits(p.type, *v)) {
      return prefix + "key " + std::string(p.key) + " must be " + std::string(type_text(p.type)) +
             (p.optional ? " or null" : "");
    }
  }
  return {};
}

}  // namespace desktop::shell
