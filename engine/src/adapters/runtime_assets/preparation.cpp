#include "adapters/runtime_assets/preparation.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "adapters/runtime_assets/error_makers.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/subprocess.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"
#include "platform/http/http.hpp"

namespace vd::adapters::runtime_assets {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 65536;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// The staging folder of one preparation: removed with everything in it unless kept.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  ~Staging() {
    if (!keep_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

// Counts, hashes and writes the archive as it arrives, reporting progress at most four times a
// second.
class ArchiveWriter {
 public:
  ArchiveWriter(platform::DurableFile& file, const fs::path& path, const Release& release,
                const std::optional<fs::path>& progress_path)
      : file_(file), path_(path), release_(release), progress_path_(progress_path),
        last_report_(platform::effects().monotonic_now()) {}

  // False once the transfer must stop; `error()` says why.
  bool accept(std::string_view piece) {
    received_ += piece.size();
    if (received_ > release_.bytes) {
      error_ = message(kDownloadTooLarge);
      return false;
    }
    if (auto written = file_.write(piece); !written) {
      error_ = io(written.error().text);
      return false;
    }
    hasher_.update(piece);
    const auto now = platform::effects().monotonic_now();
    if (now - last_report_ >= kProgressInterval) {
      last_report_ = now;
      if (auto reported = progress(progress_path_, "download", received_, release_.bytes); !reported) {
        error_ = reported.error();
        return false;
      }
    }
    return true;
  }

  // After the last piece: the size and digest must be the release's.
  Result<void, Error> finish() {
    if (received_ != release_.bytes || hasher_.finish_hex() != release_.sha256) return fail(message(kDownloadMismatch));
    if (auto committed = file_.commit(); !committed) {
      const FileError& e = committed.error();
      return fail(io_errno(e.operation == "fsync" ? "sync" : e.operation, path_, e.code));
    }
    return progress(progress_path_, "download", received_, release_.bytes);
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  platform::DurableFile& file_;
  const fs::path& path_;
  const Release& release_;
  const std::optional<fs::path>& progress_path_;
  std::chrono::steady_clock::time_point last_report_;
  uint64_t received_ = 0;
  Hasher hasher_{HashAlgorithm::sha256};
  std::optional<Error> error_{};
};

Result<void, Error> read_local(const fs::path& source, ArchiveWriter& writer) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(io_errno("open", source, errno));
  std::string buffer(kChunk, '\0');
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno("read", source, errno));
    }
    if (n == 0) return {};
    if (!writer.accept(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return fail(*writer.error());
  }
}

Result<void, Error> fetch(const std::string& url, ArchiveWriter& writer, const PreparationHost& host) {
  platform::http::ClientOptions options;
  options.timeout = host.download_timeout;
  options.connect_timeout = host.connect_timeout;
  options.follow_redirects = true;
  options.max_redirects = 5;
  options.keep_connections = false;
  options.https_only = true;
  options.ca_file = host.ca_file;
  const platform::http::Client client(options);
  platform::http::Request request{.url = url};
  request.body_sink = [&writer](std::string_view piece) { return writer.accept(piece); };
  auto sent = client.send(request);
  // The writer's own reason (too large, a write error) wins over the transfer's.
  if (writer.error()) return fail(*writer.error());
  if (!sent) return fail(message(sent.error().text()));
  return {};
}

// Puts the prepared folder at `target`: a rename when nothing is there, else one exchange of the
// two folders, which leaves the previous one at `prepared`.
Result<void, Error> install(const fs::path& prepared, const fs::path& target) {
  const std::string from = prepared.string();
  const std::string to = target.string();
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
    return fail(message(kInvalidRuntimePath));
  }
  struct stat st {};
  if (::lstat(to.c_str(), &st) != 0) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(io_errno("rename", prepared, errno));
    return {};
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(io_errno("exchange", target, errno));
  // A file system without exchange: move the old folder aside and the new one in, undoing the
  // first move when the second fails.
  const fs::path aside = prepared.parent_path() / "previous";
  if (::rename(to.c_str(), aside.c_str()) != 0) return fail(io_errno("rename", target, errno));
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int code = errno;
    ::rename(aside.c_str(), to.c_str());
    return fail(io_errno("rename", prepared, code));
  }
  if (::rename(aside.c_str(), from.c_str()) != 0) return fail(io_errno("rename", aside, errno));
  return {};
}

}  // namespace

Result<void, Error> download(const std::string& url, const fs::path& archive, const Release& release,
                             const std::optional<fs::path>& progress_path, const PreparationHost& host) {
  auto parts = platform::http::parse_url_parts(url);
  if (!parts) return fail(message(parts.error().text()));
  std::optional<fs::path> local;
  if (parts->scheme == "file") {
    if (parts->host || parts->path.empty() || parts->path.front() != '/' ||
        parts->path.find('\0') != std::string::npos) {
      return fail(message(kInvalidLocalArchive));
    }
    local = fs::path(parts->path);
  }
  // A scratch file of the staging folder, which goes once the archive is unpacked: the folder
  // needs no sync of its own.
  platform::ReplaceOptions options;
  options.sync_folder = false;
  auto out = platform::DurableFile::create(archive, options);
  if (!out) return fail(io(out.error().text));
  ArchiveWriter writer(*out, archive, release, progress_path);
  auto received = local ? read_local(*local, writer) : fetch(url, writer, host);
  if (!received) return received;
  return writer.finish();
}

