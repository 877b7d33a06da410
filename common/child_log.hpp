#pragma once
// The log file a child process is given as its standard output and error (the recorder's
// `recorder.log`). Whoever starts the child opens it through here, so that a symlink or other
// non-file planted at the log's name never receives the child's output, nor stops the child
// from being started.

#include <filesystem>

#include "common/result.hpp"

namespace vd {

// Opens `path` write-only, append, close-on-exec, creating it with mode 0600. A symlink, FIFO,
// socket or device at `path` is never opened or followed: it is removed and a new regular file
// takes its place, whose first line says so (what a link named stays as it was). A folder there
// is refused with EISDIR. The descriptor, or the errno value of the failure.
Result<int, int> open_child_log(const std::filesystem::path& path);

}  // namespace vd
