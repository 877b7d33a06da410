// The recording permission and system settings commands. The desktop never asks for recording
// access itself: the recording agent, started in a one-shot mode, answers one word. The settings
// that the interface sends the user to are the closest real ones of the desktop in use (named by
// XDG_CURRENT_DESKTOP): pavucontrol or the desktop's sound settings for the microphone, the
// desktop's startup applications for the login item. Where none exists the command says so.

#include <algorithm>
#include <cctype>

#include <gio/gio.h>

#include "backend/core/args.hpp"
#include "backend/recording/commands_recording.hpp"
#include "backend/session/opener.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

// A check answers at once, so a hung agent must not hold the worker for ever; a request waits
// for the person to answer the permission prompt, however long that takes.
constexpr auto kAgentCheckLimit = std::chrono::seconds(120);
constexpr const char* kAccessUnreadable = "録音用アプリの音源の権限を確認できませんでした。";

// The desktop-entry id of the application that opens web links, or null.
json::Value default_browser() {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme("https");
  if (info == nullptr) return json::Value();
  const char* id = g_app_info_get_id(info);
  json::Value out;
  if (id != nullptr) {
    std::string text = vd::replace_invalid_bytes(id);
    if (text.size() > 8 && text.ends_with(".desktop")) text.resize(text.size() - 8);
    out = json::Value(std::move(text));
  }
  g_object_unref(info);
  return out;
}

// Starts the recording agent of the bundle in one permission mode and reads its word.
Result<bool> recorder_access(const Context& ctx, const std::string& flag) {
  const fs::path contents = ctx.bundle().resource_directory.parent_path();
  const fs::path agent_bundle = contents / "Library" / "LoginItems" / "Dadoduvovo.app";
  std::error_code ec;
  if (ctx.bundle().resource_directory.empty() || !fs::is_directory(agent_bundle, ec)) {
    return vd::fail(Error::invalid("録音用アプリが見つかりません。同梱版のZozovezorで開いてください。"));
  }
  vd::Subprocess p{.argv = {(agent_bundle / "Contents" / "MacOS" / "dadoduvovo").string(), flag},
                   .env = ctx.environment(),
                   .stdin_data = ""};
  if (flag == "--check-microphone") p.time_limit = kAgentCheckLimit;
  auto r = p.run();
  if (!r) return vd::fail(Error::io(r.error().text));
  if (!r->succeeded()) return vd::fail(Error::invalid(kAccessUnreadable));
  const std::string_view word = vd::trim_white_space(r->stdout_data);
  if (word == "authorized") return true;
  if (word == "unavailable") return false;
  return vd::fail(Error::invalid(kAccessUnreadable));
}

Result<Answer> setup_sources_access(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(microphone, args::boolean(a, "microphone"));
  VD_TRY_ASSIGN(applications, args::boolean(a, "applications"));
  VD_TRY_ASSIGN(request, args::boolean(a, "request"));
  const json::Value browser = default_browser();
  // One question at a time, microphone first. A failed microphone question does not stop the
  // application-audio one; it is reported once that one has been answered. A failed
  // application-audio question is reported at once, in its place.
  std::optional<Result<bool>> mic;
  if (microphone) mic = recorder_access(ctx, request ? "--request-microphone" : "--check-microphone");
  bool apps = false;
  if (applications && request) {
    VD_TRY_ASSIGN(got, recorder_access(ctx, "--request-app-audio"));
    apps = got;
  }
  if (mic && !*mic) return vd::fail(std::move(*mic).error());
  const bool mic_ok = mic && **mic;
  std::string out = "{\"applications\":";
  out += apps ? "true" : "false";
  out += ",\"browser\":" + browser.to_compact();
  out += ",\"microphone\":";
  out += mic_ok ? "true" : "false";
  out += "}";
  return Answer::raw(std::move(out));
}

// The desktops named by XDG_CURRENT_DESKTOP ("ubuntu:GNOME"), in upper case.
std::vector<std::string> current_desktops(const Context& ctx) {
  std::vector<std::string> names;
  const std::string list = ctx.env("XDG_CURRENT_DESKTOP").value_or("");
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t colon = std::min(list.find(':', at), list.size());
    std::string name = list.substr(at, colon - at);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    if (!name.empty()) names.push_back(std::move(name));
    at = colon + 1;
  }
  return names;
}

// One settings window: on which desktops it belongs (none: any), its program and arguments.
struct SettingsWindow {
  std::vector<std::string_view> desktops;
  std::string_view program;
  std::vector<std::string_view> args;
};

