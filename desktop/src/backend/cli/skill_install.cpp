#include "backend/cli/skill_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/core/args.hpp"
#include "backend/core/table.hpp"
#include "desktop_api/desktop_api.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"
#include "platform/paths/paths.hpp"

namespace desktop::skill_install {

namespace fs = std::filesystem;
using vd::json::Value;

namespace {

constexpr const char* kSameName = "同名のスキルがあります。保存先を確認してください。";
constexpr const char* kChangedMeanwhile = "スキルの状態が変わりました。もう一度確認してください。";
constexpr const char* kEditedDuringReplace = "スキルが変更されました。状態を更新してください。";

std::string_view folder_of(Client c) { return c == Client::Claude ? ".claude" : ".agents"; }
std::string_view name_of(Client c) { return c == Client::Claude ? "claude" : "codex"; }

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// The file's bytes, or nothing when it does not exist; other failures are their text.
vd::Result<std::optional<std::string>, std::string> read_optional(const fs::path& path) {
  auto bytes = vd::read_file(path);
  if (bytes) return std::optional<std::string>(std::move(bytes).value());
  if (bytes.error().code == ENOENT) return std::optional<std::string>();
  return vd::fail(bytes.error().text);
}

vd::Result<void, std::string> write_new(const fs::path& path, std::string_view text) {
  if (auto created = vd::platform::effects().create_file(path, text, 0644); !created)
    return vd::fail(errno_text(created.error().code));
  return {};
}

vd::Result<void, std::string> rename_exclusive(const fs::path& from, const fs::path& to) {
  auto moved = vd::cli_install::rename_exclusive(from, to);
  if (!moved) return vd::fail(moved.error().text());
  return {};
}

fs::path temporary_name(const fs::path& folder) { return folder / (".tmp" + vd::platform::random_name_suffix(6)); }

// Places `content` as SKILL.md of an existing skill, whose current file must have `expected` as
// its revision; the user's file is never lost.
vd::Result<void, std::string> replace_file(const Skill& skill, const std::string& expected) {
  const fs::path file = skill.directory / "SKILL.md";
  const fs::path fresh = temporary_name(skill.directory);
  VD_TRY(write_new(fresh, skill.content));
  const fs::path backup_dir = temporary_name(skill.directory);
  if (::mkdir(backup_dir.c_str(), 0700) != 0) {
    const std::string text = errno_text(errno);
    ::unlink(fresh.c_str());
    return vd::fail(text);
  }
  const fs::path backup = backup_dir / "SKILL.md";
  if (auto moved = rename_exclusive(file, backup); !moved) {
    ::unlink(fresh.c_str());
    ::rmdir(backup_dir.c_str());
    return vd::fail(std::move(moved).error());
  }
  std::optional<std::string> failure;
  std::error_code ec;
  auto moved_bytes = fs::is_regular_file(fs::symlink_status(backup, ec)) ? vd::read_file(backup)
                                                                           : vd::read_file(fs::path());
  if (!moved_bytes || revision(*moved_bytes) != expected) {
    failure = kEditedDuringReplace;
  } else if (auto placed = rename_exclusive(fresh, file); !placed) {
    failure = placed.error();
  }
  if (!failure) {
    fs::remove_all(backup_dir, ec);
    return {};
  }
  ::unlink(fresh.c_str());
  if (rename_exclusive(backup, file)) {
    ::rmdir(backup_dir.c_str());
    return vd::fail(*failure);
  }
  return vd::fail(*failure + " 元ファイルの保存先: " + backup.string());
}

}  // namespace

Value State::to_json() const {
  switch (kind) {
    case Kind::Missing: return Value("missing");
    case Kind::Installed: return Value("installed");
    case Kind::Update: return Value("update");
    case Kind::Conflict: return Value("conflict");
    case Kind::Edited: break;
  }
  vd::json::Object inner;
  inner["bundled_changed"] = Value(bundled_changed);
  inner["revision"] = Value(revision);
  vd::json::Object outer;
  outer["edited"] = Value(std::move(inner));
  return Value(std::move(outer));
}

std::string revision(std::string_view text) { return vd::sha256_hex(text); }

std::string trimmed_document(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return std::string(text);
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

vd::Result<Skill, std::string> load(const backend::Context& ctx, const backend::CliLinks& links, Client client) {
  const fs::path state = ctx.state_directory();
  if (state.empty()) return vd::fail(std::string("Missing profile"));
  fs::path home = links.skill_home;
  if (home.empty()) {
    home = vd::platform::home_dir(backend::platform_environment(ctx.environment()));
    if (home.empty()) return vd::fail(std::string("unknown path"));
  }
  for (const fs::path* p : {&links.system_link, &links.user_link, &links.launcher}) {
    if (!vd::is_valid_utf8(p->string())) return vd::fail(std::string("Invalid CLI path"));
  }
  Skill s;
  s.directory = home / folder_of(client) / "skills" / "zozovezor";
  s.record = state / ("agent-skill-" + std::string(name_of(client)) + ".md");
  s.content = std::string(vd::cli::agent_skill_document()) +
              "\n## Installed on this computer\n\nUse the registered launcher for this profile. Check the symlinks " +
              shell_quote(links.system_link.string()) + " and " + shell_quote(links.user_link.string()) +
              " with readlink. Use the absolute path of the first link pointing to " +
              shell_quote(links.launcher.string()) +
              " for every CLI command above, including the version check. If neither link matches, ask the user to "
              "register the CLI in Zozovezor Settings → AI integrations & CLI.\n";
  return s;
}

vd::Result<State, std::string> state(const Skill& skill) {
  using K = State::Kind;
  std::error_code ec;
  const auto dir = fs::symlink_status(skill.directory, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return vd::fail(ec.message());
  if (!fs::exists(dir)) return State{K::Missing};
  if (!fs::is_directory(dir)) return State{K::Conflict};
  const fs::path file = skill.directory / "SKILL.md";
  const auto meta = fs::symlink_status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return vd::fail(ec.message());
  if (!fs::is_regular_file(meta)) return State{K::Conflict};
  auto current = vd::read_file(file);
  if (!current) return vd::fail(current.error().text);
  if (*current == skill.content || *current == vd::cli::agent_skill_document()) return State{K::Installed};
  VD_TRY_ASSIGN(record, read_optional(skill.record));
  if (!record) return State{K::Conflict};
  if (*record == *current) return State{K::Update};
  return State{K::Edited, revision(*current), *record != skill.content};
}

vd::Result<void, std::string> install(const Skill& skill, const Mode& mode) {
  using K = State::Kind;
  VD_TRY_ASSIGN(now, state(skill));
  if (mode.kind == Mode::Kind::Overwrite) {
    if (now.kind != K::Edited || now.revision != mode.confirmed_revision) return vd::fail(std::string(kChangedMeanwhile));
  } else {
    if (now.kind == K::Installed) return {};
    if (mode.kind == Mode::Kind::AutoUpdate && now.kind != K::Update) return {};
    if (now.kind == K::Conflict || now.kind == K::Edited) return vd::fail(std::string(kSameName));
  }

  // The private copy of what is installed, persisted last.
  if (!skill.record.has_parent_path()) return vd::fail(std::string("Missing profile"));
  if (auto made = vd::create_private_dirs(skill.record.parent_path()); !made) return vd::fail(made.error().text);
  const fs::path record_copy = temporary_name(skill.record.parent_path());
  VD_TRY(write_new(record_copy, skill.content));
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } cleanup{record_copy};

  if (now.kind == K::Missing) {
    const fs::path parent = skill.directory.parent_path();
    if (parent.empty()) return vd::fail(std::string("Missing skills directory"));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return vd::fail(ec.message());
    const fs::path staged = temporary_name(parent);
    if (::mkdir(staged.c_str(), 0755) != 0) return vd::fail(errno_text(errno));
    auto written = write_new(staged / "SKILL.md", skill.content);
    auto placed = written ? rename_exclusive(staged, skill.directory) : vd::Result<void, std::string>(written);
    if (!placed) {
      fs::remove_all(staged, ec);
      return vd::fail(std::move(placed).error());
    }
  } else {
    std::string expected = mode.confirmed_revision;
    if (mode.kind != Mode::Kind::Overwrite) {
      auto record = vd::read_file(skill.record);
      if (!record) return vd::fail(record.error().text);
      expected = revision(*record);
    }
    VD_TRY(replace_file(skill, expected));
  }
  vd::platform::ReplaceOptions record_options;
  record_options.mode = 0644;
  record_options.temporary = record_copy;
  if (auto kept = vd::platform::effects().replace_file(skill.record, skill.content, record_options); !kept)
    return vd::fail(errno_text(kept.error().code));
  cleanup.path.clear();
  return {};
}

}  // namespace desktop::skill_install

namespace desktop::backend {

namespace skills = skill_install;
namespace fs = std::filesystem;

namespace {

// The document printed by the engine behind the links must be the one this desktop carries.
vd::Result<void, std::string> check_launcher(const Context& ctx, const fs::path& launcher) {
  vd::Subprocess p{.argv = {launcher.string(), "manual", "--agent-skill"},
                   .env = ctx.environment(),
                   .stdin_data = "",
                   .time_limit = std::chrono::seconds(60)};
  auto r = p.run();
  if (!r) return vd::fail(r.error().text);
  if (!r->succeeded() || !vd::is_valid_utf8(r->stdout_data) ||
      skills::trimmed_document(r->stdout_data) != skills::trimmed_document(vd::cli::agent_skill_document()))
    return vd::fail(std::string(skills::kCliMismatchText));
  return {};
}

}  // namespace

Result<Answer> agent_skill_command(Context& ctx, const vd::json::Value& a) {
  auto fail_text = [](std::string text) -> Result<Answer> { return vd::fail(Error::invalid(std::move(text))); };
  VD_TRY_ASSIGN(client_arg, args::string(a, "client"));
  std::optional<skills::Client> client;
  if (client_arg == "claude") client = skills::Client::Claude;
  if (client_arg == "codex") client = skills::Client::Codex;
  if (!client) return fail_text("invalid args `client`: unknown variant `" + client_arg + "`");
  VD_TRY_ASSIGN(action, args::string(a, "action"));
  std::optional<std::string> confirmed;
  if (const vd::json::Value* v = a.find("confirmedRevision"); v != nullptr && v->is_string()) confirmed = *v->as_string();

  std::lock_guard lock(cli_operation_lock());
  auto links = cli_links(ctx);
  if (!links) return fail_text(std::move(links).error());
  auto skill = skills::load(ctx, *links, *client);
  if (!skill) return fail_text(std::move(skill).error());
  auto current = skills::state(*skill);
  if (!current) return fail_text(std::move(current).error());
  using K = skills::State::Kind;

  if (action == "inspect") return Answer(current->to_json());
  if (action == "reveal") {
    if (current->kind != K::Conflict && current->kind != K::Edited) return fail_text("Unknown skill operation");
    if (!ctx.opener) return fail_text("保存先を開けませんでした。");
    if (auto shown = ctx.opener->reveal(skill->directory); !shown) return fail_text("保存先を開けませんでした。");
    return Answer(current->to_json());
  }
  if (action != "install" && action != "overwrite" && action != "auto_update")
    return fail_text("Unknown skill operation");
  const bool automatic = action == "auto_update";
  if (automatic && current->kind != K::Update) return Answer(current->to_json());
  if (!links->usable) {
    if (automatic) return Answer(current->to_json());
    return fail_text("先にZozovezor CLIを登録してください。");
  }
  if (auto checked = check_launcher(ctx, links->launcher); !checked) return fail_text(std::move(checked).error());
  skills::Mode mode;
  if (action == "overwrite") {
    if (!confirmed) return fail_text("上書きの確認が必要です。");
    mode = {skills::Mode::Kind::Overwrite, *confirmed};
  } else if (automatic) {
    mode.kind = skills::Mode::Kind::AutoUpdate;
  }
  if (auto installed = skills::install(*skill, mode); !installed) return fail_text(std::move(installed).error());
  auto after = skills::state(*skill);
  if (!after) return fail_text(std::move(after).error());
  return Answer(after->to_json());
}

}  // namespace desktop::backend
