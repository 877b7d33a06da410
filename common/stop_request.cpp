#include "common/stop_request.hpp"

namespace vd {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

void arm_stop_requests() noexcept { g_armed.store(true); }
bool stop_requests_armed() noexcept { return g_armed.load(std::memory_order_relaxed); }
void request_stop() noexcept { g_stop.store(true); }
bool stop_requested() noexcept { return g_stop.load(std::memory_order_relaxed); }
const std::atomic<bool>& stop_flag() noexcept { return g_stop; }

}  // namespace vd
