#include "platform/locks/runtime_locks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/effects/effects.hpp"
#include "platform/paths/paths.hpp"

namespace vd::platform {

namespace fs = std::filesystem;

namespace runtime_locks {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

void fnv_bytes(std::uint64_t& h, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
}

void fnv_u64_le(std::uint64_t& h, std::uint64_t v) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  fnv_bytes(h, bytes, 8);
}

FileError plain_error(int code, std::string text) { return FileError{code, std::move(text)}; }

// Creates `path` and missing parents with mode 0777 less the umask.
Result<void, FileError> create_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(FileError::from_errno("create directory", path, ec.value()));
  return {};
}

// Whoever else may create files in the lock directory can hold the user's locks or plant
// files in their place: only a folder of this user that nobody else can write is used.
Result<void, FileError> check_lock_directory(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(FileError::from_errno("stat", dir, errno));
  if (st.st_uid != ::geteuid()) {
    return fail(plain_error(EACCES, "runtime lock root is not owned by this user: " + dir.native()));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(plain_error(EACCES, "runtime lock root is writable by other users: " + dir.native()));
  }
  return {};
}

}  // namespace

std::string_view kind_text(RuntimeLockKind kind) {
  switch (kind) {
    case RuntimeLockKind::Storage: return "storage";
    case RuntimeLockKind::Run: return "run";
    case RuntimeLockKind::Summary: return "summary";
    case RuntimeLockKind::SpeakerNames: return "speaker-names";
  }
  return "storage";
}

std::uint16_t bucket(std::int64_t device, std::uint64_t inode, std::string_view name) {
  std::uint64_t h = kFnvOffsetBasis;
  fnv_u64_le(h, static_cast<std::uint64_t>(device));
  fnv_u64_le(h, inode);
  fnv_bytes(h, reinterpret_cast<const unsigned char*>(name.data()), name.size());
  return static_cast<std::uint16_t>(h & 0xfffU);
}

std::string file_name(RuntimeLockKind kind, std::uint16_t b) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(b));
  return std::string(kind_text(kind)) + "-" + digits + ".lock";
}

Result<fs::path, FileError> lock_directory(const Environment& env) {
  if (const std::string* root = env.raw("VIDUZA_DAZO_RUNTIME_LOCK_ROOT"); root != nullptr) {
    fs::path p(*root);
    if (!p.is_absolute()) return fail(plain_error(EINVAL, "runtime lock root must be absolute"));
    return p;
  }
  // Beside the profiles, in the same Application Support folder.
  fs::path support = application_support_dir(env);
  if (!support.is_absolute()) return fail(plain_error(ENOENT, "absolute HOME is required"));
  return support / "viduza-dazo/runtime-locks-v1";
}

Result<fs::path, FileError> lock_directory() { return lock_directory(effects().environment_snapshot()); }

Result<FileLock, FileError> open(const fs::path& root, RuntimeLockKind kind, std::string_view name) {
  VD_TRY(create_dirs(root));
  auto dir = lock_directory();
  if (!dir) return fail(std::move(dir).error());
  VD_TRY(create_private_dirs(*dir));
  VD_TRY(check_lock_directory(*dir));
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return fail(FileError::from_errno("stat", root, errno));
  const auto b = bucket(static_cast<std::int64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), name);
  return FileLock::open(*dir / file_name(kind, b));
}

}  // namespace runtime_locks

Result<FileLock, FileError> open_run_lock(const fs::path& storage_root, std::string_view run_id) {
  // Exactly one normal component: no "/" between names, not ".", "..", empty or absolute.
  std::string_view body = run_id;
  if (!body.empty() && body.back() == '/') body.remove_suffix(1);
  if (body.empty() || body == "." || body == ".." || body.find('/') != std::string_view::npos ||
      run_id.find('\0') != std::string_view::npos) {
    return fail(FileError{EINVAL, "invalid run id: " + std::string(run_id)});
  }
  return runtime_locks::open(storage_root, RuntimeLockKind::Run, run_id);
}

Result<std::shared_ptr<FileLock>, FileError> acquire_shared_run_lock(const fs::path& storage_root,
                                                                      std::string_view run_id) {
  auto lock = open_run_lock(storage_root, run_id);
  if (!lock) return fail(std::move(lock).error());
  VD_TRY(lock->lock_shared());  // on failure the file is closed as `lock` ends
  return std::make_shared<FileLock>(std::move(lock).value());
}

}  // namespace vd::platform
