// The shell-command registration commands: the state of the two places the command
// `zozovezor` may be linked from (the system's and the user's), installing or removing one link
// to the bundle's launcher, and opening the bundled command manual. Their errors are plain texts.
//
// An isolated installation (any application identifier but the released ones) keeps both link
// places inside the desktop state folder and never touches the user's PATH folders.

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "backend/core/args.hpp"
#include "backend/cli/cli_registration.hpp"
#include "backend/session/opener.hpp"
#include "backend/core/profile_locations.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "backend/cli/skill_install.hpp"
#include "desktop_api/desktop_api.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace ci = vd::cli_install;

namespace {

constexpr const char* kRecordsFile = "cli-registration.json";
constexpr const char* kManualFile = "cli-manual.md";

// Serialises every registration report and change of this process, also while the
// administrator prompt of a change is open.
std::mutex& operation_lock() {
  static std::mutex m;
  return m;
}

// Which launcher paths this desktop installed at which link path.
using Records = std::map<std::string, std::vector<std::string>>;

struct RegistrationContext {
  fs::path launcher;
  bool isolated = false;
  fs::path system_link;
  fs::path user_link;
  fs::path records_file;
};

vd::Result<RegistrationContext, std::string> load_context(const Context& ctx) {
  RegistrationContext r;
  r.isolated = settings::isolated_identifier(ctx.bundle().identifier);
  auto home = ctx.env("HOME");
  if (!home || home->empty()) return vd::fail(std::string("unknown path"));
  if (ctx.bundle().resource_directory.empty()) return vd::fail(std::string("unknown path"));
  r.launcher = ctx.bundle().resource_directory / ci::kLauncherName;
  if (r.isolated) {
    const fs::path base = ctx.state_directory() / "cli-verification";
    r.system_link = base / "usr/local/bin" / ci::kLinkName;
    r.user_link = base / "home" / ci::kUserLinkFolder / ci::kLinkName;
  } else {
    r.system_link = fs::path(ci::kSystemLink);
    r.user_link = fs::path(*home) / ci::kUserLinkFolder / ci::kLinkName;
  }
  r.records_file = ctx.state_directory() / kRecordsFile;
  return r;
}

vd::Result<Records, std::string> read_records(const fs::path& file) {
  auto text = vd::read_file(file);
  if (!text) {
    if (text.error().code == ENOENT) return Records{};
    return vd::fail(text.error().text);
  }
  auto records = json::from_text<Records>(*text);
  if (!records) return vd::fail("Cannot read CLI registration record: " + records.error().message);
  return std::move(records).value();
}

// Written pretty with two-space indentation, the links in path order, component by component
// (the map holds them in byte order, where "/a-b" comes before "/a/b").
vd::Result<void, std::string> save_records(const fs::path& file, const Records& records) {
  if (auto made = vd::create_private_dirs(file.parent_path()); !made) return vd::fail(made.error().text);
  std::vector<const Records::value_type*> ordered;
  for (const auto& entry : records) ordered.push_back(&entry);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return fs::path(a->first) < fs::path(b->first); });
  std::string text = "{";
  for (const auto* entry : ordered) {
    json::Array list;
    for (const std::string& l : entry->second) list.emplace_back(l);
    std::string value = json::Value(std::move(list)).to_pretty();
    for (std::size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n', at + 3)) value.insert(at + 1, "  ");
    text += (entry == ordered.front() ? "\n  " : ",\n  ") + json::Value(entry->first).to_compact() + ": " + value;
  }
  text += ordered.empty() ? "}" : "\n}";
  if (auto w = vd::platform::effects().replace_file(file, text); !w) return vd::fail(w.error().text);
  return {};
}

// The link's current target when the records say this desktop put it there.
std::optional<fs::path> owned_target(const Records& records, const fs::path& link) {
  std::error_code ec;
  if (!fs::is_symlink(link, ec)) return std::nullopt;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  // Record keys are paths: "/a//b" and "/a/b" name the same link.
  for (const auto& [recorded, launchers] : records) {
    if (fs::path(recorded) != link) continue;
    for (const std::string& l : launchers) {
      if (ci::same_path(l, target)) return target;
    }
  }
  return std::nullopt;
}

vd::Result<json::Value, std::string> registration_value(const ci::Registration& r) {
  if (!vd::is_valid_utf8(r.path.string()) || (r.target && !vd::is_valid_utf8(r.target->string()))) {
    return vd::fail(std::string("Invalid CLI response: path contains invalid UTF-8 characters"));
  }
  json::Object o;
  o["can_remove"] = json::Value(r.can_remove);
  o["path"] = json::Value(r.path.string());
  o["state"] = json::Value(std::string(ci::state_name(r.state)));
  o["target"] = r.target ? json::Value(r.target->string()) : json::Value();
  return json::Value(std::move(o));
}

