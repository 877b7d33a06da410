#pragma once
// The log file a child process is given as its standard output and error (the recorder's
// `recorder.log`). Whoever starts the child opens it through here, so that a symlink or other
// non-file planted at the log's name never receives the child's output.

#include <filesystem>

#include "common/result.hpp"

namespace vd {

// Opens `path` write-only, append, close-on-exec, creating it with mode 0600. The last component
// is not followed when it is a symlink (ELOOP), and an existing entry that is not a regular file
// (a FIFO, a device, a folder) is refused without blocking: EINVAL, EISDIR for a folder, ENXIO
// for a FIFO that nobody reads. The descriptor, or the errno value of the failure.
Result<int, int> open_child_log(const std::filesystem::path& path);

}  // namespace vd
