#include "adapters/byok/byok.hpp"

#include <map>

#include "adapters/account_auth/account_auth.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::byok {

namespace {

using ports::TranscriberError;
using platform::secrets::SecretError;
namespace http = platform::http;

// A recognised clip's answer is its text and a little JSON around it.
constexpr std::size_t kMaxRecognitionAnswerBytes = 4 * 1024 * 1024;

// The answer of a transcription request; other keys are read past.
struct Output {
  std::string text{};
};

const json::RecordDesc& json_describe(json::Tag<Output>) {
  static const auto d = json::record<Output>("Output", json::Unknown::Ignore, {json::field<&Output::text>("text")});
  return d;
}

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

Result<std::string, TranscriberError> checked(std::string_view name, std::string key) {
  // A CR or LF would end the Authorization header early; the key itself is never shown.
  if (contains_control_character(key)) {
    return fail(TranscriberError::send_request(std::string(name) + " contains control characters"));
  }
  return key;
}

const application_identity::SecretLookup& default_lookup() {
  static const auto lookup = application_identity::keyring_lookup();
  return lookup;
}

TranscriberError keychain_failed(const SecretError& e) {
  // With no keyring reachable at all, say so: the user has a keyring to start, not a key to fix.
  if (e.kind == SecretError::Kind::Unavailable) return TranscriberError::send_request("BYOK keyring access failed: " + e.text());
  return TranscriberError::send_request("BYOK keyring access failed");
}

}  // namespace

Result<std::string, TranscriberError> key(std::string_view name, std::string_view configured,
                                          const application_identity::SecretLookup& lookup) {
  std::string_view trimmed = trim_white_space(configured);
  if (!trimmed.empty()) return checked(name, std::string(trimmed));

  auto identity = application_identity::current();
  if (!identity.ok()) return fail(TranscriberError::send_request(identity.error().text()));
  const std::string service = application_identity::api_keys_service(*identity);

  std::optional<std::string> candidate;
  auto item = lookup(service, application_identity::kApiKeysAccount);
  if (item.ok()) {
    auto keys = json::from_text<std::map<std::string, std::string>>(*item);
    if (!keys.ok()) return fail(TranscriberError::send_request("Invalid BYOK key storage"));
    if (auto it = keys->find(std::string(name)); it != keys->end()) candidate = it->second;
  } else if (item.error().kind == SecretError::Kind::NotFound) {
    auto older = lookup(service, name);
    if (older.ok()) {
      if (is_valid_utf8(*older)) candidate = std::move(*older);
    } else if (older.error().kind != SecretError::Kind::NotFound) {
      return fail(keychain_failed(older.error()));
    }
  } else {
    return fail(keychain_failed(item.error()));
  }
  if (candidate && !blank(*candidate)) return checked(name, std::move(*candidate));
  return fail(TranscriberError::send_request(std::string(name) + " is not configured for BYOK"));
}

Result<std::string, TranscriberError> key(std::string_view name, std::string_view configured) {
  return key(name, configured, default_lookup());
}

Result<void, TranscriberError> check_key(std::string_view name, std::string_view configured,
                                         const application_identity::SecretLookup& lookup) {
  VD_TRY(key(name, configured, lookup));
  return {};
}

Result<void, TranscriberError> check_key(std::string_view name, std::string_view configured) {
  return check_key(name, configured, default_lookup());
}

Result<std::string, TranscriberError> openai_base_address(const platform::Environment& env) {
  auto override_value = env.get(kOpenaiBaseVariable);
  auto base = http::base_address(override_value ? std::optional<std::string_view>(*override_value) : std::nullopt,
                                 kOpenaiDefaultBase);
  if (!base.ok()) return fail(TranscriberError::send_request(std::string(kOpenaiBaseVariable) + ": " + base.error().text()));
  return std::move(*base);
}

const std::string_view kJapanesePrompt =
    "会話の主言語は日本語です。特に短い相づち（はい、うん、ええ、んー等）は、周囲の日本語会話の文脈に沿って自然な日本語"
    "表記で文字起こししてください。実際に外国語で発話された語は原文のまま残してください。";

