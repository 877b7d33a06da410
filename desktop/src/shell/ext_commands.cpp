#include "shell/ext_commands.hpp"

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <variant>

#include "backend/core/args.hpp"
#include "common/json/text.hpp"

namespace desktop::shell {

namespace json = vd::json;
using backend::Answer;
using backend::Context;
using backend::Error;
using backend::Result;
using backend::Arg;
using backend::Runs;
using backend::Windows;
using backend::in_process;

namespace {

constexpr const char* kUnavailable = "The desktop window is not available";

std::mutex g_lock;
ShellObjects g_objects;

ShellObjects objects() {
  std::lock_guard guard(g_lock);
  return g_objects;
}

// Runs `work` on the thread of the default main context and waits for it (directly when
// already there). Windows, menus and the player are touched only there.
Result<Answer> on_main(const std::function<Result<Answer>()>& work) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) return work();
  struct Call {
    const std::function<Result<Answer>()>* work;
    std::mutex lock;
    std::condition_variable done_cv;
    std::optional<Result<Answer>> result;
  } call{&work, {}, {}, {}};
  // An attached source, never g_main_context_invoke: that one runs the work on the calling
  // thread whenever the main thread is not inside an iteration at that moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        auto r = (*c->work)();
        std::lock_guard guard(c->lock);
        c->result.emplace(std::move(r));
        c->done_cv.notify_one();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  g_source_attach(source, main);
  g_source_unref(source);
  std::unique_lock guard(call.lock);
  call.done_cv.wait(guard, [&] { return call.result.has_value(); });
  return std::move(*call.result);
}


Result<Answer> app_info_body(Context& ctx, const json::Value&) {
  return app_info(ctx.bundle().resource_directory, language_now());
}

// Runs `act` on the About window, on the main thread; refused while there is none.
Result<Answer> on_about_window(Result<void> (About::*act)()) {
  if (objects().about == nullptr) return vd::fail(Error::invalid(kUnavailable));
  return on_main([act]() -> Result<Answer> {
    About* about = objects().about;
    if (about == nullptr) return vd::fail(Error::invalid(kUnavailable));
    VD_TRY((about->*act)());
    return Answer();
  });
}

Result<Answer> close_about_body(Context&, const json::Value&) { return on_about_window(&About::close); }

Result<Answer> show_update_window_body(Context&, const json::Value&) { return on_about_window(&About::show); }

Result<Answer> transcript_link_body(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, backend::args::string(a, "id"));
  VD_TRY_ASSIGN(link, transcript_link(ctx.bundle().identifier, id));
  return Answer(json::Value(std::move(link)));
}

Result<Answer> current_deep_link_body(Context&, const json::Value&) {
  PendingLink* pending = objects().pending_link;
  if (pending == nullptr) return Answer();
  auto link = pending->get();
  return link ? Answer(json::Value(std::move(*link))) : Answer();
}

// The arguments in the form the page sends them, for a call that has them only as a value tree.
json::Content content_of(const json::Value& args) {
  json::Content content;
  const std::string text = args.to_compact();
  json::TextDeserializer reader(text);
  (void)json::buffer_content(reader, content);
  return content;
}

// The value of `key` in an object as sent: the last one given, as in the value tree.
const json::Content* last_entry(const json::Content& object, std::string_view key) {
  const auto* entries = std::get_if<json::ContentMap>(&object.v);
  if (entries == nullptr) return nullptr;
  const json::Content* found = nullptr;
  for (const json::ContentEntry& entry : *entries) {
    if (entry.first == key) found = &entry.second;
  }
  return found;
}

Result<Answer> update_media_controls_body(Context&, const json::Value& a) {
  return update_media_controls(a, content_of(a), {});
}

constexpr backend::Command kCommands[] = {
    in_process({"app_info", app_info_body, {}, Runs::Main, Windows::MainAndAbout}),
    in_process({"close_about", close_about_body, {}, Runs::Main, Windows::MainAndAbout}),
    in_process({"show_update_window", show_update_window_body, {}, Runs::Main, Windows::MainAndAbout}),
    in_process({"transcript_link", transcript_link_body, {{"id", Arg::String}}, Runs::Main}),
    in_process({"current_deep_link", current_deep_link_body, {}, Runs::Main}),
    in_process({"update_media_controls", update_media_controls_body, {{"session", Arg::String}, {"playback", Arg::Object, true}},
                Runs::Main}),
};

}  // namespace

Language language_now() {
  std::lock_guard guard(g_lock);
  if (g_objects.about != nullptr) return g_objects.about->display_language();
  return system_language();
}

Result<Answer> update_media_controls(const json::Value& args, const json::Content& sent, std::string page) {
  VD_TRY_ASSIGN(session, backend::args::string(args, "session"));
  std::optional<Playback> playback;
  if (const json::Content* given = last_entry(sent, "playback");
      given != nullptr && !std::holds_alternative<std::monostate>(given->v)) {
    auto read = json::from_content<Playback>(*given);
    if (!read) {
      return vd::fail(Error::invalid("Invalid arguments for command update_media_controls: key playback: " +
                                     read.error().message));
    }
    playback = std::move(read).value();
  }
  // The session is handed on as a C string by the platform layer, so a NUL cannot pass.
  if (auto nul = session.find('\0'); nul != std::string::npos) {
    return vd::fail(Error::invalid("nul byte found in provided data at position: " + std::to_string(nul)));
  }
  if (playback) {
    VD_TRY_ASSIGN(checked, checked_playback(std::move(*playback)));
    playback = std::move(checked);
  }
  // Under the lock, so that the player cannot end between the look-up and the queueing.
  std::lock_guard guard(g_lock);
  if (g_objects.media == nullptr) return vd::fail(Error::invalid(kUnavailable));
  if (auto queued = g_objects.media->queue(std::move(session), std::move(playback), std::move(page)); !queued) {
    return vd::fail(std::move(queued).error());
  }
  return Answer();
}

void release_media_controls(const std::string& page) {
  std::lock_guard guard(g_lock);
  if (g_objects.media != nullptr) (void)g_objects.media->queue_release(page);
}

backend::Result<void> apply_display_language(Language language) {
  if (objects().about == nullptr) return {};
  auto applied = on_main([language]() -> Result<Answer> {
    About* about = objects().about;
    if (about == nullptr) return Answer();
    VD_TRY(about->set_language(language));
    return Answer();
  });
  if (!applied) return vd::fail(std::move(applied).error());
  return {};
}

void attach_shell(ShellObjects objects) {
  std::lock_guard guard(g_lock);
  g_objects = objects;
}

void detach_shell() {
  std::lock_guard guard(g_lock);
  if (g_objects.media != nullptr) g_objects.media->close();
  g_objects = {};
}

std::span<const backend::Command> shell_commands() { return kCommands; }

}  // namespace desktop::shell
