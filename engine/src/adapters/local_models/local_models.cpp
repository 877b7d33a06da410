#include "adapters/local_models/local_models.hpp"

#include "adapters/local_models/check_cache.hpp"

#include "adapters/apple_models/bridge.hpp"
#include "adapters/community_diarizer/community_diarizer.hpp"
#include "adapters/on_device_protocol/wire_records.hpp"
#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::local_models {

namespace fs = std::filesystem;

namespace {

Error message(std::string text) { return {Error::Kind::Message, std::move(text)}; }
Error io(std::string text) { return {Error::Kind::Io, std::move(text)}; }

// Gives an "unsupported" capability the text of what cannot run here and what works instead.
void explain_unsupported(json::Object& status) {
  const auto explain = [&](const char* key, const char* (*text)(const std::string& reason)) {
    auto found = status.find(key);
    if (found == status.end()) return;
    json::Object* capability = found->second.as_object();
    if (capability == nullptr || capability->count("detail") != 0) return;
    const auto state = capability->find("state");
    if (state == capability->end() || !(state->second == json::Value("unsupported"))) return;
    const auto reason = capability->find("reason");
    const std::string* reason_text = reason != capability->end() ? reason->second.as_string() : nullptr;
    (*capability)["detail"] = text(reason_text ? *reason_text : std::string());
  };
  explain("speech", [](const std::string& reason) {
    return reason == "language" ? kSpeechLanguageUnsupported : kSpeechUnsupported;
  });
  explain("summary", [](const std::string&) { return kSummaryUnsupported; });
}

json::Value repair(const std::string& detail) {
  return json::Object{{"state", "action_required"}, {"reason", "repair_app"}, {"detail", detail}};
}

// One helper run in a fresh private folder: "status", or "prepare_speech" when `prepare`.
Result<json::Value, Error> exchange(const std::string& language, const std::string& generation_language, bool prepare,
                                    const std::optional<std::string>& progress_path, const Inspection& how) {
  auto directory = TemporaryDirectory::create("viduza-dazo-local-models-");
  if (!directory) return fail(io(directory.error().text));
  const fs::path request_path = directory->path() / "request.json";
  const fs::path response_path = directory->path() / "response.json";
  on_device_protocol::Request request;
  request.mode = prepare ? "prepare_speech" : "status";
  request.language = language;
  request.generation_language = generation_language;
  if (prepare) request.progress_path = progress_path;
  json::Value request_value = json::to_value(request);
  // The status exchange always names its progress file, null for none.
  if (!request.progress_path) (*request_value.as_object())["progress_path"] = json::Value(nullptr);
  if (auto written = write_file_in_place(request_path, request_value.to_compact()); !written) {
    return fail(io(written.error().text));
  }

  fs::path helper;
  if (how.helper) {
    helper = *how.helper;
  } else {
    auto found = apple_models::helper_path();
    if (!found) {
      if (prepare) return fail(message(found.error().text));
      json::Object status = how.runtime_status();
      status["speech"] = repair(found.error().text);
      status["summary"] = repair(found.error().text);
      return json::Value(std::move(status));
    }
    helper = std::move(found).value();
  }

  Subprocess child;
  child.argv = {helper.string(), request_path.string(), response_path.string()};
  child.env = platform::effects().environment();
  child.discard_output = true;
  child.time_limit = prepare ? how.prepare_limit : how.status_limit;
  auto run = child.run();
  if (!run) return fail(io(run.error().text));
  if (run->timed_out) return fail(message(kTimedOut));

  auto bytes = read_file(response_path);
  if (!bytes) return fail(io(bytes.error().text));
  auto answer = json::parse(*bytes);
  if (!answer) return fail(Error{Error::Kind::Json, answer.error().message});
  if (!run->succeeded()) {
    const json::Value* error = answer->find("error");
    if (error != nullptr && error->is_string()) return fail(message(*error->as_string()));
    return fail(message(kFailed));
  }
  if (prepare) return inspect(language, generation_language, false, std::nullopt, how);
  json::Object* status = answer->as_object();
  if (status == nullptr) return fail(message(kFailed));
  for (auto& [key, value] : how.runtime_status()) (*status)[key] = std::move(value);
  explain_unsupported(*status);
  return std::move(answer).value();
}

// The offline "--prepare" run of the development worker: its interpreter and script, as started.
std::optional<std::string> speaker_check_key(const PythonSpeakerEmbedder& embedder) {
  auto child = embedder.command();
  if (!child || child->argv.size() < 2) return std::nullopt;
  std::vector<std::string> words = child->argv;
  words.emplace_back("--prepare --offline");
  words.insert(words.end(), child->env.begin(), child->env.end());
  std::vector<fs::path> files = {fs::path(child->argv[0]), fs::path(child->argv[1])};
  // The worker imports the module beside it: a change to it, or its removal, checks again.
  const fs::path shared = fs::path(child->argv[1]).parent_path() / runtime_assets::kSharedWorkerModule;
  std::error_code ec;
  if (fs::exists(shared, ec)) {
    files.push_back(shared);
  } else {
    words.emplace_back("no shared module");
  }
  return check_key(words, files);
}

}  // namespace

