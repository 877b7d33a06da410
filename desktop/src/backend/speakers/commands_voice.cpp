// Turning an unknown voice of a saved conversation into a registered speaker: the registrations
// made from a conversation, registering a reviewed candidate (both through the engine), and a
// candidate's preview clip and waveform, cut here from the engine's stored captures with the
// engine's own candidate code while the storage-use locks keep a migration from moving them.

#include "desktop_api/desktop_api.hpp"
#include "backend/core/args.hpp"
#include "backend/core/runner.hpp"
#include "backend/speakers/speaker_requests.hpp"
#include "backend/core/table.hpp"

namespace desktop::backend {

namespace json = vd::json;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

Result<Answer> voice_registrations(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(answer, json_run(ctx, c, {"speaker", "registrations", "--", id}));
  return Answer(std::move(answer));
}

Result<Answer> register_voice_candidate(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(value, args::value(a, "request"));
  auto request = json::from_value<vd::adapters::RegistrationRequest>(value);
  if (!request) return vd::fail(Error::invalid("invalid args `request`: " + request.error().message));
  // One argument, whatever quotes, spaces or line breaks the names hold.
  const std::string text = json::to_compact(*request);
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(answer, json_run(ctx, c, {"speaker", "register-candidate", "--request-json", text}));
  return Answer(std::move(answer));
}

struct CandidateArgs {
  vd::adapters::RegistrationOrigin origin;
  std::optional<vd::usecase::SampleAnchor> anchor;
};

Result<CandidateArgs> candidate_args(const json::Value& a) {
  VD_TRY_ASSIGN(origin_value, args::value(a, "origin"));
  auto origin = json::from_value<vd::adapters::RegistrationOrigin>(origin_value);
  if (!origin) return vd::fail(Error::invalid("invalid args `origin`: " + origin.error().message));
  CandidateArgs out{std::move(origin).value(), std::nullopt};
  if (const json::Value* anchor = a.find("anchor"); anchor != nullptr && !anchor->is_null()) {
    auto read = json::from_value<vd::adapters::SpeakerSampleAnchor>(*anchor);
    if (!read) return vd::fail(Error::invalid("invalid args `anchor`: " + read.error().message));
    out.anchor = vd::usecase::SampleAnchor{read->capture_index, read->default_start_in_run_ms};
  }
  return out;
}

// What a candidate's clip gives: its WAV bytes and where the clipped stretch lies in the run.
struct CandidateClip {
  std::vector<std::uint8_t> wav;
  std::uint64_t start_in_run_ms = 0;
  std::uint64_t end_in_run_ms = 0;
};

// Checks the candidate, then cuts the requested sample (`whole_stretch` false) or the whole
// isolated stretch around it, holding the profile's and the roots' shared storage-use locks.
Result<CandidateClip> clip_candidate(const Context& ctx, const json::Value& a, bool whole_stretch) {
  VD_TRY_ASSIGN(request, candidate_args(a));
  VD_TRY_ASSIGN(source, speakers::validate_candidate_origin(request.origin));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(store_config, speakers::locked_config(ctx, c));
  const vd::config::Config& config = store_config.config;
  vd::adapters::FileSystemSpeakerCandidateStore store(
      config.storage_root, config.audio_storage_root,
      vd::adapters::FileSystemSpeakerCandidateStore::preview_directory(platform_environment(ctx.environment())));
  vd::adapters::WavAudioClipper clipper;
  const auto& o = request.origin;
  const Error gone = Error::invalid("The selected sample is no longer available.");
  if (whole_stretch) {
    auto clip = speakers::clip_adjustable_range(o.run_id, source, o.sample_start_in_run_ms, o.sample_duration_ms,
                                                request.anchor, store, clipper);
    if (!clip) return vd::fail(Error::invalid(clip.error().text()));
    if (!*clip) return vd::fail(gone);
    const auto& w = (*clip)->window;
    return CandidateClip{std::move((*clip)->wav), saturating_add(w.capture_start_ms, w.isolated_start_ms),
                         saturating_add(w.capture_start_ms, w.isolated_end_ms)};
  }
  const std::chrono::nanoseconds duration = std::chrono::milliseconds(o.sample_duration_ms);
  auto clip = vd::usecase::clip_unknown_speaker_sample(o.run_id, source, o.sample_start_in_run_ms, duration,
                                                       request.anchor, store, clipper);
  if (!clip) return vd::fail(Error::invalid(clip.error().text()));
  if (!*clip) return vd::fail(gone);
  return CandidateClip{std::move((*clip)->clip.bytes), 0, 0};
}

Result<Answer> preview_voice_candidate(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(clip, clip_candidate(ctx, a, false));
  return Answer::bytes(std::move(clip.wav));
}

Result<Answer> voice_candidate_waveform(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(clip, clip_candidate(ctx, a, true));
  auto peaks = vd::adapters::waveform::cached(clip.wav, ctx.state_directory() / "waveforms");
  if (!peaks) return vd::fail(Error::invalid(peaks.error().text));
  // The peaks as the waveform record writes them (shortest float text), beside the stretch.
  json::Value peaks_record = json::to_value(vd::adapters::waveform::Waveform{std::move(peaks).value()});
  json::Object answer;
  answer["end_in_run_ms"] = json::Value(clip.end_in_run_ms);
  answer["peaks"] = *peaks_record.find("peaks");
  answer["start_in_run_ms"] = json::Value(clip.start_in_run_ms);
  return Answer(json::Value(std::move(answer)));
}

constexpr Command kVoiceCommands[] = {
    {"voice_registrations", voice_registrations, {{"id", Arg::String}}},
    {"register_voice_candidate", register_voice_candidate, {{"request", Arg::Object}}},
    in_process({"preview_voice_candidate", preview_voice_candidate, {{"origin", Arg::Object}, {"anchor", Arg::Object, true}}}),
    in_process({"voice_candidate_waveform", voice_candidate_waveform, {{"origin", Arg::Object}, {"anchor", Arg::Object, true}}}),
};

}  // namespace

std::span<const Command> voice_commands() { return kVoiceCommands; }

}  // namespace desktop::backend
