#pragma once
#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes, as a file, to the M4A reader. A conversion gives a 16 kHz mono 16-bit
// WAV of exactly its sample count, within the limit; a refusal says why, and never as if it
// went on.
int vd_fuzz_m4a_reader(const uint8_t* data, size_t size);
