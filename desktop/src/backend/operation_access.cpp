#include "backend/operation_access.hpp"

#include <algorithm>
#include <array>

#include "application/ports/performance.hpp"
#include "backend/readiness.hpp"
#include "backend/runner.hpp"
#include "config/processing.hpp"

namespace desktop::backend {

namespace {

using vd::json::Value;
namespace perf = vd::performance;

// What an operation needs: a conversation, the cloud when the device cannot do all of it, and
// which on-device parts it involves.
struct Operation {
  std::string_view name;
  bool needs_id;
  bool has_summary;
  bool has_diarization;  // "retry" decides from the conversation
};
constexpr std::array kOperations{
    Operation{"retry", true, true, true},           Operation{"summary", true, true, false},
    Operation{"relabel", false, true, true},        Operation{"relabel_fixed", false, true, false},
    Operation{"relabel_registered", false, false, true}, Operation{"name_proposal", false, false, false},
    Operation{"term_suggestions", false, false, false},  Operation{"candidate", false, false, false},
};

std::string text_of(const Value& v, std::string_view key, std::string fallback = {}) {
  const Value* found = v.find(key);
  return found && found->as_string() ? *found->as_string() : fallback;
}

bool component_ready(const Value& answer, std::string_view component) {
  const Value* entry = answer.find(component);
  const Value* state = entry ? entry->find("state") : nullptr;
  return state && state->as_string() && *state->as_string() == "ready";
}

// Diarization is needed unless every saved source has a fixed speaker.
bool retry_needs_diarization(const Value& inspect) {
  const Value* sources = inspect.find("source_settings");
  if (!sources || !sources->as_array()) return true;
  for (const Value& s : *sources->as_array()) {
    const Value* fixed = s.find("fixed_speaker");
    if (!fixed || fixed->is_null()) return true;
  }
  return false;
}

Value text(std::string s) { return Value(std::move(s)); }

void note_reason(perf::Reason reason) {
  perf::Fields fields;
  fields.reason = reason;
  perf::metadata(std::move(fields));
}

}  // namespace

Result<std::vector<std::string>> retry_languages(const Value& inspect) {
  const Value* sources = inspect.find("source_settings");
  if (!sources || !sources->as_array() || sources->as_array()->empty())
    return vd::fail(Error::invalid("Saved transcription languages are missing"));
  std::vector<std::string> languages;
  for (const Value& s : *sources->as_array()) {
    const Value* language = s.find("transcription_language");
    if (!language || !language->as_string() || language->as_string()->empty())
      return vd::fail(Error::invalid("Saved transcription language is missing"));
    languages.push_back(*language->as_string());
  }
  std::sort(languages.begin(), languages.end());
  languages.erase(std::unique(languages.begin(), languages.end()), languages.end());
  return languages;
}

Result<Value> operation_access(const Context& ctx, const Connection& connection, const std::string& operation,
                               const std::optional<std::string>& conversation_id) {
  auto working = json_run(ctx, connection, {"config", "show", "--json"});
  if (!working) return vd::fail(std::move(working).error());
  if (!working->as_object()) return vd::fail(Error::json("expected a JSON object"));
  const auto known = std::find_if(kOperations.begin(), kOperations.end(),
                                  [&](const Operation& o) { return o.name == operation; });
  const bool is_retry = operation == "retry";

  // A saved conversation is judged by the processing choice stored with it.
  std::optional<Value> inspect;
  if (is_retry || operation == "summary") {
    if (!conversation_id) return vd::fail(Error::invalid("Missing transcript id"));
    auto answer = json_run(ctx, connection, {"transcript", "inspect", "--json", "--", *conversation_id});
    if (!answer) return vd::fail(std::move(answer).error());
    if (const Value* processing = answer->find("processing"); processing && !processing->is_null()) {
      for (const char* key : {"transcription_provider", "summary_provider", "diarization_provider", "processing_mode"}) {
        const Value* v = processing->find(key);
        (*working->as_object())[key] = v ? *v : Value();
      }
    }
    if (is_retry) inspect = std::move(answer).value();
  }
  const bool needs_diarization =
      known != kOperations.end() && known->has_diarization && (!is_retry || retry_needs_diarization(*inspect));

  auto providers = vd::json::from_value<vd::config::ProcessingProviders>(*working);
  if (!providers) return vd::fail(Error::invalid(Error::json(providers.error()).detail()));
  if (known == kOperations.end()) return vd::fail(Error::invalid("Unknown processing operation"));
  const bool speech_local = providers->transcription_provider == vd::config::ModelProvider::Apple;
  const bool summary_local = providers->summary_provider == vd::config::ModelProvider::Apple;
  const bool diarization_local = providers->diarization_provider == vd::config::DiarizationProvider::Community;

  bool cloud = true;
  if (is_retry) cloud = !(speech_local && summary_local) || (needs_diarization && !diarization_local);
  else if (operation == "summary" || operation == "relabel_fixed") cloud = !summary_local;
  else if (operation == "relabel") cloud = !(summary_local && diarization_local);
  else if (operation == "relabel_registered") cloud = !diarization_local;

  // The parts that run on the device.
  const bool speech = is_retry && speech_local;
  const bool summary = known->has_summary && summary_local;
  const bool diarization = needs_diarization && diarization_local;
  const Value* echo = inspect ? inspect->find("has_echo_cancellation") : nullptr;
  const bool echo_cancellation = connection.managed && is_retry && echo && echo->as_bool() && *echo->as_bool();
  const bool identification = needs_diarization || echo_cancellation;
  const bool on_device = speech || summary || diarization || identification;

  if (on_device) {
    std::vector<std::string> languages{text_of(*working, "transcription_language", "ja")};
    if (speech) {
      auto saved = retry_languages(*inspect);
      if (!saved) return vd::fail(std::move(saved).error());
      languages = std::move(saved).value();
    }
    const std::string generation = text_of(*working, "generation_language", "ja");
    for (const std::string& language : languages) {
      auto models = json_run(ctx, connection,
                             {"config", "local-models", "--language=" + language, "--generation-language=" + generation});
      if (!models) return vd::fail(std::move(models).error());
      const bool ready = (!speech || component_ready(*models, "speech")) &&
                         (!summary || component_ready(*models, "summary")) &&
                         (!diarization || component_ready(*models, "diarization")) &&
                         (!identification || component_ready(*models, "identification"));
      if (!ready)
        return Value(vd::json::Object{{"location", text(cloud ? "mixed" : "local")},
                                      {"state", text("local_preparation_required")}});
    }
  }

  vd::json::Object answer;
  if (cloud) {
    auto state = processing_access_provider()->processing_access();
    if (!state) return vd::fail(std::move(state).error());
    answer["state"] = text(std::move(state).value());
    answer["location"] = text(on_device ? "mixed" : "cloud");
  } else {
    answer["state"] = text("ready");
    answer["location"] = text("local");
  }
  if (is_retry || operation == "summary") {
    const std::string cloud_name = text_of(*working, "processing_mode") == "byok" ? "byok" : "cloud";
    const std::string audio =
        !is_retry || (speech_local && (!needs_diarization || diarization_local)) ? "local" : cloud_name;
    answer["route"] = Value(vd::json::Object{{"audio", text(audio)},
                                             {"text", text(summary_local ? "local" : cloud_name)}});
  }
  return Value(std::move(answer));
}

Result<void> ensure_operation_access(const Context& ctx, const Connection& connection, const std::string& operation,
                                     const std::optional<std::string>& conversation_id) {
  auto access = operation_access(ctx, connection, operation, conversation_id);
  if (!access) {
    note_reason(perf::Reason::access_unavailable);
    return vd::fail(std::move(access).error());
  }
  const std::string state = text_of(*access, "state");
  perf::Reason reason = perf::Reason::access_unavailable;
  if (state == "ready") reason = perf::Reason::ready;
  if (state == "login_required") reason = perf::Reason::login_required;
  if (state == "local_preparation_required") reason = perf::Reason::local_preparation_required;
  note_reason(reason);
  if (state == "ready") return {};
  if (state == "login_required") return vd::fail(Error::invalid("processing_login_required"));
  if (state == "local_preparation_required") return vd::fail(Error::invalid("local_preparation_required"));
  return vd::fail(Error::invalid("processing_unavailable"));
}

}  // namespace desktop::backend
