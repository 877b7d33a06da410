// The recorder's lifecycle and the choice of recording at login. A managed installation's
// recorder belongs to the recording agent, which these bodies drive through the context's
// agent; on an unmanaged (development) connection the desktop starts `recorder run` itself as
// its own child, logging to `recorder.log`, and never stops it.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "backend/core/args.hpp"
#include "backend/recording/commands_recording.hpp"
#include "backend/core/detached.hpp"
#include "backend/core/json_files.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "common/child_log.hpp"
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
  auto opened = vd::open_child_log(log);
  if (!opened) return vd::fail(Error::io("Could not open recorder.log: " + std::string(std::strerror(opened.error()))));
  const int fd = *opened;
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
    vd::platform::effects().sleep(kStartPoll);
  }
  reap_in_background(*pid);
  return vd::fail(Error::invalid("Recorder start timed out; inspect recorder.log and refresh status"));
}

Result<Answer> start_recorder(Context& ctx, const Value&) {
  std::lock_guard launch(ctx.launch_lock());
  VD_TRY_ASSIGN(c, ctx.configured());
  if (c.managed) {
    VD_TRY_ASSIGN(agent, agent_of(ctx));
    VD_TRY(recorder_service::lifecycle_lock(c));
    VD_TRY_ASSIGN(status, (agent)->start(c));
    return Answer(std::move(status));
  }
  VD_TRY_ASSIGN(status, start_unmanaged(ctx, c));
  return Answer(std::move(status));
}

Result<Answer> recorder_running(Context& ctx, const Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return vd::fail(Error::invalid("External recorder state is unconfirmed"));
  VD_TRY_ASSIGN(agent, agent_of(ctx));
  VD_TRY_ASSIGN(running, (agent)->is_running(c));
  return Answer(Value(running));
}

Result<Answer> reconcile_recorder(Context& ctx, const Value&) {
  std::lock_guard launch(ctx.launch_lock());
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return Answer();
  VD_TRY_ASSIGN(agent, agent_of(ctx));
  VD_TRY(recorder_service::lifecycle_lock(c));
  VD_TRY((agent)->reconcile(c));
  return Answer();
}

// The user's answer to a recording that another copy of the application keeps: this copy's agent
// takes it over.
Result<Answer> take_over_recorder(Context& ctx, const Value&) {
  std::lock_guard launch(ctx.launch_lock());
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return vd::fail(Error::invalid("External recorder state is unconfirmed"));
  VD_TRY_ASSIGN(agent, agent_of(ctx));
  VD_TRY(recorder_service::lifecycle_lock(c));
  VD_TRY((agent)->take_over(c));
  return Answer();
}

Result<Answer> stop_agent_body(Context& ctx, const Value&) {
  VD_TRY(stop_agent(ctx));
  return Answer();
}

std::string_view status_name(std::optional<LoginItem::Status> status) {
  return status ? login_status_name(*status) : "unavailable";
}

Result<std::optional<LoginItem::Status>> login_item_status(const Context& ctx) {
  if (!ctx.login_item) return std::optional<LoginItem::Status>();
  VD_TRY_ASSIGN(status, ctx.login_item->status());
  return std::optional<LoginItem::Status>(status);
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
  VD_TRY_ASSIGN(status, login_item_status(ctx));
  // The keys keep this order, so the record is written by hand.
  std::string out = "{\"status\":" + Value(std::string(status_name(status))).to_compact() +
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
  VD_TRY_ASSIGN(item, changeable_login_item(ctx));
  const fs::path state = fs::path(c.config_path).parent_path() / "state";
  if (auto made = vd::create_private_dirs(state); !made) return vd::fail(Error::io(made.error()));
  VD_TRY_ASSIGN(session, (item)->session_identity());
  if (!session) return {};  // no login session: nothing to defer to
  vd::platform::ReplaceOptions options;
  options.temporary = state / "defer-login.tmp";
  if (auto written = vd::platform::effects().replace_file(state / "defer-login", *session, options); !written)
    return vd::fail(Error::io(written.error()));
  return {};
}