std::string registration_json(const json::Value& r) {
  return "{\"path\":" + r.find("path")->to_compact() + ",\"state\":" + r.find("state")->to_compact() +
         ",\"target\":" + r.find("target")->to_compact() + ",\"can_remove\":" + r.find("can_remove")->to_compact() + "}";
}

vd::Result<std::string, std::string> report(const RegistrationContext& c) {
  VD_TRY_ASSIGN(records, read_records(c.records_file));
  VD_TRY_ASSIGN(system, registration_value(ci::inspect(c.system_link, c.launcher, owned_target(records, c.system_link))));
  VD_TRY_ASSIGN(user, registration_value(ci::inspect(c.user_link, c.launcher, owned_target(records, c.user_link))));
  if (!vd::is_valid_utf8(c.launcher.string())) {
    return vd::fail(std::string("Invalid CLI response: path contains invalid UTF-8 characters"));
  }
  std::string out = "{\"launcher\":" + json::Value(c.launcher.string()).to_compact();
  out += ",\"available\":";
  out += ci::executable(c.launcher) ? "true" : "false";
  out += ",\"isolated\":";
  out += c.isolated ? "true" : "false";
  out += ",\"system\":" + registration_json(system);
  out += ",\"user\":" + registration_json(user);
  out += "}";
  return out;
}

// The nearest existing folder of `folder` and its ancestors.
std::optional<fs::path> nearest_existing(fs::path folder) {
  std::error_code ec;
  while (true) {
    if (fs::is_directory(folder, ec)) return folder;
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
}

// Changes the system link with administrator rights: the engine beside the launcher runs its
// registration entry through the desktop's administrator prompt. Arguments only, no shell.
vd::Result<void, std::string> change_as_administrator(const Context& ctx, const RegistrationContext& c, bool remove,
                                                      const std::optional<fs::path>& owned) {
  VD_TRY_ASSIGN(argv, administrator_command(c.launcher, remove, owned));
  vd::Subprocess p{.argv = std::move(argv), .env = ctx.environment()};
  auto r = p.run();
  if (!r) return vd::fail(r.error().text);
  if (!r->succeeded()) return vd::fail(std::string(vd::trim_white_space(vd::replace_invalid_bytes(r->stderr_data))));
  return {};
}

vd::Result<std::string, std::string> change_registration(const Context& ctx, const RegistrationContext& c,
                                                         bool system, bool remove) {
  VD_TRY_ASSIGN(records, read_records(c.records_file));
  const fs::path link = system ? c.system_link : c.user_link;
  const std::optional<fs::path> owned = owned_target(records, link);
  const ci::Registration current = ci::inspect(link, c.launcher, owned);
  if (current.state == ci::RegistrationState::Conflict ||
      (remove && current.state != ci::RegistrationState::Missing && !current.can_remove)) {
    return vd::fail(link.string() + " は別のコマンドが使用しています。既存のファイルは保持しました。");
  }
  Records staged = records;
  if (!remove) {
    if (!ci::executable(c.launcher)) return vd::fail(std::string("同梱 CLI が見つかりません。"));
    auto& list = staged[link.string()];
    if (std::find(list.begin(), list.end(), c.launcher.string()) == list.end()) list.push_back(c.launcher.string());
  }
  // Recorded first: a link this desktop made is never left unaccounted for.
  if (auto saved = save_records(c.records_file, staged); !saved) {
    return vd::fail("管理記録を保存できなかったため、登録は変更していません: " + saved.error());
  }
  if (!link.has_parent_path() || link.parent_path().empty()) return vd::fail(std::string("Missing registration directory"));
  auto existing = nearest_existing(link.parent_path());
  if (!existing) return vd::fail(std::string("Missing parent directory"));
  const bool writable = ::access(existing->c_str(), W_OK) == 0;
  if (c.isolated || !system || writable) {
    auto changed = ci::change(link, c.launcher, owned, remove);
    if (!changed) return vd::fail(changed.error().text());
  } else {
    VD_TRY(change_as_administrator(ctx, c, remove, owned));
  }
  if (remove) {
    staged.erase(link.string());
  } else {
    staged[link.string()] = {c.launcher.string()};
  }
  if (auto saved = save_records(c.records_file, staged); !saved) {
    return vd::fail(
        "リンクの変更は完了しましたが管理記録の確定に失敗しました。復旧用記録は保存済みです。状態を更新してください: " +
        saved.error());
  }
  return report(c);
}

Result<Answer> text_result(vd::Result<std::string, std::string> r) {
  if (!r) return vd::fail(Error::invalid(std::move(r).error()));
  return Answer::raw(std::move(r).value());
}

Result<Answer> cli_integration(Context& ctx, const json::Value&) {
  std::lock_guard lock(operation_lock());
  auto c = load_context(ctx);
  if (!c) return vd::fail(Error::invalid(std::move(c).error()));
  return text_result(report(*c));
}

Result<Answer> change_cli_registration(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(destination, args::string(a, "destination"));
  if (destination != "system" && destination != "user") {
    return vd::fail(Error::invalid("invalid args `destination`: expected one of `system`, `user`"));
  }
  VD_TRY_ASSIGN(remove, args::boolean(a, "remove"));
  std::lock_guard lock(operation_lock());
  auto c = load_context(ctx);
  if (!c) return vd::fail(Error::invalid(std::move(c).error()));
  return text_result(change_registration(ctx, *c, destination == "system", remove));
}

Result<Answer> open_cli_manual(Context& ctx, const json::Value&) {
  const fs::path manual = ctx.bundle().resource_directory / kManualFile;
  std::error_code ec;
  if (ctx.bundle().resource_directory.empty() || !fs::is_regular_file(manual, ec)) {
    return vd::fail(Error::invalid("同梱CLIマニュアルが見つかりません。"));
  }
  // The viewer is left running: where xdg-open runs it in the foreground, waiting would hold
  // this command until the user closes the manual.
  auto xdg_open = find_program(ctx.environment(), "xdg-open");
  if (!xdg_open) return vd::fail(Error::invalid("CLIマニュアルを開けませんでした: xdg-open is not installed"));
  auto opened = launch_detached(ctx.environment(), {xdg_open->string(), manual.string()});
  if (!opened) return vd::fail(Error::invalid("CLIマニュアルを開けませんでした: " + opened.error().display()));
  return Answer();
}

constexpr Command kCommands[] = {
    in_process({"cli_integration", cli_integration}),
    {"change_cli_registration", change_cli_registration, {{"destination", Arg::String}, {"remove", Arg::Boolean}}},
    in_process({"open_cli_manual", open_cli_manual}),
    {"agent_skill", agent_skill_command, {{"client", Arg::String}, {"action", Arg::String}, {"confirmedRevision", Arg::String, true}}},
};

}  // namespace

