#include "bootstrap/calendar_watch.hpp"

#include <chrono>

#include "adapters/calendar/credential_access.hpp"
#include "adapters/calendar/watch.hpp"
#include "common/time.hpp"
#include "platform/effects/effects.hpp"

namespace vd::bootstrap::calendar {
namespace cal = adapters::calendar;

namespace {
constexpr uint64_t kSyncIntervalMs = 60'000;
constexpr auto kCycle = std::chrono::seconds(5);
}  // namespace

Result<void, cal::CalendarError> watch(const std::filesystem::path& directory, const std::string& service,
                                       const cal::SyncOptions& options) {
  auto watch = cal::SyncWatch::acquire_for_service(directory, service);
  if (!watch.ok()) return fail(std::move(watch).error());
  if (!watch->has_value()) return {};  // another watcher owns the directory

  std::optional<uint64_t> last_attempt_ms;
  for (;;) {
    {
      auto store = cal::Store::open(directory);
      if (!store.ok()) return fail(std::move(store).error());
      auto state = store->read();
      if (!state.ok()) return fail(std::move(state).error());
      auto connected = cal::connected(service, directory);
      if (!connected.ok()) return fail(std::move(connected).error());
      state->connected = *connected;
      if (!*connected) return store->save(*state);

      const uint64_t now_ms = options.clock();
      // A clock that went backwards counts as no time passed.
      if (!last_attempt_ms || saturating_sub_ms(now_ms, *last_attempt_ms) >= kSyncIntervalMs) {
        if (auto pass = cal::sync(*state, service, *store, options); !pass.ok()) pass.error().record(*state);
        last_attempt_ms = now_ms;
      }
      VD_TRY(store->save(*state));
    }  // releases calendar.lock before sleeping
    vd::platform::effects().sleep(kCycle);
  }
}

}  // namespace vd::bootstrap::calendar
