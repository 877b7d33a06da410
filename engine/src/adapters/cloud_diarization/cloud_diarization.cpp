#include "adapters/cloud_diarization/cloud_diarization.hpp"

#include "adapters/account_auth/account_auth.hpp"
#include "common/text.hpp"

namespace vd::adapters::cloud_diarization {
namespace {

struct ResultSegments {
  std::vector<domain::DiarizationSegment> segments;
  bool operator==(const ResultSegments&) const = default;
};
struct ResponseBody {
  ResultSegments result;
  bool operator==(const ResponseBody&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<ResultSegments>) {
  static const auto d = json::record<ResultSegments>("ResultSegments", json::Unknown::Ignore,
                                                     {json::field<&ResultSegments::segments>("segments")});
  return d;
}
const json::RecordDesc& json_describe(json::Tag<ResponseBody>) {
  static const auto d = json::record<ResponseBody>("ResponseBody", json::Unknown::Ignore,
                                                   {json::field<&ResponseBody::result>("result")});
  return d;
}

ports::TranscriberError unknown() { return ports::TranscriberError::of(ports::TranscriberError::Kind::ResultUnknown); }

}  // namespace

Result<std::vector<domain::DiarizationSegment>, ports::TranscriberError> read_diarization(const std::string& body) {
  auto parsed = json::from_text<ResponseBody>(body);
  if (!parsed) return fail(unknown());
  for (const auto& s : parsed->result.segments) {
    if (trim_white_space(s.anonymous_speaker).empty() || s.start_ms >= s.end_ms) return fail(unknown());
  }
  return std::move(parsed->result.segments);
}

Result<std::vector<domain::DiarizationSegment>, ports::TranscriberError> diarize(
    const platform::http::Client& client, std::span<const std::uint8_t> wav, std::optional<std::uint64_t> max_speakers,
    const std::optional<std::filesystem::path>& state_directory, ports::TranscriptionProgressReporter* reporter,
    const std::optional<cloud_audio::RecoveryAttempt>& recovery) {
  auto credentials = cloud_api::credentials_with_progress(reporter, "diarization");
  if (!credentials) return fail(cloud_api::to_transcriber_error(credentials.error()));
  json::Object description;
  if (max_speakers) description["max_speakers"] = json::Value(*max_speakers);
  auto answer = cloud_audio::request(client, credentials->endpoint, credentials->token, wav, std::move(description),
                                     state_directory, reporter, recovery);
  if (!answer) return fail(std::move(answer).error());
  return read_diarization(answer->body);
}

}  // namespace vd::adapters::cloud_diarization
