// libsoxr through its module, loaded by the first conversion.

#include "platform/loader/loader.hpp"
#include "platform/resample/soxr_module.hpp"

namespace vd::platform::resample {

Result<const SoxrModule*, std::string> soxr_module() {
  auto loaded = loader::load<SoxrModule>(kSoxrModuleFile, kSoxrModuleEntry, "libsoxr");
  if (!loaded.ok()) return fail(loaded.error().text());
  return loaded.value();
}

}  // namespace vd::platform::resample
