#include "diagnostics/operation_ids.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "common/hash.hpp"
#include "platform/effects/effects.hpp"

namespace vd::performance {

std::string request_hash(std::string_view text) { return sha256_hex(text); }

std::string new_operation_id() {
  static std::atomic<uint64_t> sequence{0};
  return "attempt-" + std::to_string(::getpid()) + "-" + std::to_string(platform::effects().wall_ns()) + "-" +
         std::to_string(sequence.fetch_add(1));
}

}  // namespace vd::performance
