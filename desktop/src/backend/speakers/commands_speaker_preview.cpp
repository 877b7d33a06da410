// The preview of a voice sample chosen from a WAV file, before it is registered: the section is
// cut here, without the engine.

#include <limits>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/args.hpp"
#include "backend/speakers/speaker_requests.hpp"
#include "backend/core/table.hpp"

namespace desktop::backend {

namespace {

namespace json = vd::json;

// Whole seconds as nanoseconds; a start too large to count lies past every file's end.
std::uint64_t seconds_to_ns(std::uint64_t seconds) {
  constexpr std::uint64_t kPerSecond = 1'000'000'000;
  if (seconds > std::numeric_limits<std::uint64_t>::max() / kPerSecond) return std::numeric_limits<std::uint64_t>::max();
  return seconds * kPerSecond;
}

Result<Answer> preview_speaker_audio(Context&, const json::Value& a) {
  VD_TRY_ASSIGN(path, args::string(a, "path"));
  VD_TRY_ASSIGN(start_second, args::u64(a, "startSecond"));
  VD_TRY_ASSIGN(duration_ms, args::u64(a, "durationMs"));
  VD_TRY(speakers::validate_clip(path, duration_ms));
  vd::adapters::WavAudioClipper clipper;
  auto clip = clipper.clip_wav_segment_ns(path, seconds_to_ns(start_second), duration_ms * 1'000'000);
  if (!clip) return vd::fail(Error::invalid(clip.error().text()));
  return Answer::bytes(std::move(clip->bytes));
}

constexpr Command kSpeakerPreviewCommands[] = {
    in_process({"preview_speaker_audio", preview_speaker_audio, {{"path", Arg::String}, {"startSecond", Arg::Unsigned}, {"durationMs", Arg::Unsigned}}}),
};

}  // namespace

std::span<const Command> speaker_preview_commands() { return kSpeakerPreviewCommands; }

}  // namespace desktop::backend
