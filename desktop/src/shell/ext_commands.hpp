#pragma once
// The shell's own commands for the About window, deep links and media controls, as one family
// of the command table. Their bodies reach the shell's objects through `attach_shell`, which
// the shell calls once its objects exist; before that (and in tests without a shell) the commands
// that need a window or the player fail with "The desktop window is not available".

#include <optional>
#include <span>
#include <string>

#include "backend/core/table.hpp"
#include "common/json/content.hpp"
#include "shell/about.hpp"
#include "shell/deep_links.hpp"
#include "shell/media_session.hpp"

namespace desktop::shell {

// How the shell wires these pieces, on its main thread:
//   PendingLink pending;                                   // before the application is built
//   forward_open_signal(app, [&](auto& urls) {
//     opened(bundle.identifier, urls, pending, *events, [&] { if (main) present_window(main); });
//   });
//   auto media = MediaSession::start(session_bus, "org.mpris.MediaPlayer2.zozovezor",
//                                    bundle.identifier, media_commands_to(events));
//   About about(app, make_about_window, profile_display_language, events);
//   about.install_menu(default_menu_bar());                // in the setup hook
//   attach_shell({&pending, media->get(), &about});
//   ... event loop ...
//   detach_shell();
// and registers `shell_commands()` as one family of the command table.
//
// The bodies are quick and may be called on the main thread itself (they then do their work
// directly) or on a worker, which hands window and menu work to the main thread and waits for
// it. A worker's caller must therefore not block the main thread until the body returns
// (backend::dispatch joins its worker: call these bodies directly on the main thread instead).

struct ShellObjects {
  PendingLink* pending_link = nullptr;
  MediaSession* media = nullptr;
  About* about = nullptr;
};

// Called on the main thread, whose default main context runs the event loop. Objects left
// null keep their commands unavailable. `detach_shell` ends it (when the event loop ends).
void attach_shell(ShellObjects objects);
void detach_shell();

// The language of the shell's own texts now: the About window's, else the system's. Any thread.
Language language_now();

// For the language-settings command, from any thread, after it saved a new preference: applies
// it to the About item and an open About window on the main thread. Nothing without a shell.
backend::Result<void> apply_display_language(Language language);

// The body of update_media_controls, the one the window runs: `args` are the call's arguments,
// `sent` the same arguments as the page sent them (keys in their order, a key given twice kept
// twice), from which the playback record is read through its own description, so that a key given
// twice is refused rather than merged. Refuses a session holding a NUL and a state that is not
// valid, then queues the state (or, without one, the withdrawal) for the player. `page` names the
// page whose player sent it: when that page is gone, `release_media_controls` withdraws the state
// it left. The table's row runs it with the arguments as their own sent form and no page.
backend::Result<backend::Answer> update_media_controls(const vd::json::Value& args, const vd::json::Content& sent,
                                                       std::string page);
// Withdraws the media state that the player of `page` published, once the page is gone (queued
// behind the updates before it). Nothing without a player.
void release_media_controls(const std::string& page);

// app_info, close_about, show_update_window, transcript_link, current_deep_link, update_media_controls.
std::span<const backend::Command> shell_commands();

}  // namespace desktop::shell
