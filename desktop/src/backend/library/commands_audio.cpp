// The audio behind a saved conversation: one capture's audio as WAV bytes, its waveform
// peaks (cached in the state folder's "waveforms"), and copying, revealing or opening a capture
// or candidate file. The engine says where the files are; the desktop reads them through the
// engine's own playback reader and waveform code.

#include "desktop_api/desktop_api.hpp"
#include "backend/core/args.hpp"
#include "backend/library/audio_file_target.hpp"
#include "backend/library/capture_audio.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

// The largest decoded capture an answer carries: a stored file is at most 32 MiB, but Opus
// decodes to several times that, and the bytes cross the bridge as JSON text.
constexpr std::size_t kMaxAnswerAudioBytes = 64 * 1024 * 1024;

// The first element of "audio_files" for the source and capture, or null.
const json::Value* find_capture(const json::Value& inspect, const std::string& source, std::uint64_t capture_index) {
  const json::Value* files = inspect.find("audio_files");
  if (files == nullptr || !files->is_array()) return nullptr;
  for (const json::Value& element : *files->as_array()) {
    const json::Value* s = element.find("source");
    if (s == nullptr || !s->is_string() || *s->as_string() != source) continue;
    const json::Value* index = element.find("capture_index");
    if (index == nullptr || index->as_u64() == nullptr || *index->as_u64() != capture_index) continue;
    return &element;
  }
  return nullptr;
}

struct CaptureArgs {
  std::string id;
  std::string source;
  std::uint64_t capture_index = 0;
};

Result<CaptureArgs> capture_args(const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(source, args::string(a, "source"));
  VD_TRY_ASSIGN(index, args::u64(a, "captureIndex"));
  VD_TRY(check_run_id(id));
  return CaptureArgs{std::move(id), std::move(source), index};
}

}  // namespace

Result<std::vector<std::uint8_t>> transcript_audio_inner(const Context& ctx, const Connection& c, const std::string& id,
                                                         const std::string& source, std::uint64_t capture_index) {
  VD_TRY_ASSIGN(inspect, json_run(ctx, c, {"transcript", "inspect", "--json", "--", id}));
  const json::Value* capture = find_capture(inspect, source, capture_index);
  if (capture == nullptr) return vd::fail(Error::invalid("Audio source is not present in this run"));
  const json::Value* path = capture->find("path");
  if (path == nullptr || !path->is_string()) return vd::fail(Error::invalid("Missing audio path"));
  auto wav = vd::adapters::playback_audio::read(*path->as_string(), source);
  if (!wav) return vd::fail(Error::invalid(wav.error().text()));
  if (wav->size() > kMaxAnswerAudioBytes) {
    return vd::fail(Error::invalid(vd::adapters::playback_audio::PlaybackAudioError::too_large().text()));
  }
  return std::move(wav).value();
}

namespace {

// The WAV bytes of the capture the arguments name.
Result<std::vector<std::uint8_t>> requested_capture(const Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(request, capture_args(a));
  VD_TRY_ASSIGN(c, ctx.configured());
  return transcript_audio_inner(ctx, c, request.id, request.source, request.capture_index);
}

Result<Answer> transcript_audio(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(wav, requested_capture(ctx, a));
  return Answer::bytes(std::move(wav));
}

Result<Answer> transcript_waveform(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(wav, requested_capture(ctx, a));
  auto peaks = vd::adapters::waveform::cached(wav, ctx.state_directory() / "waveforms");
  if (!peaks) return vd::fail(Error::invalid(peaks.error().text));
  return Answer(json::to_value(vd::adapters::waveform::Waveform{std::move(peaks).value()}));
}

Result<std::string> audio_file(const Context& ctx, const Connection& c, const std::string& id,
                               const AudioFileTarget& target) {
  const Error gone = Error::invalid("Audio file is no longer available.");
  std::optional<std::string> path;
  if (const auto* candidate = std::get_if<AudioFileTarget::Candidate>(&target.value)) {
    VD_TRY_ASSIGN(answer, json_run(ctx, c, {"speaker", "candidates", "--json", "--", id}));
    const json::Value* entries = answer.find("entries");
    if (entries != nullptr && entries->is_array()) {
      for (const json::Value& entry : *entries->as_array()) {
        const json::Value* preview = entry.find("preview_path");
        if (preview != nullptr && preview->is_string() && *preview->as_string() == candidate->path) {
          path = *preview->as_string();
          break;
        }
      }
    }
  } else {
    const auto& original = std::get<AudioFileTarget::Original>(target.value);
    VD_TRY_ASSIGN(answer, json_run(ctx, c, {"transcript", "inspect", "--json", "--", id}));
    const json::Value* capture = find_capture(answer, original.source, original.capture_index);
    if (capture != nullptr) {
      const json::Value* p = capture->find("path");
      if (p != nullptr && p->is_string()) path = *p->as_string();
    }
  }
  if (!path) return vd::fail(gone);
  std::error_code ec;
  if (path->empty() || path->front() != '/' || !fs::is_regular_file(*path, ec)) {
    return vd::fail(Error::invalid("Audio file is missing or has an invalid path."));
  }
  return std::move(*path);
}

// The target as the command bridge reads it: tagged by "kind", as an object or an array.
Result<AudioFileTarget> target_arg(const json::Value& a) {
  VD_TRY_ASSIGN(value, args::value(a, "target"));
  auto target = json::from_value<AudioFileTarget>(value);
  if (!target) return vd::fail(Error::invalid("invalid args `target`: " + target.error().message));
  return std::move(target).value();
}

Result<Answer> audio_file_action(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(target, target_arg(a));
  VD_TRY_ASSIGN(action, args::string(a, "action"));
  if (action != "copy" && action != "reveal" && action != "open") {
    return vd::fail(Error::invalid("invalid args `action`: expected one of `copy`, `open`, `reveal`"));
  }
  VD_TRY(check_run_id(id));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(path, audio_file(ctx, c, id, target));
  if (action != "copy") {
    if (!ctx.opener) return vd::fail(Error::invalid("No desktop session to show files in"));
    VD_TRY(action == "reveal" ? ctx.opener->reveal(path) : ctx.opener->open(path));
  }
  return Answer(json::Value(std::move(path)));
}

constexpr Command kAudioCommands[] = {
    {"transcript_audio", transcript_audio, {{"id", Arg::String}, {"source", Arg::String}, {"captureIndex", Arg::Unsigned}}},
    {"transcript_waveform", transcript_waveform, {{"id", Arg::String}, {"source", Arg::String}, {"captureIndex", Arg::Unsigned}}},
    {"audio_file_action", audio_file_action, {{"id", Arg::String}, {"target", Arg::Object}, {"action", Arg::String}}},
};

}  // namespace

std::span<const Command> audio_commands() { return kAudioCommands; }

}  // namespace desktop::backend
