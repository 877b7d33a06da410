#pragma once
// Naming and folders of a desktop job's files. Every job file is the progress path with the
// extension of its file name replaced: "job.lock", "result.json", "json.partial", "cancel".

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vd::adapters::job_files {

inline constexpr std::string_view kLockExtension = "job.lock";
inline constexpr std::string_view kResultExtension = "result.json";
inline constexpr std::string_view kPartialExtension = "json.partial";
inline constexpr std::string_view kCancelExtension = "cancel";

// `path` with the extension of its final component replaced by `extension`. The extension is
// what follows the last dot of the name unless that dot is its first character; a name
// without one gets ".<extension>" appended. The directory part never changes. A path without
// a usable name ("", "/", ".", "..") is returned unchanged.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

// The folder that holds `path`: its directory part, or "." when it has none.
std::filesystem::path folder_of(const std::filesystem::path& path);

// Creates `dir` and any missing ancestors. Every folder created here is private (0700, set
// explicitly); folders that already exist are left exactly as they are.
std::error_code create_private_dirs(const std::filesystem::path& dir);

}  // namespace vd::adapters::job_files
