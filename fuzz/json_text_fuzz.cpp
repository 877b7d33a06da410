#include "json_text_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return vd_fuzz_json_text(data, size); }
