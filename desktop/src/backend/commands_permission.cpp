// The recording permission and system settings commands. The desktop never asks for recording
// access itself: the recording agent, started in a one-shot mode, answers one word. The
// settings panes are the sound-input settings of the desktop (pavucontrol, else the desktop's
// own sound settings) when one is installed.

#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>

#include "backend/args.hpp"
#include "backend/runner.hpp"
#include "backend/table.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

// The agent's one-shot probe answers at once; a hung agent must not hold the worker forever.
constexpr auto kAgentProbeLimit = std::chrono::seconds(120);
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
                   .stdin_data = "",
                   .time_limit = kAgentProbeLimit};
  auto r = p.run();
  if (!r) return vd::fail(Error::io(r.error().text));
  if (!r->succeeded()) return vd::fail(Error::invalid(kAccessUnreadable));
  const std::string_view word = vd::trim_white_space(r->stdout_data);
  if (word == "authorized") return true;
  if (word == "unavailable") return false;
  return vd::fail(Error::invalid(kAccessUnreadable));
}

Result<Answer> setup_sources_access(Context& ctx, const json::Value& a) {
  auto microphone = args::boolean(a, "microphone");
  if (!microphone) return vd::fail(std::move(microphone).error());
  auto applications = args::boolean(a, "applications");
  if (!applications) return vd::fail(std::move(applications).error());
  auto request = args::boolean(a, "request");
  if (!request) return vd::fail(std::move(request).error());
  const json::Value browser = default_browser();
  // One question at a time: after a failed microphone check nothing more is asked.
  bool mic_ok = false;
  if (*microphone) {
    auto got = recorder_access(ctx, *request ? "--request-microphone" : "--check-microphone");
    if (!got) return vd::fail(std::move(got).error());
    mic_ok = *got;
  }
  bool apps = false;
  if (*applications && *request) {
    auto got = recorder_access(ctx, "--request-app-audio");
    if (!got) return vd::fail(std::move(got).error());
    apps = *got;
  }
  std::string out = "{\"applications\":";
  out += apps ? "true" : "false";
  out += ",\"browser\":" + browser.to_compact();
  out += ",\"microphone\":";
  out += mic_ok ? "true" : "false";
  out += "}";
  return Answer::raw(std::move(out));
}

bool installed(const char* path) {
  return ::access(path, X_OK) == 0;
}

// Starts a settings program without waiting for its window to close; a thread reaps it.
Result<void> start_settings(const Context& ctx, std::vector<std::string> argv) {
  vd::Subprocess p{.argv = std::move(argv), .env = ctx.environment()};
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return vd::fail(Error::io(vd::errno_text(errno)));
  auto pid = p.spawn_detached(null_fd);
  ::close(null_fd);
  if (!pid) return vd::fail(Error::io(pid.error().text));
  reap_in_background(*pid);
  return {};
}

// The sound input settings: pavucontrol at its input devices, else the desktop's sound settings.
Result<bool> open_sound_settings(const Context& ctx) {
  if (installed("/usr/bin/pavucontrol")) {
    VD_TRY(start_settings(ctx, {"/usr/bin/pavucontrol", "--tab=4"}));
    return true;
  }
  if (installed("/usr/bin/gnome-control-center")) {
    VD_TRY(start_settings(ctx, {"/usr/bin/gnome-control-center", "sound"}));
    return true;
  }
  return false;
}

Result<Answer> open_microphone_settings(Context& ctx, const json::Value&) {
  auto asked = recorder_access(ctx, "--request-microphone");
  if (!asked) return vd::fail(std::move(asked).error());
  auto opened = open_sound_settings(ctx);
  if (!opened) return vd::fail(std::move(opened).error());
  if (!*opened) return vd::fail(Error::invalid("Could not open macOS microphone settings."));
  return Answer();
}

// Where the first-run setup sends the user to allow a source: the sound server's input devices
// for the microphone, its recording streams for application audio.
Result<Answer> open_setup_audio_settings(Context& ctx, const json::Value& a) {
  auto microphone = args::boolean(a, "microphone");
  if (!microphone) return vd::fail(std::move(microphone).error());
  if (installed("/usr/bin/pavucontrol")) {
    VD_TRY(start_settings(ctx, {"/usr/bin/pavucontrol", *microphone ? "--tab=4" : "--tab=2"}));
    return Answer();
  }
  if (installed("/usr/bin/gnome-control-center")) {
    VD_TRY(start_settings(ctx, {"/usr/bin/gnome-control-center", "sound"}));
    return Answer();
  }
  return vd::fail(Error::invalid("macOSのプライバシー設定を開けませんでした。"));
}

Result<Answer> open_intelligence_settings(Context& ctx, const json::Value&) {
  if (!installed("/usr/bin/gnome-control-center")) {
    return vd::fail(Error::invalid("Open System Settings and choose Apple Intelligence & Siri."));
  }
  VD_TRY(start_settings(ctx, {"/usr/bin/gnome-control-center"}));
  return Answer();
}

Result<Answer> open_login_settings(Context& ctx, const json::Value&) {
  const fs::path login_item = ctx.bundle().resource_directory.parent_path() / "Library" / "LoginItems" / "Vezaravadi.app";
  std::error_code ec;
  if (ctx.bundle().resource_directory.empty() || !fs::is_directory(login_item, ec)) {
    return vd::fail(Error::invalid("ログイン時の自動録音は、同梱版アプリから設定してください。"));
  }
  // The desktop's list of programs started at login, where the desktop offers one.
  if (installed("/usr/bin/gnome-session-properties")) VD_TRY(start_settings(ctx, {"/usr/bin/gnome-session-properties"}));
  return Answer();
}

constexpr Command kCommands[] = {
    {"setup_sources_access", setup_sources_access},
    {"open_microphone_settings", open_microphone_settings},
    {"open_setup_audio_settings", open_setup_audio_settings},
    {"open_intelligence_settings", open_intelligence_settings},
    {"open_login_settings", open_login_settings},
};

}  // namespace

std::span<const Command> permission_commands() { return kCommands; }

}  // namespace desktop::backend
