#include "backend/speakers/speaker_requests.hpp"

#include <algorithm>
#include <cctype>

#include "common/text.hpp"

namespace desktop::backend::speakers {

namespace json = vd::json;

const json::RecordDesc& json_describe(json::Tag<SampleRequest>) {
  using R = SampleRequest;
  static const auto d = json::record<R>("SampleRequest", json::Unknown::Ignore,
                                        {
                                            json::field<&R::id>("id"),
                                            json::field<&R::display_name>("display_name"),
                                            json::field<&R::path>("path"),
                                            json::field<&R::start_second>("start_second"),
                                            json::field<&R::duration_ms>("duration_ms"),
                                            json::field<&R::replace>("replace"),
                                        });
  return d;
}

namespace {

bool ends_with_wav(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".wav";
}

bool sample_duration_allowed(std::uint64_t ms) { return ms >= 1 && ms <= 60000; }

}  // namespace

Result<void> validate_clip(const std::string& path, std::uint64_t duration_ms) {
  if (path.empty() || path.front() != '/' || !ends_with_wav(path)) return vd::fail(Error::invalid(kSelectWav));
  if (!sample_duration_allowed(duration_ms)) return vd::fail(Error::invalid(kSampleDuration));
  return {};
}

Result<std::vector<std::string>> sample_args(const SampleRequest& r) {
  VD_TRY(validate_clip(r.path, r.duration_ms));
  if (vd::trim_white_space(r.id).empty() || (!r.replace && vd::trim_white_space(r.display_name).empty())) {
    return vd::fail(Error::invalid("Speaker ID and display name are required."));
  }
  std::vector<std::string> args{"speaker", r.replace ? "replace" : "add", "--sample-duration-ms",
                                std::to_string(r.duration_ms)};
  if (!r.replace) args.push_back("--display-name=" + r.display_name);
  args.insert(args.end(), {"--", r.id, r.path, std::to_string(r.start_second)});
  return args;
}

Result<vd::domain::TranscriptSource> validate_candidate_origin(const vd::adapters::RegistrationOrigin& origin) {
  if (!sample_duration_allowed(origin.sample_duration_ms)) return vd::fail(Error::invalid(kSampleDuration));
  auto source = vd::domain::TranscriptSource::from_key(origin.source);
  if (!source) return vd::fail(Error::invalid(std::string(source.error().text())));
  return std::move(source).value();
}

vd::Result<std::optional<ClippedStretch>, vd::usecase::SpeakerCandidateUseCaseError> clip_adjustable_range(
    const std::string& run_id, const vd::domain::TranscriptSource& source, std::uint64_t sample_start_in_run_ms,
    std::uint64_t sample_duration_ms, const std::optional<vd::usecase::SampleAnchor>& anchor,
    vd::ports::SpeakerCandidateStore& store, vd::ports::AudioClipper& clipper) {
  using E = vd::usecase::SpeakerCandidateUseCaseError;
  auto captures = store.read_candidate_captures(run_id);
  if (!captures) return vd::fail(E{E::Kind::Storage, std::move(captures).error(), {}});
  auto window = vd::usecase::resolve_unknown_speaker_sample_window(*captures, source, sample_start_in_run_ms,
                                                                   sample_duration_ms, anchor);
  if (!window) return std::optional<ClippedStretch>{};
  auto clip = clipper.clip_wav_segment(window->audio_path, window->isolated_start_ms,
                                       window->isolated_end_ms - window->isolated_start_ms);
  if (!clip) return vd::fail(E{E::Kind::Clip, {}, std::move(clip).error()});
  return std::optional<ClippedStretch>(ClippedStretch{std::move(*window), std::move(clip->bytes)});
}

Result<LockedConfig> locked_config(const Context& ctx, const Connection& connection) {
  const auto env = platform_environment(ctx.environment());
  auto profile_lock = vd::config::storage_migration::profile_usage(connection.config_path);
  if (!profile_lock) return vd::fail(Error::invalid(profile_lock.error().text()));
  auto root_locks = vd::config::storage_migration::roots_usage(connection.config_path, env);
  if (!root_locks) return vd::fail(Error::invalid(root_locks.error().text()));
  auto config = vd::config::Config::from_path(connection.config_path, env);
  if (!config) return vd::fail(Error::invalid(config.error().text()));
  return LockedConfig{std::move(profile_lock).value(), std::move(root_locks).value(), std::move(config).value()};
}

}  // namespace desktop::backend::speakers
