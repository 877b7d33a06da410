#pragma once
// The agent skill `zozovezor` installed for the coding agents (Claude Code in ~/.claude, Codex in
// ~/.agents): the engine's agent-skill document followed by this machine's command links. A
// private copy of what was installed tells a pending update from the user's own edits; an edited
// or foreign skill is never replaced without the exact edited revision confirmed, and the new
// content only reaches SKILL.md through renames that never replace a file.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "backend/core/answer.hpp"
#include "backend/core/context.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace desktop::backend {

// The shell-command places the skill names, from the registration's context.
struct CliLinks {
  std::filesystem::path launcher;
  std::filesystem::path system_link;
  std::filesystem::path user_link;
  std::filesystem::path skill_home;  // empty: the user's home
  bool usable = false;               // the launcher runs and one of the links points at it
};
vd::Result<CliLinks, std::string> cli_links(const Context& ctx);
// Held by every registration and skill operation of this process.
std::mutex& cli_operation_lock();

}  // namespace desktop::backend

namespace desktop::skill_install {

enum class Client { Claude, Codex };

struct Skill {
  std::filesystem::path directory;  // <home>/<.claude|.agents>/skills/zozovezor
  std::filesystem::path record;     // <desktop state>/agent-skill-<client>.md
  std::string content;
};

struct State {
  enum class Kind { Missing, Installed, Update, Conflict, Edited } kind = Kind::Missing;
  std::string revision{};  // edited: the revision of SKILL.md
  bool bundled_changed = false;
  vd::json::Value to_json() const;
};

// Lower-case hexadecimal SHA-256 of the text.
std::string revision(std::string_view text);
// The text without trailing white space, as two printings of the document are compared.
std::string trimmed_document(std::string_view text);
inline constexpr const char* kCliMismatchText = "同梱CLIのスキルを確認できません。アプリを更新してください。";
// '…' with every apostrophe written '\''.
std::string shell_quote(std::string_view text);

vd::Result<Skill, std::string> load(const backend::Context& ctx, const backend::CliLinks& links, Client client);
vd::Result<State, std::string> state(const Skill& skill);

struct Mode {
  enum class Kind { Install, AutoUpdate, Overwrite } kind = Kind::Install;
  std::string confirmed_revision;
};
vd::Result<void, std::string> install(const Skill& skill, const Mode& mode);

}  // namespace desktop::skill_install

namespace desktop::backend {
// The command `agent_skill` (client, action, confirmedRevision).
Result<Answer> agent_skill_command(Context& ctx, const vd::json::Value& args);
}  // namespace desktop::backend

namespace desktop::skill_install {

}  // namespace desktop::skill_install
