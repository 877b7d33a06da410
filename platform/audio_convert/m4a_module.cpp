// The FFmpeg module's entry point.

#include "platform/audio_convert/m4a_module.hpp"

#include "platform/loader/loader.hpp"

VD_MODULE_ENTRY(vd_module_ffmpeg) {
  static const vd::platform::audio_convert::M4aModule table{
      vd::platform::audio_convert::M4aModule::kVersion, &vd::platform::audio_convert::convert_m4a};
  return &table;
}
