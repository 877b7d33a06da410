#include "backend/core/runner.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/table.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"
#include "platform/session/sound_server.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;

namespace {

void set_variable(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (std::string& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

// A managed engine starts from a cleared environment: a fixed PATH, the user's home and its XDG
// folders (the same profile, caches, logs and runtime locks as the command line), temporary
// folder and language, and the session's sockets (sound server, session bus, runtime folder),
// without which it reaches neither the sound server nor the keyring.
std::vector<std::string> managed_environment(const Context& ctx) {
  std::vector<std::string> env{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  // XDG_DATA_DIRS: the application list reads the desktop entries of every data folder of the
  // session, where Flatpak and snap put theirs.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR",
                           "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (auto value = ctx.env(name)) env.push_back(std::string(name) + "=" + *value);
  }
  for (const char* name : vd::platform::kSoundServerVariables) {
    if (auto value = ctx.env(name); value && !value->empty()) env.push_back(std::string(name) + "=" + *value);
  }
  return env;
}

Result<fs::path> bundled_runtime(const fs::path& resources, const fs::path& profile) {
  namespace ra = vd::adapters::runtime_assets;
  auto release = ra::release(resources);
  if (!release) return vd::fail(Error::invalid(release.error().text));
  if (!*release) return resources / "runtime";
  if (auto valid = ra::validate_release(**release); !valid) return vd::fail(Error::invalid(valid.error().text));
  return profile / "local-assets" / (*release)->sha256;
}

std::string trimmed(std::string_view bytes) {
  const std::string text = vd::replace_invalid_bytes(bytes);
  return std::string(vd::trim_white_space(text));
}

// Linux starts no program with a single argument of 128 KiB or more, its terminating NUL
// included (MAX_ARG_STRLEN).
constexpr std::size_t kArgumentLimit = 128 * 1024;

std::string kib(std::size_t bytes) { return std::to_string((bytes + 1023) / 1024); }

// What a person can do about a storage failure the engine reports, found by the system's own
// error text; empty for any other failure.
std::string storage_advice(std::string_view message, const Connection& c) {
  std::string advice;
  if (message.find("Read-only file system") != std::string::npos) {
    advice = "The file named above is on a read-only file system. Make that disk writable again (for example, "
             "remount it read-write), then try again.";
  } else if (message.find("No space left on device") != std::string::npos) {
    advice = "The disk holding the file named above is full. Free some space on it, then try again.";
  } else if (message.find("Permission denied") != std::string::npos) {
    advice = "Zozovezor may not write to the file named above. Give your user write access to it and its folder, "
             "then try again.";
  } else {
    return advice;
  }
  const fs::path config(c.config_path);
  if (c.managed && !c.config_path.empty() && config.has_parent_path()) {
    advice += " Zozovezor keeps its data in " + vd::replace_invalid_bytes(config.parent_path().string()) + ".";
  }
  return advice;
}

}  // namespace

bool is_status_read(const std::vector<std::string>& args) {
  static constexpr std::pair<std::string_view, std::string_view> kStatusReads[] = {
      {"recorder", "status"}, {"draft", "status"},       {"draft", "list"},
      {"transcript", "list"}, {"sources", "storage"}, {"config", "storage-status"},
  };
  if (args.size() < 2) return false;
  return std::any_of(std::begin(kStatusReads), std::end(kStatusReads),
                     [&](const auto& read) { return args[0] == read.first && args[1] == read.second; });
}

std::optional<std::string> argument_too_long(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.size() + 1 > kArgumentLimit) {
      return "A value of " + kib(a.size()) + " KiB is too long to hand to the engine (at most " +
             std::to_string(kArgumentLimit / 1024 - 1) + " KiB). Shorten it and try again.";
    }
  }
  return std::nullopt;
}

