#include "shell/media_session.hpp"

#include <algorithm>

#include <cmath>
#include <cstdint>

#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::shell {

namespace json = vd::json;

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoContent = "org.mpris.MediaPlayer2.Error.NoContent";

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition"><arg direction="in" name="TrackId" type="o"/><arg direction="in" name="Position" type="x"/></method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// The four handled controls and the action each sends; next, previous, seek and position
// changes are not offered (CanGoNext, CanGoPrevious and CanSeek stay false) and do nothing.
const char* action_of(std::string_view method) {
  if (method == "Play") return "play";
  if (method == "Pause" || method == "Stop") return "pause";
  if (method == "PlayPause") return "toggle";
  return nullptr;
}

std::int64_t to_us(double seconds) {
  const double us = seconds * 1e6;
  return us >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(us);
}

using SelfCell = std::shared_ptr<MediaSession*>;

MediaSession* self_of(gpointer data) { return *(*static_cast<SelfCell*>(data)); }

}  // namespace

const json::RecordDesc& json_describe(json::Tag<Playback>) {
  static const auto d = json::record<Playback>("Playback", json::Unknown::IgnoreDistinct,
                                               {
                                                   json::field<&Playback::title>("title"),
                                                   json::field<&Playback::duration>("duration"),
                                                   json::field<&Playback::position>("position"),
                                                   json::field<&Playback::rate>("rate"),
                                                   json::field<&Playback::playing>("playing"),
                                               });
  return d;
}

backend::Result<Playback> checked_playback(Playback p) {
  std::erase(p.title, '\0');
  const bool valid = std::isfinite(p.duration) && p.duration >= 0 && std::isfinite(p.position) && p.position >= 0 &&
                     std::isfinite(p.rate) && p.rate > 0;
  if (!valid) return vd::fail(backend::Error::invalid("Invalid media playback state"));
  return p;
}

MediaSession::CommandCallback media_commands_to(std::shared_ptr<backend::EventSink> events) {
  return [events = std::move(events)](const std::string& session, const std::string& action) {
    if (!events) return;
    json::Object payload;
    payload["session"] = json::Value(vd::replace_invalid_bytes(session));
    payload["action"] = json::Value(action);
    events->emit("media-command", json::Value(std::move(payload)));
  };
}

backend::Result<std::unique_ptr<MediaSession>> MediaSession::start(GDBusConnection* connection, std::string bus_name,
                                                                   std::string desktop_entry,
                                                                   CommandCallback callback) {
  std::unique_ptr<MediaSession> s(new MediaSession());
  s->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  s->context_ = g_main_context_ref_thread_default();
  s->desktop_entry_ = std::move(desktop_entry);
  s->callback_ = std::move(callback);

  g_autoptr(GError) error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (node == nullptr) return vd::fail(backend::Error::invalid(error->message));
  static const GDBusInterfaceVTable table = {
      +[](GDBusConnection*, const char*, const char*, const char* interface_name, const char* method, GVariant* args,
          GDBusMethodInvocation* invocation, gpointer data) {
        MediaSession* self = self_of(data);
        if (self == nullptr) {
          g_dbus_method_invocation_return_dbus_error(invocation, kNoContent, "The player has ended");
          return;
        }
        (void)args;
        self->handle_method(interface_name, method, invocation);
      },
      +[](GDBusConnection*, const char*, const char*, const char* interface_name, const char* name, GError** err,
          gpointer data) -> GVariant* {
        MediaSession* self = self_of(data);
        if (self == nullptr) {
          g_set_error_literal(err, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The player has ended");
          return nullptr;
        }
        GVariant* v = self->property(interface_name, name);
        if (v == nullptr) g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
        return v;
      },
      nullptr,
      {}};
  const auto free_cell = +[](gpointer data) { delete static_cast<SelfCell*>(data); };
  for (const char* name : {kRootInterface, kPlayerInterface}) {
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, name);
    unsigned id = g_dbus_connection_register_object(connection, kObjectPath, info, &table, new SelfCell(s->self_),
                                                    free_cell, &error);
    if (id == 0) {
      g_dbus_node_info_unref(node);
      return vd::fail(backend::Error::invalid(error->message));
    }
    (name == kRootInterface ? s->root_id_ : s->player_id_) = id;
  }
  g_dbus_node_info_unref(node);
  s->owner_id_ = g_bus_own_name_on_connection(connection, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                              nullptr, nullptr, nullptr, nullptr);
  return s;
}