Result<void, Error> runtime_load_check(const fs::path& runtime, const fs::path& resource_root,
                                       std::chrono::milliseconds limit) {
  auto scratch = TemporaryDirectory::create("viduza-dazo-runtime-check-");
  if (!scratch) return fail(io(scratch.error().text));
  const std::string temp = scratch->path().string();
  Subprocess check;
  check.argv = {(runtime / "python/bin/python3.11").string(),
                (resource_root / "runtime-verifier/verify.py").string(),
                runtime.string(),
                "--installed",
                "--report",
                (scratch->path() / "report.json").string()};
  check.env = {"PATH=/usr/bin:/bin",         "HOME=" + temp,           "TMPDIR=" + temp,
               "PYTHONDONTWRITEBYTECODE=1", "PYTHONNOUSERSITE=1",     "HF_HUB_OFFLINE=1"};
  check.working_dir = scratch->path();
  check.time_limit = limit;
  auto ran = check.run();
  if (!ran) return fail(io(ran.error().text));
  if (ran->succeeded()) return {};
  std::string shown = ran->stderr_data.substr(0, kLoadCheckOutputLimit);
  // The cut may split a character; only what is left before it is shown.
  if (!is_valid_utf8(shown)) {
    std::size_t keep = shown.size();
    for (std::size_t back = 0; back < 4 && keep > 0; ++back) {
      --keep;
      if ((static_cast<unsigned char>(shown[keep]) & 0xC0) != 0x80) break;
    }
    shown.resize(keep);
  }
  if (!is_valid_utf8(shown)) return fail(io("The runtime load check's error output is not UTF-8 text"));
  if (ran->timed_out) shown += "The load check did not finish in time.\n";
  return fail(message(kLoadCheckFailed + shown));
}

Result<void, Error> prepare(const fs::path& runtime, const fs::path& resource_root, const Release& release,
                            const std::optional<fs::path>& progress_path, const PreparationHost& host) {
  const auto limit = host.load_check_limit;
  return prepare_with(
      runtime, resource_root, release, progress_path,
      [limit](const fs::path& dir, const fs::path& root) { return runtime_load_check(dir, root, limit); }, host);
}

Result<void, Error> prepare_with(const fs::path& runtime, const fs::path& resource_root, const Release& release,
                                 const std::optional<fs::path>& progress_path, const LoadCheck& load_check,
                                 const PreparationHost& host) {
  if (auto valid = validate_release(release); !valid) return valid;
  // Relative locations would depend on the current directory, and the load check runs a program
  // from both.
  if (!runtime.is_absolute() || !resource_root.is_absolute()) return fail(message(kRelativeLocation));
  fs::path target = runtime;
  if (!target.has_filename()) target = target.parent_path();
  const fs::path store = target.parent_path();
  if (store.empty() || store == target) return fail(message(kMissingStore));
  std::error_code ec;
  fs::create_directories(store, ec);
  if (ec) return fail(io_errno("create directory", store, ec.value()));

  auto lock = FileLock::open(store / "prepare.lock");
  if (!lock) return fail(io(lock.error().text));
  auto attempt = lock->try_exclusive();
  if (!attempt || *attempt != FileLock::Attempt::Locked) return fail(message(kAlreadyRunning));

  if (ready(target, release, host.os_release)) return {};
  if (verify(target, release)) {
    if (auto reported = progress(progress_path, "verify", std::nullopt, release.bytes); !reported) return reported;
    if (auto checked = load_check(target, resource_root); !checked) return checked;
    auto fresh = receipt(release.sha256, host.os_release);
    if (!fresh) return fail(fresh.error());
    return atomic_json(target / "prepared.json", *fresh);
  }

  std::string pattern = (store / "pending-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(io_errno("create directory", store / "pending-", errno));
  Staging staging{fs::path(pattern)};
  const fs::path archive = staging.path() / "runtime.tar.gz";
  const fs::path extracted = staging.path() / "runtime";

  if (auto reported = progress(progress_path, "download", uint64_t{0}, release.bytes); !reported) return reported;
  if (auto fetched = download(release.url, archive, release, progress_path, host); !fetched) return fetched;

  if (auto reported = progress(progress_path, "extract", std::nullopt, release.bytes); !reported) return reported;
  // Never group- or world-writable, whatever the umask: verification refuses such a folder.
  if (::mkdir(extracted.c_str(), 0755) != 0) return fail(io_errno("create directory", extracted, errno));
  if (auto unpacked = extract(archive, extracted, release.inventory_sha256); !unpacked) return unpacked;

  if (auto reported = progress(progress_path, "verify", std::nullopt, release.bytes); !reported) return reported;
  if (auto verified = verify(extracted, release); !verified) return verified;
  if (auto checked = load_check(extracted, resource_root); !checked) return checked;
  auto fresh = receipt(release.sha256, host.os_release);
  if (!fresh) return fail(fresh.error());
  if (auto written = atomic_json(extracted / "prepared.json", *fresh); !written) return written;

  struct stat st {};
  const bool replacing = ::lstat(target.c_str(), &st) == 0;
  if (auto installed = install(extracted, target); !installed) return installed;
  // After an exchange the staging folder holds the previous runtime; it is left for the user.
  if (replacing) staging.keep();
  if (::rename(identity_cache_path(extracted).c_str(), identity_cache_path(target).c_str()) != 0) {
    return fail(io_errno("rename", identity_cache_path(extracted), errno));
  }
  return ready(target, release, host.os_release);
}

}  // namespace vd::adapters::runtime_assets