Result<vd::Subprocess> command(const Context& ctx, const Connection& c, const std::vector<std::string>& args) {
  // The road its row records is the road a body takes.
  if (const Command* row = running_command(); row != nullptr && row->road == Road::InProcess) {
    return vd::fail(Error::task(std::string(row->name) + " runs in process and starts no engine"));
  }
  vd::Subprocess p;
  p.argv.push_back(c.cli_path);
  p.env = c.managed ? managed_environment(ctx) : ctx.environment();
  // An unmanaged engine is the user's own and inherits the desktop's environment whole.
  p.pass_api_keys = !c.managed;
  if (!c.working_directory.empty()) p.working_dir = fs::path(c.working_directory);
  if (c.dependency_directory) {
    set_variable(p.env, "VIDUZA_DAZO_RESOURCE_ROOT", *c.dependency_directory);
    std::error_code ec;
    if (c.managed && fs::is_regular_file(fs::path(*c.dependency_directory) / "verification-profile.json", ec)) {
      set_variable(p.env, "VIDUZA_DAZO_RUNTIME_LOCK_ROOT", (fs::path(c.working_directory) / "runtime-locks").string());
    }
  }
  if (!c.config_path.empty()) {
    p.argv.push_back(c.managed ? "--config" : "--dotenv-path");
    p.argv.push_back(c.config_path);
  }
  if (c.managed && c.dependency_directory) {
    const fs::path config(c.config_path);
    if (c.config_path.empty() || !config.has_relative_path() || config.parent_path().empty()) {
      return vd::fail(Error::invalid("Missing profile"));
    }
    VD_TRY_ASSIGN(runtime, bundled_runtime(*c.dependency_directory, config.parent_path()));
    set_variable(p.env, "VIDUZA_DAZO_BUNDLED_RUNTIME", runtime.string());
  }
  if (c.recording_execution_root) set_variable(p.env, "VIDUZA_DAZO_RECORDING_EXECUTION_ROOT", *c.recording_execution_root);
  // Refused before anything starts: the system would only say "Argument list too long".
  if (auto refused = argument_too_long(args)) return vd::fail(Error::invalid(*refused));
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  if (is_status_read(args)) p.time_limit = ctx.query_time_limit;
  return p;
}

Result<vd::SubprocessResult> run_process(const vd::Subprocess& process) {
  auto r = process.run();
  if (!r) return vd::fail(Error::io(r.error().text));
  return std::move(r).value();
}

Result<std::string> engine_output(const vd::SubprocessResult& r, std::chrono::milliseconds time_limit) {
  if (r.timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    return vd::fail(Error::cli("the engine did not answer within " + std::to_string(seconds) +
                               " seconds and was stopped\n" + trimmed(r.stderr_data)));
  }
  if (!r.exited || r.exit_code != 0) {
    const std::string err = trimmed(r.stderr_data);
    const std::string out = trimmed(r.stdout_data);
    // An engine ended by a signal (killed, crashed) or silent about its failure leaves the
    // person nothing to read: say how it ended and what to do.
    if (!r.exited || (err.empty() && out.empty())) {
      std::string text = "the engine stopped before it answered (" + r.status_text() +
                         "). Try again; if it keeps stopping, the system log tells what ended it.";
      if (!err.empty()) text += "\n" + err;
      if (!out.empty()) text += "\n" + out;
      return vd::fail(Error::cli(std::move(text)));
    }
    return vd::fail(Error::cli(err + "\n" + out));
  }
  if (!vd::is_valid_utf8(r.stdout_data)) return vd::fail(Error::invalid("stream did not contain valid UTF-8"));
  return r.stdout_data;
}

Result<std::string> run(const Context& ctx, const Connection& connection, const std::vector<std::string>& args) {
  VD_TRY_ASSIGN(process, command(ctx, connection, args));
  VD_TRY_ASSIGN(r, run_process(process));
  auto out = engine_output(r, ctx.query_time_limit);
  if (!out && out.error().kind() == Error::Kind::Cli) {
    if (std::string advice = storage_advice(out.error().detail(), connection); !advice.empty()) {
      return vd::fail(Error::cli(out.error().detail() + "\n" + advice));
    }
  }
  return out;
}

Result<vd::json::Value> json_run(const Context& ctx, const Connection& connection, const std::vector<std::string>& args) {
  VD_TRY_ASSIGN(out, run(ctx, connection, args));
  auto value = vd::json::parse(out);
  if (!value) return vd::fail(Error::json(value.error()));
  return std::move(value).value();
}

Result<vd::json::Value> run_with_input(const Context& ctx, const Connection& connection,
                                       const std::vector<std::string>& args, std::string request,
                                       const std::string& failure, std::string_view write_failure) {
  VD_TRY_ASSIGN(process, command(ctx, connection, args));
  process.stdin_data = std::move(request);
  VD_TRY_ASSIGN(r, run_process(process));
  if (r.timed_out) return vd::fail(engine_output(r, ctx.query_time_limit).error());
  if (r.stdin_error != 0) {
    return vd::fail(Error::io(std::string(write_failure) + ": " + vd::errno_text(r.stdin_error)));
  }
  if (!r.succeeded()) return vd::fail(Error::invalid(failure));
  auto value = vd::json::parse(r.stdout_data);
  if (!value) return vd::fail(Error::json(value.error()));
  return std::move(value).value();
}

Result<std::uint64_t> now() {
  const std::uint64_t ns = vd::platform::effects().wall_ns();
  if (ns == 0) return vd::fail(Error::invalid("system clock is before 1970"));
  return ns / 1'000'000;
}

}  // namespace desktop::backend