Result<std::string, TranscriberError> recognize(const Recognition& with, std::span<const std::uint8_t> wav,
                                                const std::optional<std::string>& language,
                                                const std::vector<std::string>& keywords,
                                                bool japanese_prompt_allowed) {
  auto api_key = key(kOpenaiApiKey, with.configured_key, with.lookup ? *with.lookup : default_lookup());
  if (!api_key.ok()) return fail(std::move(api_key).error());

  http::Request request{.method = "POST", .url = std::string(with.base_address) + "/v1/audio/transcriptions"};
  request.headers = {{"Authorization", "Bearer " + *api_key}};
  // The capture's audio goes out from where it is: `wav` outlives the request.
  request.form.push_back(http::FormPart::borrowed_bytes(
      "file", std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()), "capture.wav", "audio/wav"));
  request.form.push_back(http::FormPart::text("model", "gpt-transcribe"));
  request.form.push_back(http::FormPart::text("response_format", "json"));
  gpt_transcribe::append_context(request.form, language, keywords);
  if (japanese_prompt_allowed && language && *language == "ja") {
    request.form.push_back(http::FormPart::text("prompt", std::string(kJapanesePrompt)));
  }

  request.max_body_bytes = kMaxRecognitionAnswerBytes;

  auto response = with.client.send(request);
  if (!response.ok() && response.error().kind == http::Error::Kind::TooLarge) {
    return fail(TranscriberError::send_request("Invalid OpenAI transcription response"));
  }
  if (!response.ok()) return fail(TranscriberError::send_request("OpenAI request failed"));
  if (!response->success()) {
    return fail(TranscriberError::api_status(static_cast<std::uint16_t>(response->status),
                                             "OpenAI rejected the BYOK request"));
  }
  auto output = json::from_text<Output>(response->body);
  if (!output.ok()) return fail(TranscriberError::send_request("Invalid OpenAI transcription response"));
  return std::string(trim_white_space(output->text));
}

std::string responses_request(const json::Value& contract, std::string_view format_name, std::string user_input) {
  const auto text = [&](std::string_view key) { return *contract.find(key)->as_string(); };
  json::Object format{{"type", json::Value("json_schema")},
                      {"name", json::Value(std::string(format_name))},
                      {"strict", json::Value(true)},
                      {"schema", *contract.find("schema")}};
  json::Object body{{"model", json::Value(text("model"))},
                    {"store", json::Value(false)},
                    {"instructions", json::Value(text("instructions"))},
                    {"input", json::Value(std::move(user_input))},
                    {"reasoning", json::Value(json::Object{{"effort", json::Value("none")}})},
                    {"max_output_tokens", *contract.find("max_output_tokens")},
                    {"text", json::Value(json::Object{{"format", json::Value(std::move(format))}})}};
  return json::Value(std::move(body)).to_compact();
}

std::optional<json::Value> ask_model(const ModelRequest& request) {
  http::Request req;
  req.method = "POST";
  req.max_body_bytes = request.max_answer_bytes;
  req.body = request.body;
  std::string token;
  if (request.own_key) {
    auto key = byok::key(kOpenaiApiKey, request.configured_key);
    if (!key) return std::nullopt;
    auto base = openai_base_address(platform::effects().environment_snapshot());
    if (!base) return std::nullopt;
    token = std::move(*key);
    req.url = *base + "/v1/responses";
  } else {
    auto target = cloud_api::credentials_with_progress(nullptr, request.cloud_operation);
    if (!target) return std::nullopt;
    token = std::move(target->token);
    req.url = std::move(target->endpoint);
  }
  if (http::has_control_characters(token)) return std::nullopt;
  req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  auto client = http::client_without_redirects(request.timeout);
  if (!client) return std::nullopt;
  auto sent = client->send(req);
  if (!sent || !sent->success()) return std::nullopt;
  auto answer = json::parse(sent->body);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

std::optional<std::string> responses_output_text(const json::Value& answer) {
  const json::Value* status = answer.find("status");
  if (!status || !status->as_string() || *status->as_string() != "completed") return std::nullopt;
  const json::Value* output = answer.find("output");
  if (!output || !output->as_array()) return std::nullopt;
  std::string text;
  for (const json::Value& item : *output->as_array()) {
    const json::Value* type = item.find("type");
    if (!type || !type->as_string() || *type->as_string() != "message") continue;
    const json::Value* content = item.find("content");
    if (!content || !content->as_array()) continue;
    for (const json::Value& part : *content->as_array()) {
      const json::Value* part_type = part.find("type");
      const std::string* kind = part_type ? part_type->as_string() : nullptr;
      if (!kind) continue;
      if (*kind == "refusal") return std::nullopt;
      if (*kind != "output_text") continue;
      const json::Value* t = part.find("text");
      if (t && t->as_string()) text += *t->as_string();
    }
  }
  return text;
}

}  // namespace vd::adapters::byok

namespace vd::adapters::gpt_transcribe {

void append_context(std::vector<platform::http::FormPart>& form, const std::optional<std::string>& language,
                    const std::vector<std::string>& keywords) {
  if (language) form.push_back(platform::http::FormPart::text("languages[]", *language));
  for (const auto& k : keywords) form.push_back(platform::http::FormPart::text("keywords[]", k));
}

}  // namespace vd::adapters::gpt_transcribe
