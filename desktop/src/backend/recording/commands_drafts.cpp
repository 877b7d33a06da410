// Local drafts: rough transcripts of the continuous recording that the engine makes in the
// background, apart from the conversation library. The desktop only asks the engine's `draft`
// commands: the service's state, switching it, the drafts of a range, a retry, a draft's audio.
// The draft store and its rules are the engine's; here only the needed arguments are checked.

#include <string>
#include <vector>

#include "backend/core/args.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "common/text.hpp"

namespace desktop::backend {

namespace json = vd::json;

namespace {

// An integer argument that may be absent or null; a value of another type refuses the call.
template <class T>
Result<std::optional<T>> optional_integer(const json::Value& a, std::string_view key, std::string_view expected) {
  const json::Value* v = a.find(key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (const auto* u = v->as_u64()) return std::optional<T>(*u);
  } else {
    if (const auto* i = v->as_i64()) return std::optional<T>(*i);
    if (const auto* u = v->as_u64(); u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::optional<T>(static_cast<std::int64_t>(*u));
    }
  }
  return vd::fail(Error::invalid("invalid args `" + std::string(key) + "`: expected " + std::string(expected)));
}

Result<std::int64_t> draft_id(const json::Value& a) {
  VD_TRY_ASSIGN(id, optional_integer<std::int64_t>(a, "id", "a signed integer"));
  if (!id) return vd::fail(Error::invalid("invalid args `id`: expected a signed integer"));
  return *id;
}

Result<std::vector<std::string>> draft_args(const std::string& action, std::optional<std::uint64_t> start,
                                            std::optional<std::uint64_t> end, std::optional<std::int64_t> id) {
  if (action == "status" || action == "enable" || action == "disable") return std::vector<std::string>{"draft", action};
  if (action == "list") {
    if (!start) return vd::fail(Error::invalid("Missing start"));
    if (!end) return vd::fail(Error::invalid("Missing end"));
    return std::vector<std::string>{"draft", "list", "--from-unix-ms", std::to_string(*start), "--to-unix-ms",
                                    std::to_string(*end)};
  }
  if (action == "retry") {
    if (!id) return vd::fail(Error::invalid("Missing draft"));
    return std::vector<std::string>{"draft", "retry", std::to_string(*id)};
  }
  return vd::fail(Error::invalid("Invalid draft operation"));
}

Result<Answer> local_drafts(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(action, args::string(a, "action"));
  VD_TRY_ASSIGN(start, optional_integer<std::uint64_t>(a, "startMs", "an unsigned integer or null"));
  VD_TRY_ASSIGN(end, optional_integer<std::uint64_t>(a, "endMs", "an unsigned integer or null"));
  VD_TRY_ASSIGN(id, optional_integer<std::int64_t>(a, "id", "a signed integer or null"));

  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(engine_args, draft_args(action, start, end, id));
  VD_TRY_ASSIGN(answer, json_run(ctx, c, engine_args));
  return Answer(std::move(answer));
}

// The draft's WAV bytes, unread. A failing engine is `Cli` with its standard error alone,
// untrimmed; the audio can be long to assemble, so there is no time limit.
Result<Answer> local_draft_audio(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, draft_id(a));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(process, command(ctx, c, {"draft", "audio", std::to_string(id)}));
  process.time_limit.reset();
  VD_TRY_ASSIGN(r, run_process(process));
  if (!r.exited || r.exit_code != 0) return vd::fail(Error::cli(vd::replace_invalid_bytes(r.stderr_data)));
  return Answer::bytes(std::vector<std::uint8_t>(r.stdout_data.begin(), r.stdout_data.end()));
}

constexpr Command kDraftCommands[] = {
    {"local_drafts", local_drafts, {{"action", Arg::String}, {"startMs", Arg::Unsigned, true}, {"endMs", Arg::Unsigned, true}, {"id", Arg::Integer, true}}},
    {"local_draft_audio", local_draft_audio, {{"id", Arg::Integer}}},
};

}  // namespace

std::span<const Command> draft_commands() { return kDraftCommands; }

}  // namespace desktop::backend
