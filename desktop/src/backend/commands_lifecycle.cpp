// The recorder's lifecycle and the choice of recording at login. A managed installation's
// recorder belongs to the recording agent, which these bodies drive through the context's
// agent; on an unmanaged (development) connection the desktop starts `recorder run` itself as
// its own child, logging to `recorder.log`, and never stops it.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "backend/args.hpp"
#include "backend/commands_recording.hpp"
#include "backend/detached.hpp"
#include "backend/json_files.hpp"
#include "backend/runner.hpp"
#include "backend/table.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"
#include "recorder_service/recorder_service.hpp"

namespace desktop::backend {

namespace {

namespace fs = std::filesystem;
using vd::json::Object;
using vd::json::Value;

constexpr int kStartAttempts = 40;
constexpr auto kStartPoll = std::chrono::milliseconds(125);

Result<RecorderAgent*> agent_of(const Context& ctx) {
  if (!ctx.agent) return vd::fail(Error::invalid("The recording agent is not available in this build."));
  return ctx.agent.get();
}

std::string exit_words(int status) {
  vd::SubprocessResult r;
  r.exited = WIFEXITED(status);
  r.exit_code = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r.status_text();
}

// Starts `recorder run` of an unmanaged connection and waits until it answers its status.
Result<Value> start_unmanaged(const Context& ctx, const Connection& c) {
  if (auto running = json_run(ctx, c, {"recorder", "status", "--json"})) return std::move(running).value();

  const fs::path log = ctx.state_directory() / "recorder.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return vd::fail(Error::io("Could not open recorder.log: " + std::string(std::strerror(errno))));
  auto process = command(ctx, c, {"recorder", "run"});
  if (!process) {
    ::close(fd);
    return vd::fail(std::move(process).error());
  }
  auto pid = spawn_detached(*process, fd);
  ::close(fd);
  if (!pid) return vd::fail(Error::io(std::move(pid).error()));

  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    auto ended = poll_exit(*pid);
    if (!ended) return vd::fail(Error::io("Could not poll the recorder: " + std::string(std::strerror(ended.error()))));
    if (*ended) return vd::fail(Error::cli("Recorder exited: " + exit_words(**ended) + "; see recorder.log"));
    if (auto answer = json_run(ctx, c, {"recorder", "status", "--json"})) {
      reap_in_background(*pid);
      return std::move(answer).value();
    }
    std::this_thread::sleep_for(kStartPoll);
  }
  reap_in_background(*pid);
  return vd::fail(Error::invalid("Recorder start timed out; inspect recorder.log and refresh status"));
}

Result<Answer> start_recorder(Context& ctx, const Value&) {
  std::lock_guard launch(ctx.launch_lock());
  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  if (c->managed) {
    auto agent = agent_of(ctx);
    if (!agent) return vd::fail(std::move(agent).error());
    auto lifecycle = recorder_service::lifecycle_lock(*c);
    if (!lifecycle) return vd::fail(std::move(lifecycle).error());
    auto status = (*agent)->start(*c);
    if (!status) return vd::fail(std::move(status).error());
    return Answer(std::move(status).value());
  }
  auto status = start_unmanaged(ctx, *c);
  if (!status) return vd::fail(std::move(status).error());
  return Answer(std::move(status).value());
}

Result<Answer> recorder_running(Context& ctx, const Value&) {
  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  if (!c->managed) return vd::fail(Error::invalid("External recorder state is unconfirmed"));
  auto agent = agent_of(ctx);
  if (!agent) return vd::fail(std::move(agent).error());
  auto running = (*agent)->is_running(*c);
  if (!running) return vd::fail(std::move(running).error());
  return Answer(Value(*running));
}

Result<Answer> reconcile_recorder(Context& ctx, const Value&) {
  std::lock_guard launch(ctx.launch_lock());
  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  if (!c->managed) return Answer();
  auto agent = agent_of(ctx);
  if (!agent) return vd::fail(std::move(agent).error());
  auto lifecycle = recorder_service::lifecycle_lock(*c);
  if (!lifecycle) return vd::fail(std::move(lifecycle).error());
  if (auto done = (*agent)->reconcile(*c); !done) return vd::fail(std::move(done).error());
  return Answer();
}

Result<Answer> stop_agent_body(Context& ctx, const Value&) {
  if (auto stopped = stop_agent(ctx); !stopped) return vd::fail(std::move(stopped).error());
  return Answer();
}

std::string_view status_name(std::optional<LoginItem::Status> status) {
  if (!status) return "unavailable";
  switch (*status) {
    case LoginItem::Status::NotRegistered: return "not_registered";
    case LoginItem::Status::Enabled: return "enabled";
    case LoginItem::Status::RequiresApproval: return "requires_approval";
    case LoginItem::Status::NotFound: return "not_found";
  }
  return "unavailable";
}

Result<std::optional<LoginItem::Status>> login_item_status(const Context& ctx) {
  if (!ctx.login_item) return std::optional<LoginItem::Status>();
  auto status = ctx.login_item->status();
  if (!status) return vd::fail(std::move(status).error());
  return std::optional<LoginItem::Status>(*status);
}

// The login starter's report of its last start: its `error` text, if any.
std::optional<std::string> startup_error(const Connection& c) {
  if (c.config_path.empty()) return std::nullopt;
  auto text = read_optional_text(fs::path(c.config_path).parent_path() / "state" / "login-start.json");
  if (!text || !*text) return std::nullopt;
  auto value = vd::json::parse(**text);
  if (!value) return std::nullopt;
  const Value* error = value->find("error");
  if (!error || !error->as_string()) return std::nullopt;
  return *error->as_string();
}

Result<Answer> login_start_state(Context& ctx, const Value&) {
  bool can_enable = false;
  std::optional<std::string> error;
  if (auto c = ctx.configured(); c && c->managed) {
    can_enable = true;
    error = startup_error(*c);
  }
  auto status = login_item_status(ctx);
  if (!status) return vd::fail(std::move(status).error());
  // The keys keep this order, so the record is written by hand.
  std::string out = "{\"status\":" + Value(std::string(status_name(*status))).to_compact() +
                    ",\"can_enable\":" + (can_enable ? "true" : "false") +
                    ",\"startup_error\":" + (error ? Value(*error).to_compact() : std::string("null")) + "}";
  return Answer::raw(std::move(out));
}

bool flag(const std::optional<Value>& record, std::string_view key) {
  const Value* v = record ? record->find(key) : nullptr;
  return v && v->as_bool() && *v->as_bool();
}

void set_flag(std::optional<Value>& record, const char* key, bool value) {
  if (Object* o = record->as_object()) o->insert_or_assign(key, Value(value));
}

Result<LoginItem*> changeable_login_item(const Context& ctx) {
  if (!ctx.login_item) return vd::fail(Error::invalid("ログイン時の自動録音は、同梱版アプリから設定してください。"));
  return ctx.login_item.get();
}

// Leaves the current login session's identity in <profile>/state/defer-login, so that the login
// starter skips this session.
Result<void> defer_to_next_login(const Context& ctx, const Connection& c) {
  auto item = changeable_login_item(ctx);
  if (!item) return vd::fail(std::move(item).error());
  const fs::path state = fs::path(c.config_path).parent_path() / "state";
  if (auto made = vd::create_private_dirs(state); !made) return vd::fail(Error::io(made.error()));
  auto session = (*item)->session_identity();
  if (!session) return vd::fail(std::move(session).error());
  vd::platform::ReplaceOptions options;
  options.temporary = state / "defer-login.tmp";
  if (auto written = vd::platform::effects().replace_file(state / "defer-login", *session, options); !written)
    return vd::fail(Error::io(written.error()));
  return {};
}

Result<Answer> save_login_start(Context& ctx, const Value& a) {
  auto enabled = args::boolean(a, "enabled");
  if (!enabled) return vd::fail(std::move(enabled).error());
  const Value* next = a.find("nextLoginOnly");
  if (next && !next->is_null() && !next->is_bool())
    return vd::fail(Error::invalid("invalid args `nextLoginOnly`: expected a boolean"));
  const bool next_login_only = next && next->as_bool() && *next->as_bool();

  std::lock_guard launch(ctx.launch_lock());
  std::optional<Connection> managed;
  if (*enabled) {
    auto c = ctx.configured();
    if (!c) return vd::fail(std::move(c).error());
    if (!c->managed) return vd::fail(Error::invalid("自動録音はアプリ管理の設定で利用できます。"));
    managed = std::move(c).value();
  }

  const fs::path setup_path = ctx.state_directory() / "initial-setup.json";
  auto setup = read_optional(setup_path);
  if (!setup) return vd::fail(std::move(setup).error());
  if (*setup && !(*setup)->is_object()) setup->reset();
  if (next_login_only && *setup && flag(*setup, "complete")) {
    const Value* login = (*setup)->find("login");
    if (!(login && login->as_bool() && *login->as_bool() == *enabled)) {
      set_flag(*setup, "login", *enabled);
      set_flag(*setup, "loginPending", true);
      if (auto written = write_json(setup_path, **setup); !written) return vd::fail(std::move(written).error());
    }
  }
  const bool pending = flag(*setup, "loginPending");

  std::optional<LoginItem::Status> final_status;
  if (*enabled) {
    if (next_login_only || pending) {
      if (auto deferred = defer_to_next_login(ctx, *managed); !deferred) return vd::fail(std::move(deferred).error());
    }
    auto item = changeable_login_item(ctx);
    if (!item) return vd::fail(std::move(item).error());
    auto added = (*item)->register_item();
    if (!added) return vd::fail(std::move(added).error());
    final_status = *added;
  } else if (next_login_only) {
    auto status = login_item_status(ctx);
    if (!status) return vd::fail(std::move(status).error());
    final_status = LoginItem::Status::NotRegistered;
    if (*status == LoginItem::Status::Enabled || *status == LoginItem::Status::RequiresApproval) {
      auto removed = ctx.login_item->unregister();
      if (!removed) return vd::fail(std::move(removed).error());
      final_status = *removed;
    }
  } else {
    auto item = changeable_login_item(ctx);
    if (!item) return vd::fail(std::move(item).error());
    auto removed = (*item)->unregister();
    if (!removed) return vd::fail(std::move(removed).error());
    final_status = *removed;
  }

  const bool settled = *enabled ? final_status == LoginItem::Status::Enabled
                                : final_status == LoginItem::Status::NotRegistered;
  if (pending && settled) {
    set_flag(*setup, "loginPending", false);
    if (auto written = write_json(setup_path, **setup); !written) return vd::fail(std::move(written).error());
  }
  return Answer(Value(std::string(status_name(final_status))));
}

constexpr Command kLifecycleCommands[] = {
    {"start_recorder", start_recorder},
    {"recorder_running", recorder_running},
    {"reconcile_recorder", reconcile_recorder},
    {"stop_agent", stop_agent_body},
    {"login_start_state", login_start_state},
    {"save_login_start", save_login_start},
};

}  // namespace

Result<void> stop_agent(Context& ctx) {
  std::lock_guard launch(ctx.launch_lock());
  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  if (!c->managed) return vd::fail(Error::invalid("Stop the existing recorder through its service manager."));
  auto agent = agent_of(ctx);
  if (!agent) return vd::fail(std::move(agent).error());
  auto lifecycle = recorder_service::lifecycle_lock(*c);
  if (!lifecycle) return vd::fail(std::move(lifecycle).error());
  return (*agent)->stop(*c);
}

std::span<const Command> lifecycle_commands() { return kLifecycleCommands; }

}  // namespace desktop::backend
