#include "diagnostics/queue_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "common/files.hpp"

namespace vd::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kQueueTooLarge = "Diagnostic queue exceeds the size limit";
constexpr std::string_view kAcceptanceTooLarge = "Invalid diagnostic acceptance counter";
constexpr std::size_t kTempSuffixLength = 6;
// Attempts at a fresh temporary name before a collision is reported.
constexpr int kTempNameAttempts = 16;

// A double-ended queue written and read as a JSON array.
template <class T>
struct DequeCodec {
  static json::Status read(json::Deserializer& d, std::deque<T>& out) {
    std::vector<T> items;
    VD_JSON_TRY(json::Codec<std::vector<T>>::read(d, items));
    out.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return nullptr;
  }
  static void write(json::Writer& w, const std::deque<T>& items) {
    w.begin_array();
    for (const T& item : items) json::Codec<T>::write(w, item);
    w.end_array();
  }
};

QueueFileError os_error(std::string_view what, const fs::path& path, int code) {
  return {QueueFileError::Kind::Io, code, FileError::from_errno(what, path, code).text};
}

QueueFileError from_file_error(const FileError& e) {
  return {QueueFileError::Kind::Io, e.code, e.text};
}

QueueFileError json_error(const json::Error& e) {
  bool early_end = std::string_view(e.message).starts_with("EOF while parsing");
  return {early_end ? QueueFileError::Kind::UnexpectedEof : QueueFileError::Kind::InvalidData, 0, e.message};
}

using Fd = UniqueFd;

// The whole file at `path`, std::nullopt when it does not exist, or an error; a file above
// `limit` bytes, or one that is not a regular file, is refused.
Result<std::optional<std::string>, QueueFileError> read_limited(const fs::path& path, uint64_t limit,
                                                                std::string_view too_large) {
  auto bytes = read_file(path, static_cast<std::size_t>(limit));
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const int code = bytes.error().code;
  if (code == ENOENT) return std::optional<std::string>{};
  if (code == EFBIG) return fail(QueueFileError{QueueFileError::Kind::InvalidData, 0, std::string(too_large)});
  return fail(from_file_error(bytes.error()));
}

// Replaces `target` (inside `dir`) with `bytes` through a new ".tmp" file in `dir`, created
// exclusively with mode 0600, written, synced and renamed. On failure the temporary file is
// removed and the previous document is untouched.
Result<void, QueueFileError> replace_document(const fs::path& dir, const fs::path& target, std::string_view bytes) {
  if (auto made = ensure_private_dir(dir); !made) return fail(from_file_error(made.error()));

  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    tmp = dir / (".tmp" + random_name_suffix(kTempSuffixLength));
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return fail(os_error("create", tmp, errno));
  }
  if (fd < 0) return fail(os_error("create", tmp, EEXIST));
  Fd guard(fd);

  auto abandon = [&](std::string_view what) {
    int code = errno;
    if (guard.get() >= 0) ::close(guard.release());
    ::unlink(tmp.c_str());
    return fail(os_error(what, target, code));
  };
  // The mode is set explicitly so the umask cannot widen or narrow it.
  if (::fchmod(fd, kPrivateFileMode) != 0) return abandon("chmod");
  if (!write_all(fd, bytes)) return abandon("write");
  if (::fsync(fd) != 0) return abandon("fsync");
  if (::close(guard.release()) != 0) return abandon("close");
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon("rename");

  // The document is in place; syncing the folder makes the rename durable. A failure here
  // does not undo the replacement, so it is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

const json::RecordDesc& json_describe(json::Tag<Queue>) {
  static const auto d = [] {
    json::FieldDesc accepted = json::field<&Queue::accepted>("accepted", {.defaulted = true});
    // Kept only for reading older files: never written.
    accepted.skip = [](const void*) { return true; };
    return json::record<Queue>("Queue", json::Unknown::Reject, {
        json::field<&Queue::events, DequeCodec<Event>>("events"),
        json::field<&Queue::receipts, DequeCodec<Receipt>>("receipts", {.defaulted = true}),
        json::field<&Queue::counters>("counters", {.defaulted = true}),
        json::field<&Queue::recent>("recent"),
        std::move(accepted),
    });
  }();
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Acceptance>) {
  static const auto d = json::record<Acceptance>("Acceptance", json::Unknown::Reject, {
      json::field<&Acceptance::accepted>("accepted"),
  });
  return d;
}

fs::path diagnostics_dir(const fs::path& root) { return root / "diagnostics"; }
fs::path queue_path(const fs::path& root) { return diagnostics_dir(root) / "queue.json"; }
fs::path acceptance_path(const fs::path& root) { return diagnostics_dir(root) / "accepted.json"; }

Result<Queue, QueueFileError> load_checked(const fs::path& root) {
  auto read = read_limited(queue_path(root), kQueueFileLimit, kQueueTooLarge);
  if (!read) return fail(std::move(read).error());
  const std::optional<std::string>& bytes = *read;
  if (!bytes) return Queue{};
  auto queue = json::from_text<Queue>(*bytes);
  if (!queue) return fail(json_error(queue.error()));
  return std::move(*queue);
}

Queue load(const fs::path& root) {
  auto queue = load_checked(root);
  if (!queue) return Queue{};
  return std::move(*queue);
}

Result<void, QueueFileError> save(const fs::path& root, const Queue& queue) {
  return replace_document(diagnostics_dir(root), queue_path(root), json::to_compact(queue));
}

Result<void, QueueFileError> save_document(const fs::path& root, const std::vector<uint64_t>& accepted) {
  Acceptance doc{accepted};
  return replace_document(diagnostics_dir(root), acceptance_path(root), json::to_compact(doc));
}

Result<std::vector<uint64_t>, QueueFileError> acceptance(const fs::path& root,
                                                         const std::vector<uint64_t>& fallback) {
  auto read = read_limited(acceptance_path(root), kAcceptanceFileLimit, kAcceptanceTooLarge);
  if (!read) return fail(std::move(read).error());
  const std::optional<std::string>& bytes = *read;
  if (!bytes) return fallback;
  auto doc = json::from_text<Acceptance>(*bytes);
  if (!doc) return fail(json_error(doc.error()));
  return std::move(doc->accepted);
}

}  // namespace vd::diagnostics
