#pragma once
// The recorder control socket's line parsing as a fuzz target: a request line as the service
// reads it, and a reply line as the client reads it. Shared by the fuzzer and the corpus
// replay test.

#include <cstddef>
#include <cstdint>

int vd_fuzz_recorder_control(const uint8_t* data, size_t size);
