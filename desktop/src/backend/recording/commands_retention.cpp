// How much recorded audio a shorter retention period would delete, computed from the profile's
// settings and the recording index. Nothing is changed: applying a period is a settings command.

#include <limits>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/args.hpp"
#include "backend/recording/commands_recording.hpp"
#include "backend/core/runner.hpp"
#include "backend/core/table.hpp"

namespace desktop::backend {

namespace {

constexpr std::uint64_t kHourMs = 3'600'000;
constexpr std::uint64_t kMaxRetentionHours = 720;

std::uint64_t cut_off(std::uint64_t now_ms, std::uint64_t period_ms) { return now_ms > period_ms ? now_ms - period_ms : 0; }

Result<Answer> preview_retention_shortening(Context& ctx, const vd::json::Value& a) {
  VD_TRY_ASSIGN(hours, args::u64(a, "hours"));
  if (hours < 1 || hours > kMaxRetentionHours) return vd::fail(Error::invalid("Invalid recording retention period"));
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(profile, connection_profile(c));
  auto settings = vd::config::Settings::read(profile.config_path);
  if (!settings) return vd::fail(Error::invalid(settings.error().text()));
  VD_TRY_ASSIGN(now_ms, now());

  // A stored period too long to count in milliseconds keeps everything.
  const std::uint64_t stored = settings->recording_retention_hours;
  const std::uint64_t stored_ms =
      stored > std::numeric_limits<std::uint64_t>::max() / kHourMs ? std::numeric_limits<std::uint64_t>::max()
                                                                  : stored * kHourMs;
  const std::uint64_t old_cut = cut_off(now_ms, stored_ms);
  const std::uint64_t new_cut = cut_off(now_ms, hours * kHourMs);
  if (old_cut >= new_cut) return Answer(vd::json::Value(std::uint64_t{0}));
  auto summary = vd::adapters::SqliteRecordingStore::summarize_storage(settings->recording_root,
                                                                       std::make_pair(old_cut, new_cut));
  if (!summary) return vd::fail(Error::invalid(summary.error().text()));
  return Answer(vd::json::Value(summary->duration_ms));
}

constexpr Command kRetentionCommands[] = {
    in_process({"preview_retention_shortening", preview_retention_shortening, {{"hours", Arg::Unsigned}}}),
};

}  // namespace

std::span<const Command> retention_commands() { return kRetentionCommands; }

}  // namespace desktop::backend
