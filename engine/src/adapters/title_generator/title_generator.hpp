#pragma once
// The title, summary and outline of a transcript, written by a language model: with the
// user's own OpenAI key through the Responses API, or with the signed-in account through the
// product cloud's summary operation. Both share the preparation, validation and combining of
// title_sections.hpp.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/title_generator/title_sections.hpp"
#include "application/ports/title_generator.hpp"
#include "common/result.hpp"
#include "domain/language.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::title_generator {

inline constexpr std::uint64_t kCloudMaxInputChars = 120000;

// The prompt of one OpenAI request for `input` in `language`.
std::string openai_prompt(domain::Language language, const std::string& input);
// The request body: model, store false, input, and the strict "transcript_summary" schema.
std::string openai_request_body(const std::string& model, domain::Language language, const std::string& input);
// The answer of a Responses API body that arrived with a success status.
Result<TitleResponse, ports::TranscriptTitleGeneratorError> read_openai_answer(const std::string& body);

// One product-cloud summary request; the answer and the model the service used.
Result<std::pair<TitleResponse, std::string>, ports::TranscriptTitleGeneratorError> request_cloud(
    const std::string& url, const std::string& token, const std::string& input, domain::Language language);

class OpenAiTranscriptTitleGenerator final : public ports::TranscriptTitleGenerator {
 public:
  enum class Provider { OpenaiResponses, CloudSummary };

  // Own-key generator; `api_key` is the configured key text (the keyring is asked when blank).
  static OpenAiTranscriptTitleGenerator create(std::string api_key, std::string model, std::uint64_t max_input_chars);
  // Signed-in account generator; the limit is at most 120000.
  static OpenAiTranscriptTitleGenerator cloud(std::uint64_t max_input_chars);

  domain::Language output_language() const override { return output_language_; }
  void set_output_language(domain::Language language) { output_language_ = language; }
  Provider provider() const { return provider_; }
  std::uint64_t max_input_chars() const { return max_input_chars_; }
  const std::string& endpoint() const { return endpoint_; }

  Result<ports::GeneratedTranscriptTitle, ports::TranscriptTitleGeneratorError> generate_title(
      std::uint64_t recording_start, const std::vector<domain::SourcedTranscriptSegment>& segments) override;

 private:
  OpenAiTranscriptTitleGenerator(std::string api_key, std::string model, std::uint64_t max_input_chars,
                                 Provider provider);
  Result<TitleResponse, ports::TranscriptTitleGeneratorError> openai_request(const std::string& input);

  std::string api_key_;
  std::string model_;
  std::string endpoint_;
  std::uint64_t max_input_chars_ = 0;
  domain::Language output_language_ = domain::Language::Ja;
  Provider provider_ = Provider::OpenaiResponses;
};

}  // namespace vd::adapters::title_generator
