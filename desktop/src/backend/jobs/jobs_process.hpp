#pragma once
// The operating-system side of desktop jobs: who a process is (its start time, read from
// /proc instead of running ps for every job) and whether it leads its own process group.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace desktop::desktop_job {

// The start time of process `pid` in the form `ps -o lstart=` prints it in the C locale, with
// runs of blanks joined to single spaces: "Mon Dec 14 14:06:21 2026" (local time). None when no
// such process lives (a zombie has ended). Fails only when /proc cannot be read.
vd::Result<std::optional<std::string>, std::string> process_identity(int64_t pid);

// True when `pid` is above 1 and leads its own process group.
bool leads_own_group(int64_t pid);

}  // namespace desktop::desktop_job
