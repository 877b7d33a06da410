#include "m4a_reader_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return vd_fuzz_m4a_reader(data, size); }
