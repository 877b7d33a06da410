// The diagnostics consent commands: whether the managed profile's diagnostic events may be
// collected, the consent period the interface reports under, changing the consent, and the
// interface's own failures recorded as diagnostic events.

#include <limits>
#include <mutex>

#include "backend/args.hpp"
#include "backend/diagnostics_consent.hpp"
#include "backend/profile_settings.hpp"
#include "backend/table.hpp"
#include "config/settings.hpp"
#include "diagnostics/diagnostic_event.hpp"
#include "diagnostics/locks.hpp"
#include "diagnostics/queueing.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace diag = vd::diagnostics;

namespace {

constexpr std::size_t kMaxReportedFrames = 20;

Result<fs::path> diagnostics_root(const Context& ctx) {
  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  if (!c->managed) return vd::fail(Error::invalid("Diagnostics require the managed profile"));
  return profile_folder(*c);
}

Result<vd::config::Settings> read_settings(const fs::path& root) {
  auto s = vd::config::Settings::read(root / "settings.json");
  if (!s) return vd::fail(Error::invalid(s.error().text()));
  return std::move(s).value();
}

// The consent: the generation while collection is allowed, else null.
Result<json::Value> consent(const fs::path& root) {
  auto s = read_settings(root);
  if (!s) return vd::fail(std::move(s).error());
  return s->diagnostics_enabled ? json::Value(s->diagnostics_generation) : json::Value();
}

Result<Answer> diagnostic_settings(Context& ctx, const json::Value&) {
  auto root = diagnostics_root(ctx);
  if (!root) return vd::fail(std::move(root).error());
  auto s = read_settings(*root);
  if (!s) return vd::fail(std::move(s).error());
  return Answer(json::Value(s->diagnostics_enabled));
}

Result<Answer> diagnostic_consent(Context& ctx, const json::Value&) {
  auto root = diagnostics_root(ctx);
  if (!root) return vd::fail(std::move(root).error());
  auto c = consent(*root);
  if (!c) return vd::fail(std::move(c).error());
  return Answer(std::move(c).value());
}

// Withdraws what is queued, stores the choice and starts a new consent period. The queue is
// cleared under the profile's diagnostics lock so that no engine adds to it meanwhile.
Result<void> set_enabled(const fs::path& root, bool enabled) {
  auto lock = diag::lock(root, diag::kDiagnosticsLock);
  if (!lock) return vd::fail(Error::invalid("Diagnostics are busy"));
  diag::clear(root);
  return update_profile_settings(root, [&](vd::config::Settings& s) {
    s.diagnostics_enabled = enabled;
    // Saturating: a generation that wrapped to 0 would match reports of the first period.
    if (s.diagnostics_generation != std::numeric_limits<std::uint64_t>::max()) s.diagnostics_generation += 1;
  });
}

Result<Answer> save_diagnostic_settings(Context& ctx, const json::Value& a) {
  auto enabled = args::boolean(a, "enabled");
  if (!enabled) return vd::fail(std::move(enabled).error());
  auto root = diagnostics_root(ctx);
  if (!root) return vd::fail(std::move(root).error());
  VD_TRY(save_diagnostics_consent(ctx, *root, *enabled));
  return Answer();
}

Result<Answer> report_diagnostic(Context& ctx, const json::Value& a) {
  auto code_text = args::string(a, "code");
  if (!code_text) return vd::fail(std::move(code_text).error());
  const auto code = diag::code_from_name(*code_text);
  if (!code) return vd::fail(Error::invalid("invalid args `code`: expected a diagnostic code"));
  auto frames_value = args::value(a, "frames");
  if (!frames_value) return vd::fail(std::move(frames_value).error());
  auto frames = json::from_value<std::vector<diag::Frame>>(*frames_value);
  if (!frames) return vd::fail(Error::invalid("invalid args `frames`: " + frames.error().message));
  auto generation = args::u64(a, "generation");
  if (!generation) return vd::fail(std::move(generation).error());
  // Only the interface's own failures, before the connection is looked at.
  if ((*code != diag::DiagnosticCode::UiException && *code != diag::DiagnosticCode::UiRejection) ||
      frames->size() > kMaxReportedFrames) {
    return vd::fail(Error::invalid("Invalid diagnostic event"));
  }
  auto root = diagnostics_root(ctx);
  if (!root) return vd::fail(std::move(root).error());
  diag::record_in_generation(*root, *code, std::nullopt, std::move(frames).value(), true, *generation);
  return Answer();
}

constexpr Command kCommands[] = {
    {"diagnostic_settings", diagnostic_settings},
    {"diagnostic_consent", diagnostic_consent},
    {"save_diagnostic_settings", save_diagnostic_settings},
    {"report_diagnostic", report_diagnostic},
};

}  // namespace

Result<void> save_diagnostics_consent(const Context& ctx, const fs::path& root, bool enabled) {
  VD_TRY(set_enabled(root, enabled));
  // The choice is saved; telling the interface is best effort.
  if (auto now = consent(root); now && ctx.events) ctx.events->emit("diagnostics-consent-changed", *now);
  return {};
}

std::span<const Command> diagnostics_commands() { return kCommands; }

}  // namespace desktop::backend
