#pragma once
// Passed availability checks remembered between runs, so a status query need not start an
// interpreter again to learn what it learnt a moment ago. A remembered pass holds for exactly
// the command line, environment and files it was made with: the key covers the program's words
// and the identity (path, device, inode, size, modification time) of every file the check
// depends on, so replacing, editing or removing any of them makes the check run again. Only
// passes are kept; a failed check is never remembered and forgets the earlier pass.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/result.hpp"
#include "platform/paths/environment.hpp"

namespace vd::adapters::local_models {

// The file of remembered passes in the user's cache folder.
std::filesystem::path check_cache_file(const platform::Environment& env);

// What a check depends on: its program words (argv and environment) and its files. No key
// exists while one of the files is missing or unreadable.
std::optional<std::string> check_key(const std::vector<std::string>& words,
                                     const std::vector<std::filesystem::path>& files);

// Runs `check` unless a pass under `key` is remembered in `cache` under the name `check_name`.
// A pass is stored (best effort: a cache that cannot be written only costs the next run time);
// a failure drops what was stored for `check_name`. Without a key, or with a relative `cache`
// (no home to put it in), the check simply runs.
Result<void, vd::Error> remembered_check(const std::filesystem::path& cache, std::string_view check_name,
                                           const std::optional<std::string>& key,
                                           const std::function<Result<void, vd::Error>()>& check);

}  // namespace vd::adapters::local_models
