#include "adapters/byok_diarization/byok_diarization.hpp"

#include <cmath>

#include "adapters/byok/byok.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::byok_diarization {

namespace {

using ports::TranscriberError;
namespace http = platform::http;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 2s;
constexpr auto kPollLimit = 600s;
// The largest answer read: a finished job's segments of a long recording stay far below it.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

struct MediaRequest {
  std::string url{};
  bool operator==(const MediaRequest&) const = default;
};
struct DiarizeRequest {
  std::string url{};
  std::string model = "precision-3";
  bool exclusive = true;
  std::optional<std::uint64_t> max_speakers{};
  bool operator==(const DiarizeRequest&) const = default;
};
struct MediaUpload {
  std::string url{};
  bool operator==(const MediaUpload&) const = default;
};
struct JobResponse {
  std::string job_id{};
  bool operator==(const JobResponse&) const = default;
};
struct Segment {
  std::string speaker{};
  double start = 0;
  double end = 0;
  bool operator==(const Segment&) const = default;
};
struct Output {
  std::optional<std::vector<Segment>> exclusive_diarization{};
  std::optional<std::vector<Segment>> diarization{};
  bool operator==(const Output&) const = default;
};
struct JobResult {
  std::string status{};
  std::optional<Output> output{};
  bool operator==(const JobResult&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<MediaRequest>) {
  static const auto d = json::record<MediaRequest>("PyannoteMediaRequest", json::Unknown::Ignore,
                                                   {json::field<&MediaRequest::url>("url")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<DiarizeRequest>) {
  using R = DiarizeRequest;
  static const auto d = json::record<R>("PyannoteDiarizeRequest", json::Unknown::Ignore,
                                        {
                                            json::field<&R::url>("url"),
                                            json::field<&R::model>("model"),
                                            json::field<&R::exclusive>("exclusive"),
                                            json::field<&R::max_speakers>("maxSpeakers", {.skip = json::Skip::IfAbsent}),
                                        });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<MediaUpload>) {
  static const auto d = json::record<MediaUpload>("PyannoteMediaUpload", json::Unknown::Ignore,
                                                  {json::field<&MediaUpload::url>("url")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<JobResponse>) {
  static const auto d = json::record<JobResponse>(
      "PyannoteJobResponse", json::Unknown::Ignore,
      {json::field<&JobResponse::job_id>("job_id", {.aliases = {"jobId", "id"}})});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Segment>) {
  static const auto d = json::record<Segment>("PyannoteSegment", json::Unknown::Ignore,
                                              {
                                                  json::field<&Segment::speaker>("speaker"),
                                                  json::field<&Segment::start>("start"),
                                                  json::field<&Segment::end>("end"),
                                              });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Output>) {
  static const auto d = json::record<Output>(
      "PyannoteDiarizationOutput", json::Unknown::Ignore,
      {
          json::field<&Output::exclusive_diarization>("exclusive_diarization", {.aliases = {"exclusiveDiarization"}}),
          json::field<&Output::diarization>("diarization"),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<JobResult>) {
  static const auto d = json::record<JobResult>("PyannoteDiarizationResult", json::Unknown::Ignore,
                                                {
                                                    json::field<&JobResult::status>("status"),
                                                    json::field<&JobResult::output>("output"),
                                                });
  return d;
}

TranscriberError rejected(int status) {
  return TranscriberError::api_status(static_cast<std::uint16_t>(status), "pyannote rejected the BYOK request");
}

TranscriberError invalid_result() { return TranscriberError::send_request("Invalid pyannote result"); }
TranscriberError invalid_response() { return TranscriberError::send_request("Invalid pyannote response"); }

// One authorised JSON exchange: registration, job start or poll.
template <class T>
Result<T, TranscriberError> exchange(const http::Client& client, http::Request request, const std::string& key) {
  request.headers.push_back({"Authorization", "Bearer " + key});
  request.max_body_bytes = kMaxAnswerBytes;
  auto response = client.send(request);
  if (!response.ok() && response.error().kind == http::Error::Kind::TooLarge) return fail(invalid_response());
  if (!response.ok()) return fail(TranscriberError::send_request("pyannote request failed"));
  if (!response->success()) return fail(rejected(response->status));
  auto value = json::from_text<T>(response->body);
  if (!value.ok()) return fail(invalid_response());
  return std::move(*value);
}

Result<std::vector<domain::DiarizationSegment>, TranscriberError> convert(const std::vector<Segment>& segments) {
  constexpr double kTwoTo64 = 18446744073709551616.0;
  std::vector<domain::DiarizationSegment> out;
  out.reserve(segments.size());
  for (const auto& s : segments) {
    if (trim_white_space(s.speaker).empty()) return fail(invalid_result());
    if (!std::isfinite(s.start) || !std::isfinite(s.end)) return fail(invalid_result());
    if (!(s.end > s.start) || s.start < 0) return fail(invalid_result());
    if (!(s.end * 1000.0 < kTwoTo64)) return fail(invalid_result());
    // std::round takes halves away from zero.
    const auto start_ms = static_cast<std::uint64_t>(std::round(s.start * 1000.0));
    const auto end_ms = static_cast<std::uint64_t>(std::round(s.end * 1000.0));
    if (end_ms <= start_ms) return fail(invalid_result());
    out.push_back({s.speaker, start_ms, end_ms});
  }
  return out;
}

}  // namespace

Clock Clock::system() {
  return {
      [] { return platform::effects().wall_ns(); },
      [] { return platform::effects().monotonic_now(); },
      [](std::chrono::milliseconds d) { platform::effects().sleep(d); },
  };
}

Result<Service, TranscriberError> Service::from_environment(const platform::Environment& env) {
  auto override_value = env.get(kBaseVariable);
  auto base = http::base_address(override_value ? std::optional<std::string_view>(*override_value) : std::nullopt,
                                 kDefaultBase);
  if (!base.ok()) return fail(TranscriberError::send_request(std::string(kBaseVariable) + ": " + base.error().text()));
  Service s;
  s.base_address = std::move(*base);
  return s;
}

Result<std::vector<domain::DiarizationSegment>, TranscriberError> diarize(const Service& service,
                                                                          std::string_view configured_key,
                                                                          std::span<const std::uint8_t> wav,
                                                                          std::optional<std::uint64_t> max_speakers) {
  static const auto keyring = application_identity::keyring_lookup();
  auto key = byok::key(byok::kPyannoteApiKey, configured_key, service.lookup ? *service.lookup : keyring);
  if (!key.ok()) return fail(std::move(key).error());

  // Every request opens its own connection; nothing is kept between them.
  const http::Client client({.timeout = service.request_timeout, .follow_redirects = false, .keep_connections = false});
  const std::string& base = service.base_address;
  const std::string media = "media://viduza-dazo-" + std::to_string(service.clock.wall_ns());
  const http::Header json_type{"Content-Type", "application/json"};

  http::Request registration{.method = "POST", .url = base + "/v1/media/input", .headers = {json_type}};
  registration.body = json::to_compact(MediaRequest{media});
  auto upload = exchange<MediaUpload>(client, std::move(registration), *key);
  if (!upload.ok()) return fail(std::move(upload).error());

  // The audio goes where the service says, without the key, and only over TLS: plain http
  // is accepted only when the service itself was set to a loopback address for tests.
  const auto policy = http::is_loopback_http(base) ? http::AddressPolicy::LoopbackHttpAllowed
                                                   : http::AddressPolicy::HttpsOnly;
  if (!http::address_allowed(upload->url, policy)) {
    return fail(TranscriberError::send_request("pyannote upload address must be https://"));
  }
  http::Request put{.method = "PUT", .url = upload->url, .headers = {{"Content-Type", "application/octet-stream"}}};
  put.borrowed_body = std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size());
  put.max_body_bytes = kMaxAnswerBytes;
  auto uploaded = client.send(put);
  if (!uploaded.ok() && uploaded.error().kind == http::Error::Kind::TooLarge) return fail(invalid_response());
  if (!uploaded.ok()) return fail(TranscriberError::send_request(uploaded.error().text()));
  if (!uploaded->success()) return fail(rejected(uploaded->status));

  http::Request start{.method = "POST", .url = base + "/v1/diarize", .headers = {json_type}};
  start.body = json::to_compact(DiarizeRequest{media, "precision-3", true, max_speakers});
  auto job = exchange<JobResponse>(client, std::move(start), *key);
  if (!job.ok()) return fail(std::move(job).error());

  // The id is the service's text: it goes into the address as one escaped path segment.
  const std::string poll_url = base + "/v1/jobs/" + http::encode_path_segment(job->job_id);
  const auto accepted = service.clock.monotonic();
  while (true) {
    if (service.clock.monotonic() - accepted > kPollLimit) {
      return fail(TranscriberError::send_request("pyannote diarization polling timed out"));
    }
    auto result = exchange<JobResult>(client, http::Request{.method = "GET", .url = poll_url}, *key);
    if (!result.ok()) return fail(std::move(result).error());
    const std::string& status = result->status;
    if (status == "done" || status == "succeeded") {
      if (!result->output) return fail(TranscriberError::send_request("Missing pyannote result"));
      if (result->output->exclusive_diarization) return convert(*result->output->exclusive_diarization);
      if (result->output->diarization) return convert(*result->output->diarization);
      return fail(invalid_result());
    }
    if (status == "failed" || status == "canceled" || status == "cancelled") {
      return fail(TranscriberError::api_status(200, "pyannote job failed"));
    }
    service.clock.sleep(kPollInterval);
  }
}

}  // namespace vd::adapters::byok_diarization
