#pragma once
// Own keys: the user's API keys for outside services, from the configuration or the keyring
// item the desktop writes, speech recognition of one clip by OpenAI with the user's key, and
// small structured requests to a language model with that key or through the product cloud.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/application_identity/application_identity.hpp"
#include "application/ports/transcriber.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/http/http.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters::byok {

inline constexpr std::string_view kOpenaiApiKey = "OPENAI_API_KEY";
inline constexpr std::string_view kPyannoteApiKey = "PYANNOTE_API_KEY";
inline constexpr std::string_view kRivirezoApiKey = "RIVIREZO_API_KEY";

// The key named `name`: the configured value (trimmed) when it holds anything, else the entry
// of the keyring's key item, else the older one-item-per-key form. Looked up anew each call.
// A key holding control characters is refused, so that it never reaches a request header.
Result<std::string, ports::TranscriberError> key(std::string_view name, std::string_view configured);
Result<std::string, ports::TranscriberError> key(std::string_view name, std::string_view configured,
                                                 const application_identity::SecretLookup& lookup);
// key() without the key: lets callers fail before any audio is prepared.
Result<void, ports::TranscriberError> check_key(std::string_view name, std::string_view configured);
Result<void, ports::TranscriberError> check_key(std::string_view name, std::string_view configured,
                                                const application_identity::SecretLookup& lookup);

// Where OpenAI is reached: VIDUZA_DAZO_OPENAI_BASE_URL when set (tests point it at a loopback
// fake), else the public API. Anything but https:// or loopback http:// is refused.
inline constexpr std::string_view kOpenaiBaseVariable = "VIDUZA_DAZO_OPENAI_BASE_URL";
inline constexpr std::string_view kOpenaiDefaultBase = "https://api.openai.com";
Result<std::string, ports::TranscriberError> openai_base_address(const platform::Environment& env);

// The answer text of a Responses API answer: the "output_text" texts of its "message" items
// joined in order. Nothing when the answer is not "completed", has no output array, or holds
// a refusal anywhere in its messages.
std::optional<std::string> responses_output_text(const json::Value& answer);

// The Responses API request for a structured answer, from a built-in contract with "model",
// "instructions", "max_output_tokens" and the answer's "schema" (sent under `format_name`).
std::string responses_request(const json::Value& contract, std::string_view format_name, std::string user_input);

// One JSON request for a small structured answer: with the user's OpenAI key (`configured_key`,
// else the keyring) to the Responses API, or else through the product cloud's `cloud_operation`
// with the signed-in session. `body` is the request for the chosen destination.
struct ModelRequest {
  bool own_key = false;
  std::string_view configured_key;
  std::string_view cloud_operation;
  std::string body;
  std::size_t max_answer_bytes = 0;
  std::chrono::seconds timeout{0};
};
// The parsed body of a successful answer; nothing on any failure.
std::optional<json::Value> ask_model(const ModelRequest& request);

// The instruction sent with Japanese turns.
extern const std::string_view kJapanesePrompt;

struct Recognition {
  const platform::http::Client& client;  // the caller's client, with its time limit; no redirects
  std::string_view base_address;         // from openai_base_address
  std::string_view configured_key;       // the configuration's OPENAI_API_KEY, possibly empty
  const application_identity::SecretLookup* lookup = nullptr;  // the keyring unless given
};

// Recognises one complete WAV clip; the text comes back trimmed. The Japanese instruction is
// added only when allowed and the language is exactly "ja".
Result<std::string, ports::TranscriberError> recognize(const Recognition& with, std::span<const std::uint8_t> wav,
                                                       const std::optional<std::string>& language,
                                                       const std::vector<std::string>& keywords,
                                                       bool japanese_prompt_allowed);

}  // namespace vd::adapters::byok

namespace vd::adapters::gpt_transcribe {

// Adds "languages[]" with the language when given, then one "keywords[]" part per keyword.
void append_context(std::vector<platform::http::FormPart>& form, const std::optional<std::string>& language,
                    const std::vector<std::string>& keywords);

}  // namespace vd::adapters::gpt_transcribe
