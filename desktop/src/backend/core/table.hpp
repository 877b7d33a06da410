#pragma once
// The command table: every command the interface invokes, declared once, in the file of its
// family, with its name, the arguments it takes, the windows that may call it, the thread it
// runs on and its body. The native shell and the headless probe both dispatch through it; the
// web interface's contract names the same commands with the same argument keys.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/answer.hpp"
#include "backend/core/context.hpp"
#include "common/json.hpp"

namespace desktop::backend {

using Body = Result<Answer> (*)(Context& ctx, const vd::json::Value& args);

// The kinds of argument a command takes; a value of another kind is refused before the body runs.
enum class Arg { String, Boolean, Unsigned, Integer, StringList, List, Object, Any };
// Where the shell runs the body: on its main thread, in the order calls came (short work), or on
// the worker pool.
enum class Runs { Main, Pool };
// The windows that may call the command: the main window, or the About window as well (what
// its view uses: application information, updates, error reports).
enum class Windows { Main, MainAndAbout };
// How the body reaches what it answers or changes. `Engine`: it may run the connection's engine,
// which owns the answer (every command that could get a different answer from another engine
// version). `InProcess`: it starts no engine process; it calls the engine's libraries through
// desktop_api where no engine command serves it, or works on the desktop's own state. The runner
// refuses to start the engine for a body whose row says `InProcess`.
enum class Road { Engine, InProcess };

struct Param {
  std::string_view key;  // top-level key: the parameter name in lower camel case
  Arg type;
  bool optional = false;  // missing and null both mean absent
};

// One row: {"name", body, {{"key", Arg::String}, ...}, Runs::Pool, Windows::Main}, wrapped in
// `in_process(...)` when the body starts no engine process.
struct Command {
  std::string_view name;
  Body body;
  Param params[6]{};
  Runs runs = Runs::Pool;
  Windows windows = Windows::Main;
  Road road = Road::Engine;
  std::size_t param_count() const;
};

// The row with the road `Road::InProcess`.
constexpr Command in_process(Command row) {
  row.road = Road::InProcess;
  return row;
}

// A family of commands: the rows of one feature file. Every family is registered in one list
// (backend/families.cpp); the table joins them.
using Family = std::span<const Command> (*)();
std::span<const Family> families();

// Every command of the registered families, once, ordered by name.
std::span<const Command> commands();
// The command of a name, matched exactly, or null for a name the table does not hold.
const Command* find_command(std::string_view name);
// Every command name, for listings.
std::vector<std::string_view> command_names();

// The rows ordered by name for `find_in` (rows of one name keep their order).
std::vector<Command> sorted_by_name(std::vector<Command> rows);
// The first row of `name` in rows ordered by `sorted_by_name`, or null.
const Command* find_in(std::span<const Command> sorted, std::string_view name);

// The one string that refuses an unknown command.
std::string unknown_command_message(std::string_view name);

// Empty when `args` fits the row; else the refusal naming the command and the first bad key.
std::string check_arguments(const Command& command, const vd::json::Value& args);

// Runs `work` on a worker thread and waits for it; a worker that ends abnormally is `Task`. The
// worker runs as the row this thread runs (`running_command`).
Result<Answer> blocking(const std::function<Result<Answer>()>& work);

// Runs the row's body on this thread; while it runs, `running_command()` names the row. The
// shell and `dispatch` call every body through here.
Result<Answer> run_body(Context& ctx, const Command& command, const vd::json::Value& args);
// The row whose body runs on this thread, or null outside a body (start-up, background threads).
const Command* running_command();

// Runs the command's body on a worker thread.
Result<Answer> dispatch(Context& ctx, const Command& command, const vd::json::Value& args);

}  // namespace desktop::backend
