#pragma once
// The sample counts of one track's sample tables in an MP4 file, read straight from its boxes:
// FFmpeg's demuxer does not expose them. Only moov/trak/tkhd/mdia/minf/stbl and the stts,
// stsz and stz2 boxes are read; every box's size (32- or 64-bit) is checked against its
// container and the file, and each box is read with bounded, positioned reads.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace vd::platform::audio_convert {

struct SampleCounts {
  std::uint64_t timed = 0;  // the samples the timing table (stts) times, all its entries together
  std::uint64_t sized = 0;  // the samples the size table (stsz or stz2) holds
};

struct BoxError {
  int os_code = 0;        // errno of a failed read, else 0
  std::string message{};  // what is wrong with the boxes, when os_code is 0
};

// The counts of the track with ID `track_id` in the file open at `fd`, `size` bytes long;
// none when that track has no timing or no size table. Errors: a box that overruns its
// container or the file, a table too short for its entries, no movie box, a failed read.
Result<std::optional<SampleCounts>, BoxError> read_sample_counts(int fd, std::int64_t size, std::uint32_t track_id);

}  // namespace vd::platform::audio_convert
