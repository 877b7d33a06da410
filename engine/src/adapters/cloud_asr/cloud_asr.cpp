#include "adapters/cloud_asr/cloud_asr.hpp"

#include "adapters/account_auth/account_auth.hpp"
#include "common/text.hpp"

namespace vd::adapters::cloud_asr {
namespace {

struct ResultText {
  std::string text;
};

const json::RecordDesc& json_describe(json::Tag<ResultText>) {
  static const auto d =
      json::record<ResultText>("ResultText", json::Unknown::Ignore, {json::field<&ResultText::text>("text")});
  return d;
}

}  // namespace

json::Object recognition_request(bool lite, const std::optional<std::string>& language,
                                 const std::vector<std::string>& keywords, bool speech_turn) {
  json::Array words;
  for (const auto& k : keywords) words.emplace_back(k);
  json::Object d{{"keywords", json::Value(std::move(words))},
                 {"context", json::Value(speech_turn ? "speech_turn" : "capture")}};
  if (language) d["language"] = json::Value(*language);
  if (lite) d["cloud_asr_mode"] = json::Value("lite_ja");
  return d;
}

Result<std::string, ports::TranscriberError> read_recognition(const std::string& body) {
  auto parsed = json::from_text<ResultText>(body);
  if (!parsed) return fail(ports::TranscriberError::of(ports::TranscriberError::Kind::ResultUnknown));
  return std::string(trim_white_space(parsed->text));
}

Result<std::string, ports::TranscriberError> recognize(
    bool lite, const platform::http::Client& client, std::span<const std::uint8_t> wav,
    const std::optional<std::string>& language, const std::vector<std::string>& keywords, bool speech_turn,
    const std::optional<std::filesystem::path>& state_directory, ports::TranscriptionProgressReporter* reporter,
    const std::optional<cloud_audio::RecoveryAttempt>& recovery) {
  auto credentials = cloud_api::credentials_with_progress(reporter, "asr");
  if (!credentials) return fail(cloud_api::to_transcriber_error(credentials.error()));
  auto answer = cloud_audio::request(client, credentials->endpoint, credentials->token, wav,
                                     recognition_request(lite, language, keywords, speech_turn), state_directory,
                                     reporter, recovery);
  if (!answer) return fail(std::move(answer).error());
  return read_recognition(answer->body);
}

}  // namespace vd::adapters::cloud_asr
