#include "bootstrap/commands_draft.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "adapters/apple_models/bridge.hpp"
#include "adapters/apple_models/transcription.hpp"
#include "adapters/local_drafts/draft_store.hpp"
#include "bootstrap/output.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"
#include "config/config.hpp"
#include "config/recording.hpp"

namespace vd::bootstrap::drafts {
namespace fs = std::filesystem;
using adapters::local_drafts::DraftError;
using adapters::local_drafts::DraftStore;

namespace {

constexpr auto kPreparationRetry = std::chrono::seconds(60);
constexpr int kWaitSeconds = 5;

std::atomic<bool> stop_requested{false};

extern "C" void on_stop_signal(int) {
  stop_requested.store(true);
  adapters::apple_models::cancel_local_draft.store(true);
}

int failed(const std::string& text) {
  // An empty text is a reader that has gone: nothing to say.
  if (!text.empty()) output::error_line(text);
  return 1;
}

template <class T>
int print_json(const T& value) {
  std::string line = json::to_compact(value);
  line.push_back('\n');
  std::string error;
  if (!output::write_stdout(line, &error)) return failed(error);
  return 0;
}

// The agent that started the worker is its parent; once it is gone the worker stops. Also
// keeps the heartbeat and cancels a draft in progress when drafts are switched off.
void watchdog(const fs::path& root, pid_t parent) {
  auto store = DraftStore::open(root);
  while (!stop_requested.load()) {
    if (::getppid() != parent) {
      stop_requested.store(true);
      adapters::apple_models::cancel_local_draft.store(true);
      return;
    }
    if (store.ok()) {
      (void)store->heartbeat(std::nullopt, platform::effects().wall_ms());
      auto status = store->status(platform::effects().wall_ms());
      if (status.ok() && !status->enabled) adapters::apple_models::cancel_local_draft.store(true);
    }
    vd::platform::effects().sleep(std::chrono::seconds(1));
  }
}

int watch(DraftStore& store, const fs::path& settings_path, const platform::Environment& env, pid_t parent) {
  const fs::path lock_path = store.recording_store().root() / ".local-draft.lock";
  bool busy = false;
  auto lock = FileLock::try_lock_exclusive(lock_path, busy);
  if (!lock.ok()) return failed(lock.error().text);
  if (busy) return failed(lock_path.string() + ": " + errno_text(EWOULDBLOCK));

  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
    return failed(std::string("signal handler: ") + errno_text(errno));
  }
  // A hangup too, unless the worker was started to ignore it.
  struct sigaction hangup {};
  if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN &&
      ::sigaction(SIGHUP, &action, nullptr) != 0) {
    return failed(std::string("signal handler: ") + errno_text(errno));
  }
  if (auto r = store.recover(); !r.ok()) return failed(r.error().text());

  std::thread dog(watchdog, store.recording_store().root(), parent);
  auto& cancel = adapters::apple_models::cancel_local_draft;
  std::optional<std::string> prepared_language;
  auto next_preparation = platform::effects().monotonic_now();
  adapters::apple_models::AppleDraftTranscriber transcriber;
  std::optional<std::string> fatal;

  while (!stop_requested.load()) {
    // One pass; its failure is stored as the worker's error.
    Result<void, Error> pass = [&]() -> Result<void, Error> {
      auto recording = config::RecordingConfig::from_path(settings_path, env);
      if (!recording.ok()) return fail(recording.error().text());
      const uint64_t now = platform::effects().wall_ms();
      if (auto r = store.discover(now, recording->retention.count() * 1000); !r.ok()) return fail(r.error().text());
      auto language_setting = config::Config::draft_language_from_path(settings_path, env);
      if (!language_setting.ok()) return fail(language_setting.error().text());
      const std::string language = language_setting->text();
      auto status = store.status(now);
      if (!status.ok()) return fail(status.error().text());
      if (!status->enabled) return {};
      auto manual = store.manual_processing(now);
      if (!manual.ok()) return fail(manual.error().text());
      if (*manual) return {};  // drafts give way to the user's own transcriptions
      cancel.store(false);
      if (stop_requested.load()) {
        cancel.store(true);
        return {};
      }
      if (prepared_language != language) {
        if (platform::effects().monotonic_now() < next_preparation) return {};
        if (auto r = store.preparing(); !r.ok()) return fail(r.error().text());
        auto prepared = adapters::apple_models::prepare_local_drafts(language);
        if (auto r = store.recover(); !r.ok()) return fail(r.error().text());
        next_preparation = platform::effects().monotonic_now() + kPreparationRetry;
        if (!prepared.ok()) return fail(prepared.error().text());
        prepared_language = language;
      }
      auto processed = store.process_one_cancellable(transcriber, language, platform::effects().wall_ms(), cancel);
      if (!processed.ok()) return fail(processed.error().text());
      return {};
    }();
    if (!pass.ok()) {
      if (auto r = store.heartbeat(pass.error().text, platform::effects().wall_ms()); !r.ok()) {
        fatal = r.error().text();
        break;
      }
    }
    for (int i = 0; i < kWaitSeconds && !stop_requested.load(); ++i) vd::platform::effects().sleep(std::chrono::seconds(1));
  }

  stop_requested.store(true);
  dog.join();
  if (fatal) return failed(*fatal);
  if (auto r = store.recover(); !r.ok()) return failed(r.error().text());
  return 0;
}

}  // namespace

int run(const cli::DraftCliCommand& command, const fs::path& settings_path, const platform::Environment& env) {
  auto recording = config::RecordingConfig::from_path(settings_path, env);
  if (!recording.ok()) return failed(recording.error().text());
  auto store = DraftStore::open(recording->recording_root);
  if (!store.ok()) return failed(store.error().text());
  using C = cli::DraftCliCommand;

  auto status_after = [&](Result<void, DraftError> change) -> int {
    if (!change.ok()) return failed(change.error().text());
    auto status = store->status(platform::effects().wall_ms());
    if (!status.ok()) return failed(status.error().text());
    return print_json(*status);
  };

  return std::visit(
      [&](const auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, C::Status>) {
          return status_after({});
        } else if constexpr (std::is_same_v<T, C::Enable>) {
          return status_after(store->set_enabled(true, platform::effects().wall_ms()));
        } else if constexpr (std::is_same_v<T, C::Disable>) {
          return status_after(store->set_enabled(false, platform::effects().wall_ms()));
        } else if constexpr (std::is_same_v<T, C::List>) {
          auto list = store->list(c.from_unix_ms, c.to_unix_ms);
          if (!list.ok()) return failed(list.error().text());
          return print_json(*list);
        } else if constexpr (std::is_same_v<T, C::Retry>) {
          return status_after(store->retry(c.id, platform::effects().wall_ms()));
        } else if constexpr (std::is_same_v<T, C::Audio>) {
          auto audio = store->audio(c.id, platform::effects().wall_ms());
          if (!audio.ok()) return failed(audio.error().text());
          std::string error;
          if (!output::write_stdout(std::string_view(reinterpret_cast<const char*>(audio->data()), audio->size()),
                                    &error)) {
            return failed(error);
          }
          return 0;
        } else {
          return watch(*store, settings_path, env, static_cast<pid_t>(c.parent_pid));
        }
      },
      command.value);
}

}  // namespace vd::bootstrap::drafts
