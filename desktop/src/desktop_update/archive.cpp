// Zip archive validation and unpacking.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"
#include "desktop_update/bundle.hpp"

namespace desktop::desktop_update::bundle {

using vd::fail;

namespace {

const Code kInvalid = "update_invalid_archive";
const Code kTooLarge = "update_archive_too_large";

std::vector<std::string_view> components(std::string_view path) { return vd::split_at(path, '/'); }

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

// Reads an entry to its end, handing each block to `sink` (false: "update_io"). An entry that does
// not decompress, or gives other than `size` bytes, is "update_invalid_archive".
template <class Sink>
vd::Result<void, Code> read_entry(zip_file_t* file, uint64_t size, Sink sink) {
  char buffer[65536];
  uint64_t produced = 0;
  for (;;) {
    zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) return fail(kInvalid);
    if (got == 0) break;
    produced += static_cast<uint64_t>(got);
    if (produced > size) return fail(kInvalid);
    if (!sink(std::string_view(buffer, static_cast<size_t>(got)))) return fail(kIo);
  }
  if (produced != size) return fail(kInvalid);
  return {};
}

enum class Kind { Directory, File, Link };

struct Entry {
  zip_uint64_t index = 0;
  std::string name;  // trailing '/' removed
  Kind kind = Kind::File;
  uint32_t mode = 0;
  uint64_t size = 0;
  std::string link_target;
};

uint64_t little_endian(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool read_at(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got, offset += static_cast<uint64_t>(got), size -= static_cast<size_t>(got);
  }
  return true;
}

// The entry names exactly as the central directory stores them, in its order; none when it
// cannot be read. libzip hands names over with any NUL byte turned into a space, so the bytes
// are read here to refuse such names.
std::optional<std::vector<std::string>> raw_names(const std::filesystem::path& archive, uint64_t max_entries) {
  vd::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The end record (22 bytes and a comment of up to 65535), found from the end.
  const uint64_t tail_size = std::min<uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(tail_size);
  if (tail_size < 22 || !read_at(fd.get(), size - tail_size, tail.data(), tail.size())) return std::nullopt;
  std::optional<uint64_t> end;
  for (uint64_t i = tail_size - 22 + 1; i-- > 0;) {
    const unsigned char* p = tail.data() + i;
    if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6 && i + 22 + little_endian(p + 20, 2) <= tail_size) {
      end = size - tail_size + i;
      break;
    }
  }
  if (!end) return std::nullopt;
  const unsigned char* e = tail.data() + (*end - (size - tail_size));
  uint64_t count = little_endian(e + 10, 2);
  uint64_t offset = little_endian(e + 16, 4);
  if (count == 0xFFFF || offset == 0xFFFFFFFF || little_endian(e + 12, 4) == 0xFFFFFFFF) {
    // Zip64: the locator right before the end record names the Zip64 end record.
    unsigned char locator[20], record[56];
    if (*end < 20 || !read_at(fd.get(), *end - 20, locator, sizeof locator) ||
        little_endian(locator, 4) != 0x07064b50 ||
        !read_at(fd.get(), little_endian(locator + 8, 8), record, sizeof record) ||
        little_endian(record, 4) != 0x06064b50)
      return std::nullopt;
    count = little_endian(record + 32, 8);
    offset = little_endian(record + 48, 8);
  }
  if (count > max_entries) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    unsigned char header[46];
    if (!read_at(fd.get(), offset, header, sizeof header) || little_endian(header, 4) != 0x02014b50) return std::nullopt;
    const uint64_t name_size = little_endian(header + 28, 2);
    std::string name(static_cast<size_t>(name_size), '\0');
    if (!read_at(fd.get(), offset + 46, name.data(), name.size())) return std::nullopt;
    names.push_back(std::move(name));
    offset += 46 + name_size + little_endian(header + 30, 2) + little_endian(header + 32, 2);
  }
  return names;
}