Result<Answer> save_login_start(Context& ctx, const Value& a) {
  VD_TRY_ASSIGN(enabled, args::boolean(a, "enabled"));
  const Value* next = a.find("nextLoginOnly");
  if (next && !next->is_null() && !next->is_bool())
    return vd::fail(Error::invalid("invalid args `nextLoginOnly`: expected a boolean"));
  const bool next_login_only = next && next->as_bool() && *next->as_bool();

  std::lock_guard launch(ctx.launch_lock());
  std::optional<Connection> managed;
  if (enabled) {
    VD_TRY_ASSIGN(c, ctx.configured());
    if (!c.managed) return vd::fail(Error::invalid("自動録音はアプリ管理の設定で利用できます。"));
    managed = std::move(c);
  }

  const fs::path setup_path = ctx.state_directory() / "initial-setup.json";
  VD_TRY_ASSIGN(setup, read_optional(setup_path));
  if (setup && !(setup)->is_object()) setup.reset();
  if (next_login_only && setup && flag(setup, "complete")) {
    const Value* login = (setup)->find("login");
    if (!(login && login->as_bool() && *login->as_bool() == enabled)) {
      set_flag(setup, "login", enabled);
      set_flag(setup, "loginPending", true);
      VD_TRY(write_json(setup_path, *setup));
    }
  }
  const bool pending = flag(setup, "loginPending");

  std::optional<LoginItem::Status> final_status;
  if (enabled) {
    if (next_login_only || pending) {
      VD_TRY(defer_to_next_login(ctx, *managed));
    }
    VD_TRY_ASSIGN(item, changeable_login_item(ctx));
    VD_TRY_ASSIGN(added, (item)->register_item());
    final_status = added;
  } else if (next_login_only) {
    VD_TRY_ASSIGN(status, login_item_status(ctx));
    final_status = LoginItem::Status::NotRegistered;
    if (status == LoginItem::Status::Enabled || status == LoginItem::Status::RequiresApproval) {
      VD_TRY_ASSIGN(removed, ctx.login_item->unregister());
      final_status = removed;
    }
  } else {
    VD_TRY_ASSIGN(item, changeable_login_item(ctx));
    VD_TRY_ASSIGN(removed, (item)->unregister());
    final_status = removed;
  }

  const bool settled = enabled ? final_status == LoginItem::Status::Enabled
                                : final_status == LoginItem::Status::NotRegistered;
  if (pending && settled) {
    set_flag(setup, "loginPending", false);
    VD_TRY(write_json(setup_path, *setup));
  }
  return Answer(Value(std::string(status_name(final_status))));
}

constexpr Command kLifecycleCommands[] = {
    {"start_recorder", start_recorder},
    in_process({"recorder_running", recorder_running}),
    {"reconcile_recorder", reconcile_recorder},
    {"take_over_recorder", take_over_recorder},
    {"stop_agent", stop_agent_body},
    in_process({"login_start_state", login_start_state}),
    in_process({"save_login_start", save_login_start, {{"enabled", Arg::Boolean}, {"nextLoginOnly", Arg::Boolean, true}}}),
};

}  // namespace

std::string_view login_status_name(LoginItem::Status status) {
  switch (status) {
    case LoginItem::Status::NotRegistered: return "not_registered";
    case LoginItem::Status::Enabled: return "enabled";
    case LoginItem::Status::RequiresApproval: return "requires_approval";
    case LoginItem::Status::NotFound: return "not_found";
  }
  return "not_found";
}

Result<void> stop_agent(Context& ctx) {
  std::lock_guard launch(ctx.launch_lock());
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return vd::fail(Error::invalid("Stop the existing recorder through its service manager."));
  VD_TRY_ASSIGN(agent, agent_of(ctx));
  VD_TRY(recorder_service::lifecycle_lock(c));
  return (agent)->stop(c);
}

std::span<const Command> lifecycle_commands() { return kLifecycleCommands; }

}  // namespace desktop::backend
