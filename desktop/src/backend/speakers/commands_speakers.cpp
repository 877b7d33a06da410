// The speaker library: the registered voices, renaming, removing, registering or replacing a
// sample from a WAV file, playing a sample, a conversation's unknown-voice candidates, and which
// voice is the user's own. The registry is the engine's; the own-voice setting lies in the
// managed profile's settings.json, written under the profile's settings lock.

#include <sys/stat.h>

#include <cerrno>

#include "backend/core/args.hpp"
#include "backend/core/runner.hpp"
#include "backend/speakers/speaker_requests.hpp"
#include "backend/core/table.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "desktop_api/desktop_api.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

// The largest sample `speaker_audio` sends: its bytes cross the bridge as JSON text several
// times their size.
constexpr std::size_t kMaxSampleBytes = 32 * 1024 * 1024;

const std::vector<std::string> kListArgs{"speaker", "list", "--json"};

// The first element of the list answer's "entries" whose "id" is exactly `id`.
const json::Value* find_speaker(const json::Value& list, const std::string& id) {
  const json::Value* entries = list.find("entries");
  if (entries == nullptr || !entries->is_array()) return nullptr;
  for (const json::Value& entry : *entries->as_array()) {
    const json::Value* entry_id = entry.find("id");
    if (entry_id != nullptr && entry_id->is_string() && *entry_id->as_string() == id) return &entry;
  }
  return nullptr;
}

Result<Answer> list_speakers(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(list, json_run(ctx, c, kListArgs));
  const json::Value* entries = list.find("entries");
  return Answer(entries != nullptr ? *entries : json::Value());
}

Result<Answer> rename_speaker(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(name, args::string(a, "name"));
  const std::string trimmed(vd::trim_white_space(name));
  if (trimmed.empty()) return vd::fail(Error::invalid("Display name is required."));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY(run(ctx, c, {"speaker", "rename", "--", id, trimmed}));
  return Answer();
}

Result<Answer> remove_speaker(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY(run(ctx, c, {"speaker", "remove", "--", id}));
  return Answer();
}

Result<Answer> save_speaker(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(value, args::value(a, "request"));
  auto request = json::from_value<speakers::SampleRequest>(value);
  if (!request) return vd::fail(Error::invalid("invalid args `request`: " + request.error().message));
  VD_TRY_ASSIGN(arguments, speakers::sample_args(*request));
  // The page names the file; only a regular file goes to the engine, never a FIFO or device
  // that would stall or feed it endlessly.
  struct stat st {};
  if (::stat(request->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return vd::fail(Error::invalid(speakers::kSelectWav));
  }
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY(run(ctx, c, arguments));
  return Answer();
}

Result<Answer> own_speaker(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  json::Object answer;
  answer["editable"] = json::Value(c.managed);
  answer["id"] = json::Value();
  if (c.managed) {
    auto settings = vd::config::Settings::read(c.config_path);
    if (!settings) return vd::fail(Error::invalid(settings.error().text()));
    if (settings->own_speaker_id) answer["id"] = json::Value(*settings->own_speaker_id);
  }
  return Answer(json::Value(std::move(answer)));
}

// Sets or clears `own_speaker_id` of the profile's settings.json under its settings lock.
Result<void> store_own_speaker(const fs::path& profile, const std::optional<std::string>& id) {
  if (!profile.is_absolute()) return vd::fail(Error::invalid("profile root must be absolute"));
  auto lock = vd::config::profile::lock(profile / "settings.lock", vd::config::profile::kSettingsBusy);
  if (!lock) return vd::fail(Error::invalid(lock.error().text()));
  auto settings = vd::config::Settings::read(profile / "settings.json");
  if (!settings) return vd::fail(Error::invalid(settings.error().text()));
  settings->own_speaker_id = id;
  auto written = vd::config::profile::write_settings(profile, *settings);
  if (!written) return vd::fail(Error::invalid(written.error().text()));
  return {};
}

Result<Answer> save_own_speaker(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::optional_string(a, "id"));
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return vd::fail(Error::invalid("This connection cannot edit your voice setting."));
  if (id) {
    VD_TRY_ASSIGN(list, json_run(ctx, c, kListArgs));
    if (find_speaker(list, *id) == nullptr) return vd::fail(Error::invalid("Choose a registered speaker."));
  }
  const fs::path profile = fs::path(c.config_path).parent_path();
  if (profile.empty()) return vd::fail(Error::invalid("Missing profile"));
  VD_TRY(store_own_speaker(profile, id));
  return Answer();
}

Result<Answer> speaker_audio(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(list, json_run(ctx, c, kListArgs));
  const json::Value* entry = find_speaker(list, id);
  if (entry == nullptr) return vd::fail(Error::invalid("Speaker is no longer registered."));
  const json::Value* path = entry->find("sample_path");
  if (path == nullptr || !path->is_string()) return vd::fail(Error::invalid("Missing sample path."));
  // The engine named the file; it is read only as a regular file, and never past the limit plus
  // one byte, so a file that grows after it was measured is refused too.
  auto bytes = vd::read_file(*path->as_string(), kMaxSampleBytes);
  if (!bytes) {
    if (bytes.error().code == EFBIG) return vd::fail(Error::invalid("Sample exceeds playback size limit."));
    return vd::fail(Error::io(bytes.error()));
  }
  return Answer::bytes(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

Result<Answer> speaker_candidates(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  std::optional<std::uint64_t> near_ms;
  if (const json::Value* near = a.find("nearMs"); near != nullptr && !near->is_null()) {
    VD_TRY_ASSIGN(value, args::u64(a, "nearMs"));
    near_ms = value;
  }
  VD_TRY_ASSIGN(c, ctx.configured());
  std::vector<std::string> arguments{"speaker", "candidates", "--json"};
  if (near_ms) arguments.insert(arguments.end(), {"--near-ms", std::to_string(*near_ms)});
  arguments.insert(arguments.end(), {"--", id});
  VD_TRY_ASSIGN(answer, json_run(ctx, c, arguments));
  return Answer(std::move(answer));
}

constexpr Command kSpeakerCommands[] = {
    {"list_speakers", list_speakers},
    {"rename_speaker", rename_speaker, {{"id", Arg::String}, {"name", Arg::String}}},
    {"remove_speaker", remove_speaker, {{"id", Arg::String}}},
    {"save_speaker", save_speaker, {{"request", Arg::Object}}},
    in_process({"own_speaker", own_speaker}),
    {"save_own_speaker", save_own_speaker, {{"id", Arg::String, true}}},
    {"speaker_audio", speaker_audio, {{"id", Arg::String}}},
    {"speaker_candidates", speaker_candidates, {{"id", Arg::String}, {"nearMs", Arg::Unsigned, true}}},
};

}  // namespace

std::span<const Command> speaker_commands() { return kSpeakerCommands; }

}  // namespace desktop::backend
