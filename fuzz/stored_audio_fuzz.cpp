#include "stored_audio_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return vd_fuzz_stored_audio(data, size); }
