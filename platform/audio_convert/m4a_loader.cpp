// convert_m4a in the engine: loads the FFmpeg module on the first conversion and calls it.

#include "platform/audio_convert/m4a.hpp"
#include "platform/audio_convert/m4a_module.hpp"
#include "platform/loader/loader.hpp"

namespace vd::platform::audio_convert {

Result<Converted, ConvertError> convert_m4a(int fd, std::uint64_t max_samples) {
  auto module = loader::load<M4aModule>(kM4aModuleFile, kM4aModuleEntry, "FFmpeg");
  if (!module.ok()) return fail(ConvertError{ConvertError::Kind::Conversion, 0, module.error().text()});
  return module.value()->convert(fd, max_samples);
}

}  // namespace vd::platform::audio_convert
