#pragma once
#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes to the JSON text reader: as a value tree, and as a few described
// records. A value that reads must write and read back to the same tree.
int vd_fuzz_json_text(const uint8_t* data, size_t size);