// Starts the first window of `windows` whose program is installed and that belongs to the
// desktop in use, and leaves it running. False: none could be found.
Result<bool> open_settings(const Context& ctx, std::initializer_list<SettingsWindow> windows) {
  const std::vector<std::string> desktops = current_desktops(ctx);
  for (const SettingsWindow& window : windows) {
    const bool here = window.desktops.empty() || std::any_of(window.desktops.begin(), window.desktops.end(), [&](auto d) {
                        return std::find(desktops.begin(), desktops.end(), d) != desktops.end();
                      });
    if (!here) continue;
    auto program = find_program(ctx.environment(), window.program);
    if (!program) continue;
    std::vector<std::string> argv{program->string()};
    argv.insert(argv.end(), window.args.begin(), window.args.end());
    VD_TRY(launch_detached(ctx.environment(), argv));
    return true;
  }
  return false;
}

// The sound input settings: pavucontrol at its input devices, else the desktop's own sound
// settings (GNOME's control centre refuses to run on any other desktop).
Result<bool> open_sound_settings(const Context& ctx, bool microphone) {
  return open_settings(ctx, {{{}, "pavucontrol", {microphone ? "--tab=4" : "--tab=2"}},
                             {{"GNOME", "UNITY"}, "gnome-control-center", {"sound"}},
                             {{"KDE"}, "systemsettings", {"kcm_pulseaudio"}},
                             {{"KDE"}, "systemsettings5", {"kcm_pulseaudio"}},
                             {{"MATE"}, "mate-volume-control", {}},
                             {{"X-CINNAMON"}, "cinnamon-settings", {"sound"}}});
}

Result<Answer> open_microphone_settings(Context& ctx, const json::Value&) {
  VD_TRY(recorder_access(ctx, "--request-microphone"));
  VD_TRY_ASSIGN(opened, open_sound_settings(ctx, true));
  if (!opened) {
    return vd::fail(Error::invalid(
        "Could not open the microphone settings: no sound settings program (such as pavucontrol) is installed."));
  }
  return Answer();
}

// Where the first-run setup sends the user to allow a source: the sound server's input devices
// for the microphone, its recording streams for application audio.
Result<Answer> open_setup_audio_settings(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(microphone, args::boolean(a, "microphone"));
  VD_TRY_ASSIGN(opened, open_sound_settings(ctx, microphone));
  if (!opened) {
    return vd::fail(Error::invalid("サウンド設定を開けませんでした。pavucontrolなどのサウンド設定アプリがインストールされていません。"));
  }
  return Answer();
}

// On-device summaries need a language model that this system does not have, and no setting
// of the desktop turns one on.
Result<Answer> open_intelligence_settings(Context&, const json::Value&) {
  return vd::fail(Error::invalid("On-device summaries are not available on Linux; there is no system setting to turn on."));
}

// The desktop's list of programs started at login, where the login item's autostart entry
// shows.
Result<Answer> open_login_settings(Context& ctx, const json::Value&) {
  const fs::path login_item = ctx.bundle().resource_directory.parent_path() / "Library" / "LoginItems" / "Vezaravadi.app";
  std::error_code ec;
  if (!ctx.login_item || ctx.bundle().resource_directory.empty() || !fs::is_directory(login_item, ec)) {
    return vd::fail(Error::invalid("ログイン時の自動録音は、同梱版アプリから設定してください。"));
  }
  VD_TRY_ASSIGN(opened, open_settings(ctx, {{{"KDE"}, "systemsettings", {"kcm_autostart"}},
                                    {{"KDE"}, "systemsettings5", {"kcm_autostart"}},
                                    {{"GNOME"}, "gnome-tweaks", {}},
                                    {{"XFCE"}, "xfce4-session-settings", {}},
                                    {{"MATE"}, "mate-session-properties", {}},
                                    {{"X-CINNAMON"}, "cinnamon-settings", {"startup"}},
                                    {{"LXQT"}, "lxqt-config-session", {}}}));
  if (!opened) {
    return vd::fail(Error::invalid(
        "Could not open the startup applications settings of this desktop. Zozovezor starts at login through its "
        "entry in the autostart folder " + vd::replace_invalid_bytes(ctx.login_item->autostart_folder().string()) + "."));
  }
  VD_TRY_ASSIGN(status, ctx.login_item->status());
  return Answer(json::Value(std::string(login_status_name(status))));
}

constexpr Command kPermissionCommands[] = {
    in_process({"setup_sources_access", setup_sources_access, {{"microphone", Arg::Boolean}, {"applications", Arg::Boolean}, {"request", Arg::Boolean}}}),
    in_process({"open_microphone_settings", open_microphone_settings}),
    in_process({"open_setup_audio_settings", open_setup_audio_settings, {{"microphone", Arg::Boolean}}}),
    in_process({"open_intelligence_settings", open_intelligence_settings}),
    in_process({"open_login_settings", open_login_settings}),
};

}  // namespace

std::span<const Command> permission_commands() { return kPermissionCommands; }

}  // namespace desktop::backend
