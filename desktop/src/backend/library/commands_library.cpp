// The conversation library: list, detail, text, alignment, search, rename, delete and the
// path of a run's transcript or summary file. The engine owns the library; these bodies run
// its `transcript` commands and pass on, pick from or add to its answers. Run ids are checked
// against the engine's grammar and, like every free value, go behind "--" or as "--opt=value",
// so a value that starts with "-" is never read as an option.

#include <mutex>

#include "backend/core/args.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"
#include "common/text.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;

namespace {

Result<std::string> run_id_arg(const json::Value& a, std::string_view key) {
  auto id = args::string(a, key);
  if (!id) return id;
  VD_TRY(check_run_id(*id));
  return id;
}

Result<json::Value> inspect(const Context& ctx, const Connection& c, const std::string& id) {
  return json_run(ctx, c, {"transcript", "inspect", "--json", "--", id});
}

Result<Answer> list_transcripts(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(answer, json_run(ctx, c, {"transcript", "list", "--json"}));
  json::Value* entries = nullptr;
  if (auto* object = answer.as_object()) {
    if (auto it = object->find("entries"); it != object->end()) entries = &it->second;
  }
  if (entries == nullptr) return Answer();
  return Answer(std::move(*entries));
}

// The segments: one JSON value per non-blank line.
Result<json::Array> segment_lines(std::string_view text) {
  json::Array segments;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (vd::trim_white_space(line).empty()) continue;
    auto value = json::parse(line);
    if (!value) return vd::fail(Error::json(value.error()));
    segments.push_back(std::move(value).value());
  }
  return segments;
}

Result<Answer> transcript_detail(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, run_id_arg(a, "id"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(detail, inspect(ctx, c, id));
  json::Array segments;
  const json::Value* has_final = detail.find("has_final_transcript");
  if (has_final != nullptr && has_final->as_bool() != nullptr && *has_final->as_bool()) {
    VD_TRY_ASSIGN(shown, run(ctx, c, {"transcript", "show", "--format", "jsonl", "--", id}));
    VD_TRY_ASSIGN(lines, segment_lines(shown));
    segments = std::move(lines);
  }
  // An inspect answer that is not an object is answered as it came.
  if (auto* object = detail.as_object()) (*object)["segments"] = json::Value(std::move(segments));
  return Answer(std::move(detail));
}

Result<Answer> transcript_text(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, run_id_arg(a, "id"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(text, run(ctx, c, {"transcript", "show", "--format", "absolute-text", "--", id}));
  return Answer(json::Value(std::move(text)));
}

Result<Answer> transcript_alignment(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, run_id_arg(a, "id"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(answer, json_run(ctx, c, {"transcript", "display-alignment", "--", id}));
  return Answer(std::move(answer));
}

Result<Answer> search_transcripts(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(query, args::string(a, "query"));
  VD_TRY_ASSIGN(speaker, args::optional_string(a, "speaker"));
  VD_TRY_ASSIGN(source, args::optional_string(a, "source"));
  VD_TRY_ASSIGN(run_id, args::optional_string(a, "runId"));
  VD_TRY_ASSIGN(c, ctx.configured());
  std::vector<std::string> arguments{"transcript",   "search",     "--json",  "--with-context",
                                     "--ignore-case", "--all-terms", "--limit", "100"};
  if (speaker) arguments.push_back("--speaker=" + *speaker);
  if (source) arguments.push_back("--source=" + *source);
  if (run_id) arguments.push_back("--run-id=" + *run_id);
  arguments.push_back("--");
  arguments.push_back(query);
  if (argument_too_long({query})) {
    return vd::fail(Error::invalid("The search text is too long (" + std::to_string((query.size() + 1023) / 1024) +
                                   " KiB). Search for a shorter text: at most 127 KiB."));
  }
  VD_TRY_ASSIGN(answer, json_run(ctx, c, arguments));
  return Answer(std::move(answer));
}

Result<Answer> rename_transcript(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  VD_TRY_ASSIGN(title, args::string(a, "title"));
  const std::string trimmed(vd::trim_white_space(title));
  if (trimmed.empty()) return vd::fail(Error::invalid("Title must not be empty."));
  VD_TRY(check_run_id(id));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY(run(ctx, c, {"transcript", "rename", "--", id, trimmed}));
  return Answer();
}

Result<Answer> delete_transcript(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, run_id_arg(a, "id"));
  std::lock_guard launch(ctx.launch_lock());
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY(run(ctx, c, {"transcript", "delete", "--", id}));
  return Answer();
}

bool absolute_existing_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && path.front() == '/' && fs::is_regular_file(path, ec);
}

Result<Answer> transcript_file_path(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, run_id_arg(a, "id"));
  VD_TRY_ASSIGN(target, args::string(a, "target"));
  VD_TRY_ASSIGN(c, ctx.configured());
  std::string path;
  if (target == "transcript") {
    VD_TRY_ASSIGN(detail, inspect(ctx, c, id));
    const json::Value* final_path = detail.find("final_transcript_path");
    if (final_path == nullptr || !final_path->is_string()) {
      return vd::fail(Error::invalid("Final transcript is not ready yet."));
    }
    path = *final_path->as_string();
  } else if (target == "summary") {
    VD_TRY_ASSIGN(printed, run(ctx, c, {"transcript", "export-summary", "--", id}));
    path = std::string(vd::trim_white_space(printed));
  } else {
    return vd::fail(Error::invalid("Unknown copy target."));
  }
  if (!absolute_existing_file(path)) {
    return vd::fail(Error::invalid("The output file is unavailable. Refresh and try again."));
  }
  return Answer(json::Value(std::move(path)));
}

constexpr Command kLibraryCommands[] = {
    {"list_transcripts", list_transcripts},
    {"transcript_detail", transcript_detail, {{"id", Arg::String}}},
    {"transcript_text", transcript_text, {{"id", Arg::String}}},
    {"transcript_alignment", transcript_alignment, {{"id", Arg::String}}},
    {"search_transcripts", search_transcripts, {{"query", Arg::String}, {"speaker", Arg::String, true}, {"source", Arg::String, true}, {"runId", Arg::String, true}}},
    {"rename_transcript", rename_transcript, {{"id", Arg::String}, {"title", Arg::String}}},
    {"delete_transcript", delete_transcript, {{"id", Arg::String}}},
    {"transcript_file_path", transcript_file_path, {{"id", Arg::String}, {"target", Arg::String}}},
};

}  // namespace

std::span<const Command> library_commands() { return kLibraryCommands; }

}  // namespace desktop::backend