MediaSession::~MediaSession() {
  *self_ = nullptr;
  accepting_->store(false);
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  if (root_id_ != 0) g_dbus_connection_unregister_object(connection_, root_id_);
  if (player_id_ != 0) g_dbus_connection_unregister_object(connection_, player_id_);
  if (connection_ != nullptr) g_object_unref(connection_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

void MediaSession::update(const std::string& session, const Playback& playback, const std::string& page) {
  if (session_ != session) ++track_;
  session_ = session;
  page_ = page;
  playback_ = playback;
  updated_at_ = vd::platform::effects().monotonic_now();
  announce();
}

void MediaSession::clear(const std::string& session) {
  if (session_ != session) return;
  session_.reset();
  page_.clear();
  playback_ = Playback{};
  announce();
}

void MediaSession::release(const std::string& page) {
  if (session_ && !page.empty() && page_ == page) clear(*session_);
}

backend::Result<void> MediaSession::queue(std::string session, std::optional<Playback> playback, std::string page) {
  return enqueue(std::move(session), std::move(playback), std::move(page), false);
}

backend::Result<void> MediaSession::queue_release(std::string page) { return enqueue({}, std::nullopt, std::move(page), true); }

backend::Result<void> MediaSession::enqueue(std::string session, std::optional<Playback> playback, std::string page,
                                            bool release) {
  if (!accepting_->load()) return vd::fail(backend::Error::invalid("The application's event loop has ended"));
  struct Work {
    SelfCell self;
    std::string session;
    std::optional<Playback> playback;
    std::string page;
    bool release;
  };
  // An attached source, so the work always runs on the player's thread, never on the caller's.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        auto* w = static_cast<Work*>(data);
        if (MediaSession* s = *w->self) {
          if (w->release) {
            s->release(w->page);
          } else if (w->playback) {
            s->update(w->session, *w->playback, w->page);
          } else {
            s->clear(w->session);
          }
        }
        return G_SOURCE_REMOVE;
      },
      new Work{self_, std::move(session), std::move(playback), std::move(page), release},
      +[](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
  return {};
}

std::int64_t MediaSession::position_us() const {
  double seconds = playback_.position;
  if (session_ && playback_.playing) {
    const std::chrono::duration<double> since = vd::platform::effects().monotonic_now() - updated_at_;
    seconds += since.count() * playback_.rate;
  }
  // Never past the track's end: the page's updates stop when its audio does, the clock here not.
  return to_us(std::min(seconds, playback_.duration));
}

GVariant* MediaSession::metadata() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (session_) {
    const std::string track = "/com/vidazir/zozovezor/track/" + std::to_string(track_);
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(track.c_str()));
    const std::string title = vd::replace_invalid_bytes(playback_.title);
    g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
    g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(to_us(playback_.duration)));
  }
  return g_variant_builder_end(&b);
}

GVariant* MediaSession::property(const char* interface_name, const char* name) {
  const std::string_view n = name;
  if (std::string_view(interface_name) == kRootInterface) {
    if (n == "CanQuit" || n == "CanRaise" || n == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (n == "Identity") return g_variant_new_string("Zozovezor");
    if (n == "DesktopEntry") return g_variant_new_string(desktop_entry_.c_str());
    if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  const bool current = session_.has_value();
  if (n == "PlaybackStatus") return g_variant_new_string(!current ? "Stopped" : playback_.playing ? "Playing" : "Paused");
  // The rate is the player's speed; a pause shows in PlaybackStatus (MPRIS never reports rate 0).
  // The page alone changes the speed, so the range is that one rate.
  if (n == "Rate" || n == "MinimumRate" || n == "MaximumRate") return g_variant_new_double(current ? playback_.rate : 1.0);
  if (n == "Metadata") return metadata();
  if (n == "Volume") return g_variant_new_double(1.0);
  if (n == "Position") return g_variant_new_int64(current ? position_us() : 0);
  if (n == "CanPlay" || n == "CanPause") return g_variant_new_boolean(current);
  if (n == "CanGoNext" || n == "CanGoPrevious" || n == "CanSeek") return g_variant_new_boolean(FALSE);
  if (n == "CanControl") return g_variant_new_boolean(TRUE);
  return nullptr;
}

void MediaSession::announce() {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  for (const char* name : {"PlaybackStatus", "Rate", "MinimumRate", "MaximumRate", "Metadata", "CanPlay", "CanPause"}) {
    g_variant_builder_add(&changed, "{sv}", name, property(kPlayerInterface, name));
  }
  g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
  // A new position is a jump for clients that extrapolate it.
  if (session_) {
    g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                  g_variant_new("(x)", position_us()), nullptr);
  }
}

void MediaSession::handle_method(const char* interface_name, const char* method, GDBusMethodInvocation* invocation) {
  const std::string_view m = method;
  if (std::string_view(interface_name) == kRootInterface) {
    g_dbus_method_invocation_return_value(invocation, nullptr);  // Raise and Quit are not offered
    return;
  }
  if (m == "OpenUri") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                               "Opening addresses is not supported");
    return;
  }
  const char* action = action_of(m);
  if (action == nullptr) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (!session_ || !callback_) {
    g_dbus_method_invocation_return_dbus_error(invocation, kNoContent, "Nothing is playing");
    return;
  }
  // The callback may end the session; keep the text it is given.
  const std::string session = *session_;
  callback_(session, action);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

std::optional<std::string> default_browser() {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme("https");
  if (info == nullptr) return std::nullopt;
  std::optional<std::string> id;
  if (const char* text = g_app_info_get_id(info); text != nullptr && *text != '\0') {
    std::string_view v = text;
    if (v.ends_with(".desktop")) v.remove_suffix(8);
    id = std::string(v);
  }
  g_object_unref(info);
  return id;
}

}  // namespace desktop::shell
