#include "recorder_control_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vd_fuzz_recorder_control(data, size);
}
