#pragma once
// Now Playing on Linux: the page's playback state published as an MPRIS player
// (org.mpris.MediaPlayer2 and .Player) on the session bus, and the desktop's media controls
// (media keys, the panel's player, `playerctl`) sent back to the page as "media-command".
// Also the one native query of the default web browser.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/context.hpp"
#include "backend/core/error.hpp"
#include "common/json.hpp"

namespace desktop::shell {

// The playback state of one update from a player of the page.
struct Playback {
  std::string title{};
  double duration = 0;  // seconds
  double position = 0;  // seconds
  double rate = 1;      // the speed while playing
  bool playing = false;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<Playback>);

// Drops NUL characters from the title and checks the numbers: "Invalid media playback state"
// for a number that is not finite, a negative duration or position, or a rate not above zero.
backend::Result<Playback> checked_playback(Playback playback);

// The MPRIS player. Lives on the thread whose main context was the thread-default one when it
// was started (the shell's main thread); every method but `queue` must be called there.
class MediaSession {
 public:
  // Receives each handled media control while a session is current: the session and "play",
  // "pause" or "toggle" (stop is sent as "pause").
  using CommandCallback = std::function<void(const std::string& session, const std::string& action)>;

  // Exports the player on `connection` and asks for `bus_name` (normally
  // "org.mpris.MediaPlayer2.zozovezor"). `desktop_entry` is the desktop entry's name without ".desktop".
  static backend::Result<std::unique_ptr<MediaSession>> start(GDBusConnection* connection, std::string bus_name,
                                                              std::string desktop_entry, CommandCallback callback);
  ~MediaSession();
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  // Makes `session` current (replacing any other) and publishes its state. `page` names the page
  // whose player sent it (empty when unknown).
  void update(const std::string& session, const Playback& playback, const std::string& page = {});
  // Withdraws the state when `session` is the current one; a player that no longer owns the
  // controls cannot withdraw another player's state.
  void clear(const std::string& session);
  // Withdraws the state when the current session came from `page`: that page is gone, and its
  // player with it, so nothing would answer the controls.
  void release(const std::string& page);
  std::optional<std::string> current_session() const { return session_; }

  // From any thread: queues `update` (with a state) or `clear` (without) on the player's thread
  // and returns at once. Fails once `close` was called.
  backend::Result<void> queue(std::string session, std::optional<Playback> playback, std::string page = {});
  // Queues `release` behind the work already queued, so that a late update of the gone page
  // cannot bring its state back.
  backend::Result<void> queue_release(std::string page);
  // Stops accepting queued work (the shell calls it when its event loop ends).
  void close() { accepting_->store(false); }

 private:
  MediaSession() = default;
  backend::Result<void> enqueue(std::string session, std::optional<Playback> playback, std::string page, bool release);
  void handle_method(const char* interface_name, const char* method, GDBusMethodInvocation* invocation);
  GVariant* property(const char* interface_name, const char* name);
  void announce();
  GVariant* metadata();
  std::int64_t position_us() const;

  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  std::string desktop_entry_{};
  CommandCallback callback_{};
  unsigned root_id_ = 0;
  unsigned player_id_ = 0;
  unsigned owner_id_ = 0;
  std::optional<std::string> session_{};
  std::string page_{};  // the page whose player made the current session
  std::uint64_t track_ = 0;  // changes with every new current session
  Playback playback_{};
  std::chrono::steady_clock::time_point updated_at_{};
  std::shared_ptr<std::atomic<bool>> accepting_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<MediaSession*> self_ = std::make_shared<MediaSession*>(this);
};

// A callback that sends each media control to the page as "media-command".
MediaSession::CommandCallback media_commands_to(std::shared_ptr<backend::EventSink> events);

// The desktop entry name (without ".desktop") of the application GIO would open a secure web
// address with, or nothing when there is none.
std::optional<std::string> default_browser();

}  // namespace desktop::shell