json::Value capability(const Result<void, vd::Error>& check) {
  if (check) return json::Object{{"state", "ready"}};
  return repair(check.error().text);
}

json::Object bundled_status() { return bundled_status(platform::effects().environment_snapshot()); }

json::Object bundled_status(const platform::Environment& env, const fs::path& os_release) {
  const auto both = [](const json::Value& status) {
    return json::Object{{"diarization", status}, {"identification", status}};
  };
  const auto to_check = [](const Result<void, Error>& r) -> Result<void, vd::Error> {
    if (r) return {};
    return fail(r.error().text);
  };
  auto configured = runtime_assets::configured_release(env);
  if (!configured) return both(capability(fail(configured.error().text)));
  const std::string* runtime_variable = env.raw(runtime_assets::kBundledRuntimeVariable);
  if (*configured) {
    Result<void, Error> outcome = fail(message(runtime_assets::kRuntimePathMissing));
    if (runtime_variable != nullptr) {
      const fs::path runtime(*runtime_variable);
      outcome = runtime.is_absolute() ? runtime_assets::ready(runtime, (*configured)->second, os_release)
                                      : Result<void, Error>(fail(message(runtime_assets::kRelativeLocation)));
    }
    if (outcome) return both(capability({}));
    return both(json::Object{{"state", "download_required"}, {"reason", "prepare_runtime"},
                             {"detail", outcome.error().text}});
  }
  if (runtime_variable == nullptr) {
    // A development run: the checkout's workers, as the diarizer and the embedder find them.
    community_diarizer::Setup setup;
    setup.env = env;
    setup.os_release = os_release;
    const PythonSpeakerEmbedder embedder = PythonSpeakerEmbedder::from_environment(env);
    const Result<void, vd::Error> identification =
        remembered_check(check_cache_file(env), "speaker_worker", speaker_check_key(embedder),
                         [&]() -> Result<void, vd::Error> {
                           if (auto offline = embedder.check_available_offline(); !offline)
                             return fail(offline.error().text());
                           return {};
                         });
    return json::Object{{"diarization", capability(community_diarizer::check_available(setup))},
                        {"identification", capability(identification)}};
  }
  const fs::path runtime(*runtime_variable);
  if (!runtime.is_absolute()) return both(capability(fail(std::string(runtime_assets::kRelativeLocation))));
  auto bytes = read_file(runtime / "runtime-manifest.json");
  if (!bytes) return both(capability(fail(bytes.error().text)));
  auto manifest = json::parse(*bytes);
  if (!manifest) return both(capability(fail(manifest.error().message)));
  return json::Object{{"diarization", capability(to_check(bundled_model(runtime, *manifest, diarization_model())))},
                      {"identification",
                       capability(to_check(bundled_model(runtime, *manifest, identification_model())))}};
}

Result<void, Error> prepare_configured_runtime(const platform::Environment& env,
                                               const std::optional<fs::path>& progress_path,
                                               const runtime_assets::PreparationHost& host) {
  auto configured = runtime_assets::configured_release(env);
  if (!configured) return fail(configured.error());
  if (!*configured) return {};
  const std::string* runtime = env.raw(runtime_assets::kBundledRuntimeVariable);
  if (runtime == nullptr) return fail(message(runtime_assets::kRuntimePathMissing));
  const auto& [resource_root, release] = **configured;
  return runtime_assets::prepare(fs::path(*runtime), resource_root, release, progress_path, host);
}

Result<json::Value, Error> inspect(const std::string& language, const std::string& generation_language, bool prepare,
                                   const std::optional<std::string>& progress_path, const Inspection& how) {
  if (prepare) {
    std::optional<fs::path> runtime_progress;
    if (progress_path) runtime_progress = fs::path(*progress_path);
    if (auto prepared = how.prepare_runtime(runtime_progress); !prepared) return fail(prepared.error());
    auto current = inspect(language, generation_language, false, std::nullopt, how);
    if (!current) return current;
    const json::Value* speech = current->find("speech");
    const json::Value* state = speech != nullptr ? speech->find("state") : nullptr;
    if (state != nullptr && (*state == json::Value("ready") || *state == json::Value("unsupported"))) return current;
    if (progress_path) {
      if (auto written = write_file_in_place(*progress_path, R"({"phase":"speech"})"); !written) {
        return fail(io(written.error().text));
      }
    }
  }
  return exchange(language, generation_language, prepare, progress_path, how);
}

}  // namespace vd::adapters::local_models
