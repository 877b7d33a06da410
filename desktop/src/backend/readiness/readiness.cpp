#include "backend/readiness/readiness.hpp"

#include <algorithm>
#include <variant>

#include "backend/core/args.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "desktop_api/desktop_api.hpp"

namespace desktop::backend {

namespace {

namespace domain = vd::domain;
using vd::json::Object;
using vd::json::Value;

// T, S and D: transcription, summary and diarization run on the device.
struct OnDevice {
  bool speech = false;
  bool summary = false;
  bool diarization = false;
};

vd::Result<OnDevice, vd::json::Error> on_device(const Value& settings) {
  VD_TRY_ASSIGN(providers, vd::json::from_value<vd::config::ProcessingProviders>(settings));
  return OnDevice{providers.transcription_provider == vd::config::ModelProvider::Apple,
                  providers.summary_provider == vd::config::ModelProvider::Apple,
                  providers.diarization_provider == vd::config::DiarizationProvider::Community};
}

Error invalid_providers(const vd::json::Error& e) { return Error::invalid(e.message); }

bool diarized(const domain::PresetSource& s) { return std::holds_alternative<domain::PresetSource::Diarize>(s.value); }

const std::string* text_member(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m ? m->as_string() : nullptr;
}

std::string text_of(const Value& settings, std::string_view key, std::string fallback) {
  const std::string* t = text_member(settings, key);
  return t ? *t : fallback;
}

// The profile's transcription and generation languages, as the resolved settings name them.
struct Languages {
  std::string transcription;
  std::string generation;
};
Languages profile_languages(const Value& settings) {
  return {text_of(settings, "transcription_language", "ja"), text_of(settings, "generation_language", "ja")};
}

std::string component_state(const Value& answer, std::string_view component) {
  const Value* entry = answer.find(component);
  const std::string* state = entry ? text_member(*entry, "state") : nullptr;
  return state ? *state : std::string();
}

struct Requirements {
  bool speech = false;
  bool summary = false;
  bool diarization = false;
  bool identification = false;
  // The work can go on without the summary: a summary this computer cannot make on the device
  // is then left out instead of stopping the work.
  bool summary_optional = false;
  bool any() const { return speech || summary || diarization || identification; }
};

// What the local models of one language pair can do for the requirements. A component in the
// state "unsupported" cannot run on this computer at all, and no preparation changes that.
enum class LocalModels { Ready, PreparationRequired, NotAvailable };

Result<LocalModels> models_ready(const Context& ctx, const Connection& connection, const std::string& language,
                                 const std::string& generation, const Requirements& r) {
  VD_TRY_ASSIGN(answer, json_run(ctx, connection,
                         {"config", "local-models", "--language=" + language, "--generation-language=" + generation}));
  bool preparation = false;
  bool not_available = false;
  const auto need = [&](bool required, std::string_view component, bool optional = false) {
    if (!required) return;
    const std::string state = component_state(answer, component);
    if (state == "ready") return;
    if (state == "unsupported") not_available = not_available || !optional;
    else preparation = true;
  };
  need(r.speech, "speech");
  need(r.summary, "summary", r.summary_optional);
  need(r.diarization, "diarization");
  need(r.identification, "identification");
  if (not_available) return LocalModels::NotAvailable;
  return preparation ? LocalModels::PreparationRequired : LocalModels::Ready;
}

const char* state_of(LocalModels models) {
  return models == LocalModels::NotAvailable ? "local_unavailable" : "local_preparation_required";
}

struct Operation {
  std::string_view name;
  bool has_summary;         // a summary part, on the device when S
  bool always_diarization;  // involves diarization ("retry" decides from the conversation)
  bool always_cloud;
};
constexpr Operation kOperations[] = {
    {"retry", true, false, false},        {"summary", true, false, false},
    {"relabel", true, true, false},       {"relabel_fixed", true, false, false},
    {"relabel_registered", false, true, false}, {"name_proposal", false, false, true},
    {"term_suggestions", false, false, true},   {"candidate", false, false, true},
};

const Operation* find_operation(std::string_view name) {
  for (const Operation& op : kOperations)
    if (op.name == name) return &op;
  return nullptr;
}

bool cloud_needed(const Operation& op, const OnDevice& on, bool diarization) {
  if (op.always_cloud) return true;
  if (op.name == "retry") return !(on.speech && on.summary) || (diarization && !on.diarization);
  if (op.name == "summary" || op.name == "relabel_fixed") return !on.summary;
  if (op.name == "relabel") return !(on.summary && on.diarization);
  return !on.diarization;  // relabel_registered
}

// A retry needs diarization unless every saved source has a fixed speaker.
bool retry_needs_diarization(const Value& inspect) {
  const Value* sources = inspect.find("source_settings");
  if (!sources || !sources->as_array()) return true;
  return !std::all_of(sources->as_array()->begin(), sources->as_array()->end(), [](const Value& s) {
    const Value* fixed = s.find("fixed_speaker");
    return fixed && !fixed->is_null();
  });
}

Value route(const Value& working, bool summary_only, bool diarization) {
  const std::string cloud = text_of(working, "processing_mode", "") == "byok" ? "byok" : "cloud";
  const std::string text = text_of(working, "summary_provider", "") == "apple" ? "local" : cloud;
  std::string audio = "local";
  if (!summary_only) {
    const bool local_speech = text_of(working, "transcription_provider", "") == "apple";
    const bool local_diarization = !diarization || text_of(working, "diarization_provider", "") == "community";
    audio = local_speech && local_diarization ? "local" : cloud;
  }
  return Value(Object{{"audio", Value(audio)}, {"text", Value(text)}});
}

Result<domain::PresetSettings> preset_argument(const Value& a) {
  VD_TRY_ASSIGN(v, args::value(a, "settings"));
  auto settings = vd::json::from_value<domain::PresetSettings>(v);
  if (!settings) return vd::fail(Error::invalid("invalid args `settings`: " + settings.error().message));
  return std::move(settings).value();
}

Result<domain::LanguageOverrides> overrides_argument(const Value& a) {
  const Value* v = a.find("languageOverrides");
  if (!v || v->is_null()) return domain::LanguageOverrides{};
  auto overrides = vd::json::from_value<domain::LanguageOverrides>(*v);
  if (!overrides) return vd::fail(Error::invalid("invalid args `languageOverrides`: " + overrides.error().message));
  return std::move(overrides).value();
}

Result<Answer> operation_readiness(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(operation, args::string(a, "operation"));
  VD_TRY_ASSIGN(id, args::optional_string(a, "id"));
  VD_TRY_ASSIGN(connection, ctx.configured());
  VD_TRY_ASSIGN(access, operation_access(ctx, connection, operation, id));
  return Answer(std::move(access));
}

Result<Answer> transcription_readiness(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(settings, preset_argument(a));
  VD_TRY_ASSIGN(overrides, overrides_argument(a));
  VD_TRY_ASSIGN(connection, ctx.configured());
  VD_TRY_ASSIGN(resolved, json_run(ctx, connection, {"config", "show", "--json"}));
  VD_TRY_ASSIGN(state, readiness_from_config(ctx, connection, resolved, settings, overrides));
  VD_TRY_ASSIGN(preview, processing_preview(resolved, settings));
  preview.as_object()->insert_or_assign("state", Value(state));
  return Answer(std::move(preview));
}

Result<Answer> transcription_processing(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(settings, preset_argument(a));
  VD_TRY_ASSIGN(connection, ctx.configured());
  VD_TRY_ASSIGN(resolved, json_run(ctx, connection, {"config", "show", "--json"}));
  VD_TRY_ASSIGN(preview, processing_preview(resolved, settings));
  return Answer(std::move(preview));
}

constexpr Command kReadinessCommands[] = {
    {"operation_readiness", operation_readiness, {{"operation", Arg::String}, {"id", Arg::String, true}}},
    {"transcription_readiness", transcription_readiness, {{"settings", Arg::Object}, {"languageOverrides", Arg::Object, true}}},
    {"transcription_processing", transcription_processing, {{"settings", Arg::Object}}},
};

}  // namespace

std::span<const Command> readiness_commands() { return kReadinessCommands; }

Result<Value> operation_access(const Context& ctx, const Connection& connection, std::string_view operation,
                               const std::optional<std::string>& id) {
  VD_TRY_ASSIGN(settings, json_run(ctx, connection, {"config", "show", "--json"}));
  Value working = settings;
  const bool saved = operation == "retry" || operation == "summary";
  std::optional<Value> inspect;
  if (saved) {
    if (!id) return vd::fail(Error::invalid("Missing transcript id"));
    VD_TRY_ASSIGN(answer, json_run(ctx, connection, {"transcript", "inspect", "--json", "--", *id}));
    // A saved conversation is judged by the processing choice stored with it.
    if (const Value* processing = answer.find("processing"); processing && !processing->is_null()) {
      for (const char* key : {"transcription_provider", "summary_provider", "diarization_provider", "processing_mode"}) {
        const Value* v = processing->find(key);
        if (Object* w = working.as_object()) w->insert_or_assign(key, v ? *v : Value());
      }
    }
    if (operation == "retry") inspect = std::move(answer);
  }
  const bool retry = operation == "retry";
  const bool retry_diarization = retry && retry_needs_diarization(*inspect);

  auto on = on_device(working);
  if (!on) return vd::fail(invalid_providers(on.error()));
  const Operation* op = find_operation(operation);
  if (!op) return vd::fail(Error::invalid("Unknown processing operation"));
  const bool diarization = op->always_diarization || retry_diarization;
  const bool cloud = cloud_needed(*op, *on, diarization);

  Requirements need;
  need.speech = retry && on->speech;
  need.summary = op->has_summary && on->summary;
  // Only a new summary is nothing without one; the other operations save their work without it.
  need.summary_optional = operation != "summary";
  need.diarization = diarization && on->diarization;
  const Value* echo = inspect ? inspect->find("has_echo_cancellation") : nullptr;
  const bool echo_cancellation = connection.managed && retry && echo && echo->as_bool() && *echo->as_bool();
  need.identification = diarization || echo_cancellation;

  if (need.any()) {
    const Languages profile = profile_languages(settings);
    std::vector<std::string> languages{profile.transcription};
    if (retry && need.speech) {
      VD_TRY_ASSIGN(saved_languages, retry_languages(*inspect));
      languages = std::move(saved_languages);
    }
    for (const std::string& language : languages) {
      VD_TRY_ASSIGN(ready, models_ready(ctx, connection, language, profile.generation, need));
      if (ready != LocalModels::Ready)
        return Value(Object{{"location", Value(cloud ? "mixed" : "local")}, {"state", Value(state_of(ready))}});
    }
  }

  std::string state = "ready";
  std::string location = "local";
  if (cloud) {
    VD_TRY_ASSIGN(access, processing_access(ctx));
    state = std::move(access);
    location = need.any() ? "mixed" : "cloud";
  }
  Object answer{{"location", Value(location)}, {"state", Value(state)}};
  if (saved) answer.insert_or_assign("route", route(working, !retry, diarization));
  return Value(std::move(answer));
}

namespace {

// The decision, on the performance span of the work that asked (dropped without one).
void record_access_reason(vd::performance::Reason reason) {
  vd::performance::Fields fields;
  fields.reason = reason;
  vd::performance::metadata(std::move(fields));
}

}  // namespace

Result<void> ensure_operation_access(const Context& ctx, const Connection& connection, std::string_view operation,
                                     const std::optional<std::string>& id) {
  auto access = operation_access(ctx, connection, operation, id);
  if (!access) {
    record_access_reason(vd::performance::Reason::access_unavailable);
    return vd::fail(std::move(access).error());
  }
  const std::string state = text_of(*access, "state", "");
  record_access_reason(state == "ready"                        ? vd::performance::Reason::ready
                       : state == "login_required"             ? vd::performance::Reason::login_required
                       : state == "local_preparation_required" ? vd::performance::Reason::local_preparation_required
                                                               : vd::performance::Reason::access_unavailable);
  if (state == "ready") return {};
  if (state == "login_required") return vd::fail(Error::invalid("processing_login_required"));
  if (state == "local_preparation_required") return vd::fail(Error::invalid("local_preparation_required"));
  if (state == "local_unavailable") return vd::fail(Error::invalid("local_processing_unavailable"));
  return vd::fail(Error::invalid("processing_unavailable"));
}

Result<std::vector<std::string>> retry_languages(const Value& inspect) {
  const Value* sources = inspect.find("source_settings");
  if (!sources || !sources->as_array() || sources->as_array()->empty())
    return vd::fail(Error::invalid("Saved transcription languages are missing"));
  std::vector<std::string> languages;
  for (const Value& source : *sources->as_array()) {
    const std::string* language = text_member(source, "transcription_language");
    if (!language || language->empty()) return vd::fail(Error::invalid("Saved transcription language is missing"));
    languages.push_back(*language);
  }
  std::sort(languages.begin(), languages.end());
  languages.erase(std::unique(languages.begin(), languages.end()), languages.end());
  return languages;
}

Result<std::string> readiness_from_config(const Context& ctx, const Connection& connection,
                                          const Value& resolved_settings, const domain::PresetSettings& settings,
                                          const domain::LanguageOverrides& overrides) {
  auto on = on_device(resolved_settings);
  if (!on) return vd::fail(Error::json(on.error()));
  if (settings.processing_location == domain::ProcessingLocation::Local) {
    on->speech = on->summary = on->diarization = true;
  } else if (settings.processing_location == domain::ProcessingLocation::Cloud) {
    on->speech = on->summary = on->diarization = false;
  }
  bool needs_diarization = settings.microphone && diarized(*settings.microphone);
  for (const auto& app : settings.applications) needs_diarization = needs_diarization || diarized(app.speaker);

  Requirements need;
  need.speech = on->speech;
  need.summary = on->summary;
  need.diarization = on->diarization && needs_diarization;
  need.identification =
      needs_diarization || (connection.managed && settings.microphone_echo_cancellation.has_value());
  need.summary_optional = true;
  if (need.any()) {
    Languages languages = profile_languages(resolved_settings);
    if (const auto& t = overrides.transcription_language)
      languages.transcription =
          *t == domain::RecognitionLanguage::Ja ? "ja" : *t == domain::RecognitionLanguage::En ? "en" : "auto";
    if (const auto& g = overrides.generation_language) languages.generation = *g == domain::Language::Ja ? "ja" : "en";
    VD_TRY_ASSIGN(ready, models_ready(ctx, connection, languages.transcription, languages.generation, need));
    if (ready != LocalModels::Ready) return std::string(state_of(ready));
  }

  if (settings.processing_location == domain::ProcessingLocation::Local) return std::string("ready");
  if (settings.processing_location == domain::ProcessingLocation::Default && on->speech && on->summary &&
      (on->diarization || !needs_diarization))
    return std::string("ready");
  return processing_access(ctx);
}

Result<Value> processing_preview(const Value& resolved_settings, const domain::PresetSettings& settings) {
  auto on = on_device(resolved_settings);
  if (!on) return vd::fail(invalid_providers(on.error()));
  const int local = int(on->speech) + int(on->summary) + int(on->diarization);
  const std::string by_default = local == 3 ? "local" : local == 0 ? "cloud" : "mixed";
  std::string location = by_default;
  if (settings.processing_location == domain::ProcessingLocation::Local) location = "local";
  if (settings.processing_location == domain::ProcessingLocation::Cloud) location = "cloud";
  return Value(Object{{"default_location", Value(by_default)}, {"location", Value(location)}});
}

}  // namespace desktop::backend
