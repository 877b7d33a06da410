// The calls into libsoxr.

#include <soxr.h>

#include "platform/resample/soxr_module.hpp"

namespace vd::platform::resample {
namespace {

void* create(double source_rate, double target_rate) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the callers run their own work side by side.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t soxr = soxr_create(source_rate, target_rate, 1, &error, &io, &quality, &runtime);
  if (error != nullptr) {
    if (soxr != nullptr) soxr_delete(soxr);
    return nullptr;
  }
  return soxr;
}

void process(void* state, const float* in, std::size_t in_count, std::size_t* used, float* out, std::size_t room,
             std::size_t* made) {
  size_t done = 0;
  soxr_process(static_cast<soxr_t>(state), in, in_count, in != nullptr ? &done : nullptr, out, room, made);
  if (used != nullptr) *used = done;
}

void destroy(void* state) { soxr_delete(static_cast<soxr_t>(state)); }

}  // namespace

const SoxrModule kSoxrCalls{SoxrModule::kVersion, &create, &process, &destroy};

}  // namespace vd::platform::resample
