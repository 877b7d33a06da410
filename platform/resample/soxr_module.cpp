// The soxr module's entry point.

#include "platform/loader/loader.hpp"
#include "platform/resample/soxr_module.hpp"

VD_MODULE_ENTRY(vd_module_soxr) { return &vd::platform::resample::kSoxrCalls; }
