#pragma once
#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes to the stored-audio reader (WAV or Ogg Opus). Decoded Ogg must be a
// readable 16-bit WAV; a WAV that encodes must decode back to its exact sample count.
int vd_fuzz_stored_audio(const uint8_t* data, size_t size);