vd::Result<std::vector<std::string>, std::string> administrator_command(const fs::path& launcher, bool remove,
                                                                        const std::optional<fs::path>& owned) {
  const fs::path engine = launcher.parent_path() / kEngineProgram;
  if (!vd::is_valid_utf8(engine.string()) || !vd::is_valid_utf8(launcher.string()) ||
      (owned && !vd::is_valid_utf8(owned->string()))) {
    return vd::fail(std::string("Invalid path encoding"));
  }
  return std::vector<std::string>{"/usr/bin/pkexec",        engine.string(),     "--internal-cli-registration",
                                  remove ? "remove" : "install", launcher.string(), owned ? owned->string() : ""};
}

std::string cli_registration_diagnostic(const Context& ctx) {
  auto c = load_context(ctx);
  if (!c) return "[warn] cli_registration: " + c.error() + "\n";
  auto records = read_records(c->records_file);
  if (!records) return "[warn] cli_registration: " + records.error() + "\n";
  auto doctor_state = [&](const fs::path& link) -> std::string {
    switch (ci::inspect(link, c->launcher, owned_target(*records, link)).state) {
      case ci::RegistrationState::Missing: return "Missing";
      case ci::RegistrationState::Registered: return "Registered";
      case ci::RegistrationState::Stale: return "Stale";
      case ci::RegistrationState::Conflict: return "Conflict";
    }
    return "Conflict";
  };
  std::string out = std::string("[") + (ci::executable(c->launcher) ? "ok" : "warn") +
                    "] cli_bundle: " + vd::replace_invalid_bytes(c->launcher.string()) + "\n";
  out += "[info] cli_registration: zozovezor: system=" + doctor_state(c->system_link) +
         ", user=" + doctor_state(c->user_link) +
         ". Manage in Settings \u2192 Application \u2192 Use from the command line.\n";
  return out;
}

std::span<const Command> cli_registration_commands() { return kCommands; }

std::mutex& cli_operation_lock() { return operation_lock(); }

vd::Result<CliLinks, std::string> cli_links(const Context& ctx) {
  VD_TRY_ASSIGN(c, load_context(ctx));
  VD_TRY_ASSIGN(records, read_records(c.records_file));
  const auto registered = [&](const fs::path& link) {
    return ci::inspect(link, c.launcher, owned_target(records, link)).state == ci::RegistrationState::Registered;
  };
  CliLinks links{.launcher = c.launcher,
                 .system_link = c.system_link,
                 .user_link = c.user_link,
                 .skill_home = c.isolated ? ctx.state_directory() / "cli-verification" / "home" : fs::path(),
                 .usable = ci::executable(c.launcher) && (registered(c.system_link) || registered(c.user_link))};
  return links;
}

}  // namespace desktop::backend
