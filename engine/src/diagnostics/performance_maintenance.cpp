#include "diagnostics/performance_maintenance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "config/settings.hpp"

namespace vd::performance {

namespace fs = std::filesystem;

namespace {

bool alnum_tail(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Closes its descriptor on every path out of `cleanup`.
using Fd = UniqueFd;

struct Found {
  struct timespec modified {};
  fs::path path;
  Fd file;
  bool preparing = false;
};

// The first line of every trace: {"fields":{},"format":"zozovezor-performance","kind":"metadata",...}.
bool starts_with_identification(int fd) {
  std::string head(1024, '\0');
  size_t got = 0;
  while (got < head.size()) {
    ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  if (!is_valid_utf8(head)) return false;
  std::string_view line(head);
  if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto value = json::parse(line);
  if (!value) return false;
  auto text_is = [&](std::string_view key, std::string_view want) {
    const json::Value* v = value->find(key);
    return v != nullptr && v->as_string() != nullptr && *v->as_string() == want;
  };
  auto number_is = [&](std::string_view key, uint64_t want) {
    const json::Value* v = value->find(key);
    return v != nullptr && v->as_u64() != nullptr && *v->as_u64() == want;
  };
  return value->is_object() && text_is("format", "zozovezor-performance") && number_is("schema_version", 1) &&
         text_is("kind", "metadata") && number_is("span_id", 0);
}

bool before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

FileError other_error(std::string text) { return FileError{0, std::move(text)}; }

}  // namespace

bool is_trace_name(std::string_view name) {
  return name.size() == 30 && name.starts_with(kTracePrefix) && name.ends_with(kTraceSuffix) &&
         alnum_tail(name.substr(kTracePrefix.size(), 6));
}

bool is_preparing_name(std::string_view name) {
  return name.size() == 29 && name.starts_with(kPreparingPrefix) && alnum_tail(name.substr(kPreparingPrefix.size()));
}

Result<FileLock, FileError> directory_lock(const fs::path& directory) {
  const fs::path path = directory / kDirectoryLockName;
  bool busy = false;
  auto lock = FileLock::try_lock_exclusive(path, busy);
  if (!lock) return fail(std::move(lock).error());
  if (busy) return fail(FileError::from_errno("lock performance folder", path, EWOULDBLOCK));
  return std::move(lock).value();
}

Result<uint64_t, FileError> cleanup(const fs::path& directory, bool remove_all, bool creating,
                                    std::chrono::system_clock::time_point now) {
  std::vector<Found> traces;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return fail(FileError::from_errno("list performance folder", directory, ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(FileError::from_errno("list performance folder", directory, ec.value()));
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    const bool preparing = is_preparing_name(name);
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(FileError::from_errno("read file type", path, ec.value()));
    if (status.type() != fs::file_type::regular || !(preparing || is_trace_name(name))) continue;

    Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) return fail(FileError::from_errno("open trace", path, errno));
    if (!starts_with_identification(file.get())) continue;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(FileError::from_errno("read trace metadata", path, errno));
    traces.push_back(Found{st.st_mtim, path, std::move(file), preparing});
  }
  if (ec) return fail(FileError::from_errno("list performance folder", directory, ec.value()));

  std::sort(traces.begin(), traces.end(), [](const Found& a, const Found& b) {
    if (before(a.modified, b.modified)) return true;
    if (before(b.modified, a.modified)) return false;
    return a.path < b.path;
  });

  if (remove_all) {
    for (const Found& t : traces) {
      if (::unlink(t.path.c_str()) != 0) return fail(FileError::from_errno("delete trace", t.path, errno));
    }
    return uint64_t{0};
  }

  const uint64_t keep = creating ? kTracesKeptWhenCreating : kTracesKept;
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  uint64_t remaining = traces.size();
  for (const Found& t : traces) {
    // Age in whole seconds; a modification time ahead of `now` is never old.
    const bool old = t.modified.tv_sec <= now_s && now_s - t.modified.tv_sec >= kTraceMaxAge.count();
    if (!(remaining > keep || t.preparing || old)) continue;
    int rc;
    do rc = ::flock(t.file.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) continue;  // held by its live writer (or not lockable): it stays
    if (::unlink(t.path.c_str()) != 0) return fail(FileError::from_errno("delete trace", t.path, errno));
    --remaining;
  }
  return remaining;
}

Result<void, FileError> maintain_locked(const fs::path& root, bool remove_all) {
  const fs::path directory = root / "performance";
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(FileError::from_errno("inspect performance folder", directory, errno));
  }
  if (!S_ISDIR(st.st_mode)) return fail(other_error("Invalid performance storage"));
  auto lock = directory_lock(directory);
  if (!lock) return fail(std::move(lock).error());
  auto left = cleanup(directory, remove_all, false);
  if (!left) return fail(std::move(left).error());
  return {};
}

void maintain_performance(const fs::path& root) {
  bool busy = false;
  auto lock = FileLock::try_lock_exclusive(root / "diagnostics.lock", busy);
  if (!lock || busy) return;
  auto settings = config::Settings::read(root / "settings.json");
  const bool remove_all = !settings || !settings->diagnostics_enabled;
  (void)maintain_locked(root, remove_all);
}

}  // namespace vd::performance