// Reads and checks every entry; returns them in central-directory order.
vd::Result<std::vector<Entry>, Code> check(zip_t* za, const std::filesystem::path& archive, std::string_view app_name,
                                           const Limits& limits) {
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return fail(kInvalid);
  if (static_cast<uint64_t>(count) > limits.max_entries) return fail(kInvalid);
  const auto stored_names = raw_names(archive, limits.max_entries);
  if (!stored_names || stored_names->size() != static_cast<uint64_t>(count)) return fail(kInvalid);

  std::vector<Entry> entries;
  std::set<std::string> seen, links;
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
      return fail(kInvalid);
    std::string_view raw = st.name;
    // The stored bytes, NUL included, must be the name libzip reads.
    if ((*stored_names)[i] != raw) return fail(kInvalid);
    if (!vd::is_valid_utf8(raw)) return fail(kInvalid);
    const char* decoded = zip_get_name(za, i, ZIP_FL_ENC_GUESS);
    if (!decoded || raw != decoded) return fail(kInvalid);

    bool directory_name = !raw.empty() && raw.back() == '/';
    std::string_view name = raw;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (!safe_path(name)) return fail(kInvalid);
    auto parts = components(name);
    if (parts[0] != app_name && parts[0] != "__MACOSX") return fail(kInvalid);
    if (!seen.insert(vd::ascii_lower(name)).second) return fail(kInvalid);
    if (parts[0] == "__MACOSX" && parts.size() > 1) {
      std::string rest(name.substr(std::string_view("__MACOSX/").size()));
      size_t last = rest.rfind('/');
      size_t base = last == std::string::npos ? 0 : last + 1;
      if (rest.compare(base, 2, "._") == 0) rest.erase(base, 2);
      if (!safe_path(rest) || components(rest)[0] != app_name) return fail(kInvalid);
    }

    if (total > UINT64_MAX - st.size) return fail(kInvalid);
    total += st.size;
    if (total > limits.max_total_bytes) return fail(kTooLarge);

    Entry e{i, std::string(name), directory_name ? Kind::Directory : Kind::File, 0, st.size, {}};
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0) return fail(kInvalid);
    uint32_t mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    e.mode = mode & 07777;
    switch (mode & S_IFMT) {
      case 0: break;
      case S_IFDIR: e.kind = Kind::Directory; break;
      case S_IFREG: if (directory_name) return fail(kInvalid); break;
      case S_IFLNK: e.kind = Kind::Link; break;
      default: return fail(kInvalid);
    }
    if (e.kind == Kind::Directory && st.size != 0) return fail(kInvalid);

    ZipFile file(zip_fopen_index(za, i, 0));
    if (!file) return fail(kInvalid);
    if (e.kind == Kind::Link) {
      if (st.size > kMaxLinkBytes) return fail(kInvalid);
      std::string target(st.size, '\0');
      zip_int64_t got = zip_fread(file.get(), target.data(), target.size());
      char extra;
      if (got < 0 || static_cast<uint64_t>(got) != st.size || zip_fread(file.get(), &extra, 1) != 0)
        return fail(kInvalid);
      if (!vd::is_valid_utf8(target) || !safe_path(target)) return fail(kInvalid);
      e.link_target = std::move(target);
      links.insert(vd::ascii_lower(name));
    } else if (auto read = read_entry(file.get(), st.size, [](std::string_view) { return true; }); !read) {
      return fail(read.error());
    }
    entries.push_back(std::move(e));
  }

  for (const auto& e : entries) {
    std::string key = vd::ascii_lower(e.name);
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
      if (links.count(key.substr(0, slash))) return fail(kInvalid);
  }
  return entries;
}

vd::Result<Zip, Code> open_zip(const std::filesystem::path& archive) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(kIo);
  ::close(fd);
  int error = 0;
  // The consistency check compares every local header with its central-directory record.
  Zip za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!za) return fail(error == ZIP_ER_OPEN || error == ZIP_ER_READ ? kIo : kInvalid);
  return za;
}

// Opens (creating when missing) each folder of `parts` below `root`, never following a link.
vd::Result<vd::UniqueFd, Code> open_parent(int root, const std::vector<std::string_view>& parts, size_t depth) {
  vd::UniqueFd dir(::dup(root));
  if (dir.get() < 0) return fail(kIo);
  for (size_t i = 0; i < depth; ++i) {
    std::string name(parts[i]);
    if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return fail(kIo);
    vd::UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(errno == ENOTDIR || errno == ELOOP ? kInvalid : kIo);
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

bool safe_path(std::string_view path) {
  if (path.empty()) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  for (auto part : components(path))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

vd::Result<void, Code> validate_archive(const std::filesystem::path& archive, std::string_view app_name,
                                        const Limits& limits) {
  VD_TRY_ASSIGN(za, open_zip(archive));
  VD_TRY(check(za.get(), archive, app_name, limits));
  return {};
}

vd::Result<void, Code> extract_archive(const std::filesystem::path& archive, std::string_view app_name,
                                       const std::filesystem::path& staging, const Limits& limits) {
  VD_TRY_ASSIGN(za, open_zip(archive));
  VD_TRY_ASSIGN(entries, check(za.get(), archive, app_name, limits));

  vd::UniqueFd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(kIo);
  for (const auto& e : entries) {
    auto parts = components(e.name);
    if (parts[0] == "__MACOSX") continue;
    bool is_dir = e.kind == Kind::Directory;
    VD_TRY_ASSIGN(parent, open_parent(root.get(), parts, parts.size() - 1));
    std::string leaf(parts.back());
    if (is_dir) {
      mode_t mode = e.mode ? (e.mode & 0755) | 0700 : 0755;
      if (::mkdirat(parent.get(), leaf.c_str(), mode) != 0) {
        struct stat st {};
        if (errno != EEXIST || ::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
          return fail(kInvalid);
      }
      ::fchmodat(parent.get(), leaf.c_str(), mode, 0);
      continue;
    }
    if (e.kind == Kind::Link) {
      if (::symlinkat(e.link_target.c_str(), parent.get(), leaf.c_str()) != 0)
        return fail(errno == EEXIST ? kInvalid : kIo);
      continue;
    }
    // No set-id or sticky bits from an archive; owner can always read and write.
    mode_t mode = e.mode ? (e.mode & 0777) | 0600 : 0644;
    vd::UniqueFd out(::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return fail(errno == EEXIST ? kInvalid : kIo);
    ZipFile file(zip_fopen_index(za.get(), e.index, 0));
    if (!file) return fail(kInvalid);
    const int fd = out.get();
    VD_TRY(read_entry(file.get(), e.size, [fd](std::string_view block) { return vd::write_all(fd, block); }));
    // Synced here, not through the seam's durable writer: that writer works by path, and this
    // file is made only through folder descriptors opened without following links, so that no
    // link an archive brings can carry a write out of the staging folder.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return fail(kIo);
  }
  return {};
}

}  // namespace desktop::desktop_update::bundle
