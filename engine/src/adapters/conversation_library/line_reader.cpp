#include "adapters/conversation_library/line_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vd::adapters {
namespace {

constexpr std::size_t kMinCapacity = 4096;
// Reads of 64 KiB: a buffer of that size is reused from the heap rather than mapped afresh.
constexpr std::size_t kReadCapacity = 64 * 1024;

}  // namespace

LineReader::LineReader(UniqueFd fd, std::filesystem::path path, std::size_t capacity, std::size_t max_line_bytes)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      buf_(new char[capacity]),
      capacity_(capacity),
      max_line_(max_line_bytes) {}

Result<LineReader, FileError> LineReader::open(const std::filesystem::path& path, std::size_t max_line_bytes) {
  // Non-blocking, so that opening a FIFO returns at once and the type check refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(FileError::from_errno("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(FileError::from_errno("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(FileError::from_errno("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(FileError::from_errno("read", path, EINVAL));
  // Small files are read whole at once; larger ones through a buffer of the read size.
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t capacity = std::clamp(size + 1, kMinCapacity, kReadCapacity);
  return LineReader(std::move(fd), path, capacity, max_line_bytes);
}

bool LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    const std::size_t grown = std::min(std::max(capacity_ * 2, kReadCapacity), max_line_ + kReadCapacity);
    std::unique_ptr<char[]> bigger(new char[grown]);
    std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    capacity_ = grown;
  }
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf_.get() + end_, capacity_ - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = FileError::from_errno("read", path_, errno);
      return false;
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

bool LineReader::next(std::string_view& line) {
  if (failed()) return false;
  for (;;) {
    const char* base = buf_.get();
    const std::size_t from = begin_ + scanned_;
    const void* nl = from < end_ ? std::memchr(base + from, '\n', end_ - from) : nullptr;
    std::size_t stop = 0;
    if (nl != nullptr) {
      stop = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
    } else {
      scanned_ = end_ - begin_;
      if (scanned_ > max_line_) {
        error_ = FileError::from_errno("read", path_, EFBIG);
        return false;
      }
      if (!eof_) {
        if (!fill()) return false;
        continue;
      }
      if (begin_ == end_) return false;
      stop = end_;
    }
    if (stop - begin_ > max_line_) {
      error_ = FileError::from_errno("read", path_, EFBIG);
      return false;
    }
    line_ended_ = stop < end_;
    line = std::string_view(base + begin_, stop - begin_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    begin_ = stop < end_ ? stop + 1 : end_;
    scanned_ = 0;
    return true;
  }
}

}  // namespace vd::adapters
