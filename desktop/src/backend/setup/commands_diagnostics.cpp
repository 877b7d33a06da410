// The diagnostics consent commands: whether the managed profile's diagnostic events may be
// collected, the consent period the interface reports under, changing the consent, and the
// interface's own failures recorded as diagnostic events.

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include "backend/core/args.hpp"
#include "backend/setup/diagnostics_consent.hpp"
#include "backend/settings/profile_settings.hpp"
#include "backend/core/table.hpp"
#include "desktop_api/desktop_api.hpp"
#include "common/file_lock.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace diag = vd::diagnostics;

namespace {

constexpr std::size_t kMaxReportedFrames = 20;

Result<fs::path> diagnostics_root(const Context& ctx) {
  VD_TRY_ASSIGN(c, ctx.configured());
  if (!c.managed) return vd::fail(Error::invalid("Diagnostics require the managed profile"));
  return profile_folder(c);
}

Result<vd::config::Settings> read_settings(const fs::path& root) {
  auto s = vd::config::Settings::read(root / "settings.json");
  if (!s) return vd::fail(Error::invalid(s.error().text()));
  return std::move(s).value();
}

// The consent: the generation while collection is allowed, else null.
Result<json::Value> consent(const fs::path& root) {
  VD_TRY_ASSIGN(s, read_settings(root));
  return s.diagnostics_enabled ? json::Value(s.diagnostics_generation) : json::Value();
}

Result<Answer> diagnostic_settings(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(root, diagnostics_root(ctx));
  VD_TRY_ASSIGN(s, read_settings(root));
  return Answer(json::Value(s.diagnostics_enabled));
}

Result<Answer> diagnostic_consent(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(root, diagnostics_root(ctx));
  VD_TRY_ASSIGN(c, consent(root));
  return Answer(std::move(c));
}

Error lock_error(const vd::FileError& e) { return Error::io(e); }

// Removes the queue file; a missing one is no error.
Result<void> remove_queue(const fs::path& root) {
  const fs::path queue = diag::queue_path(root);
  if (::unlink(queue.c_str()) != 0 && errno != ENOENT) {
    return vd::fail(Error::io(vd::FileError::from_errno("remove", queue, errno)));
  }
  return {};
}

// Stores the choice in a new consent period and withdraws what was collected before it. The
// queue changes under the profile's collection lock, waited for, so that no engine process adds
// to it meanwhile; a withdrawal also deletes the performance traces, once the choice is saved.
// Afterwards the delivery lock is waited for, so that a send begun under the old choice has
// ended when this returns. The two locks are never held together.
Result<void> set_enabled(const fs::path& root, bool enabled) {
  auto delivery = vd::FileLock::open(root / diag::kDeliveryLock);
  if (!delivery) return vd::fail(lock_error(delivery.error()));
  {
    auto collection = vd::FileLock::open(root / diag::kDiagnosticsLock);
    if (!collection) return vd::fail(lock_error(collection.error()));
    if (auto held = collection->lock_exclusive(); !held) return vd::fail(lock_error(held.error()));
    const diag::Queue queue = diag::load(root);
    if (!queue.accepted.empty()) (void)diag::prune_acceptance(root, queue.accepted);
    VD_TRY(remove_queue(root));
    VD_TRY(update_profile_settings(root, [&](vd::config::Settings& s) {
      s.diagnostics_enabled = enabled;
      // Saturating: a generation that wrapped to 0 would match reports of the first period.
      if (s.diagnostics_generation != std::numeric_limits<std::uint64_t>::max()) s.diagnostics_generation += 1;
    }));
    if (!enabled) {
      if (auto removed = vd::performance::maintain_locked(root, true); !removed) {
        return vd::fail(Error::io(removed.error()));
      }
    }
    (void)remove_queue(root);
    std::lock_guard guard(diag::history_mutex());
    diag::history().empty();
  }  // the collection lock is released here
  if (auto waited = delivery->lock_exclusive(); !waited) return vd::fail(lock_error(waited.error()));
  delivery->unlock();
  return {};
}

Result<Answer> save_diagnostic_settings(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(enabled, args::boolean(a, "enabled"));
  VD_TRY_ASSIGN(root, diagnostics_root(ctx));
  VD_TRY(save_diagnostics_consent(ctx, root, enabled));
  return Answer();
}

Result<Answer> report_diagnostic(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(code_text, args::string(a, "code"));
  const auto code = diag::code_from_name(code_text);
  if (!code) return vd::fail(Error::invalid("invalid args `code`: expected a diagnostic code"));
  VD_TRY_ASSIGN(frames_value, args::value(a, "frames"));
  auto frames = json::from_value<std::vector<diag::Frame>>(frames_value);
  if (!frames) return vd::fail(Error::invalid("invalid args `frames`: " + frames.error().message));
  VD_TRY_ASSIGN(generation, args::u64(a, "generation"));
  // Only the interface's own failures, before the connection is looked at.
  if ((*code != diag::DiagnosticCode::UiException && *code != diag::DiagnosticCode::UiRejection) ||
      frames->size() > kMaxReportedFrames) {
    return vd::fail(Error::invalid("Invalid diagnostic event"));
  }
  VD_TRY_ASSIGN(root, diagnostics_root(ctx));
  diag::record_in_generation(root, *code, std::nullopt, std::move(frames).value(), true, generation);
  return Answer();
}

constexpr Command kDiagnosticsCommands[] = {
    in_process({"diagnostic_settings", diagnostic_settings}),
    in_process({"diagnostic_consent", diagnostic_consent, {}, Runs::Pool, Windows::MainAndAbout}),
    in_process({"save_diagnostic_settings", save_diagnostic_settings, {{"enabled", Arg::Boolean}}}),
    in_process({"report_diagnostic", report_diagnostic, {{"code", Arg::String}, {"frames", Arg::List}, {"generation", Arg::Unsigned}}, Runs::Pool, Windows::MainAndAbout}),
};

}  // namespace

Result<void> save_diagnostics_consent(const Context& ctx, const fs::path& root, bool enabled) {
  VD_TRY(set_enabled(root, enabled));
  // The choice is saved; telling the interface is best effort.
  if (auto now = consent(root); now && ctx.events) ctx.events->emit("diagnostics-consent-changed", *now);
  return {};
}

std::span<const Command> diagnostics_commands() { return kDiagnosticsCommands; }

}  // namespace desktop::backend
