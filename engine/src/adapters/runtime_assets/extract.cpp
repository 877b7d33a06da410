// Unpacking the runtime archive with libarchive. Built into the libarchive module
// (libvd-archive.so); the engine reaches `extract` through extract_loader.cpp.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "adapters/runtime_assets/archive_module.hpp"

namespace vd::adapters::runtime_assets {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 65536;

Error message(std::string text) { return {Error::Kind::Message, std::move(text)}; }

// A member name as plain relative components: "./" prefixes and repeated or trailing slashes
// dropped. Empty for the archive's top folder itself; nothing for a name that is refused.
std::optional<std::string> member_name(const char* raw) {
  if (raw == nullptr) return std::nullopt;
  const std::string_view name(raw);
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    start = end + 1;
  }
  return out;
}

struct ArchiveReadDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadDeleter>;

// A reader of the tar.gz at `archive`, or nothing when it cannot be opened.
ArchiveReader open_archive(const fs::path& archive) {
  ArchiveReader in(archive_read_new());
  if (!in) return nullptr;
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive.c_str(), kChunk) != ARCHIVE_OK) return nullptr;
  return in;
}

// Copies the current entry's data, failing as soon as it reaches past `limit` bytes (a header
// may understate what follows, and a sparse entry may place data far out).
bool copy_data(struct archive* in, struct archive* out, uint64_t limit) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK) return false;
    if (offset < 0 || static_cast<uint64_t>(offset) > limit || size > limit - static_cast<uint64_t>(offset)) {
      return false;
    }
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return false;
  }
}

}  // namespace

Result<std::optional<std::string>, Error> read_archive_member(const fs::path& archive, const std::string& name,
                                                              uint64_t max_bytes) {
  ArchiveReader in = open_archive(archive);
  if (!in) return fail(message(kExtractionFailed));
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) return std::optional<std::string>{};
    if (r != ARCHIVE_OK) return fail(message(kExtractionFailed));
    const auto member = member_name(archive_entry_pathname(entry));
    if (!member || *member != name || archive_entry_filetype(entry) != AE_IFREG) continue;
    const la_int64_t size = archive_entry_size(entry);
    if (size < 0 || static_cast<uint64_t>(size) > max_bytes) return fail(message(kExtractionFailed));
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      const la_ssize_t n = archive_read_data(in.get(), text.data() + got, text.size() - got);
      if (n <= 0) return fail(message(kExtractionFailed));
      got += static_cast<std::size_t>(n);
    }
    return std::optional<std::string>(std::move(text));
  }
}

Result<void, Error> extract_bounded(const fs::path& archive, const fs::path& directory, const DeclaredSizes& sizes) {
  // The inventory names paths as verification reads them; the archive's spelling of a path may
  // differ ("./" prefixes, doubled slashes), so both are compared in their plain form.
  DeclaredSizes declared;
  for (const auto& [path, bytes] : sizes) {
    if (auto plain = member_name(path.c_str()); plain && !plain->empty()) declared[*plain] = bytes;
  }
  ArchiveReader in = open_archive(archive);
  std::unique_ptr<struct archive, ArchiveWriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail(message(kExtractionFailed));
  // No owner (files belong to the extracting user), no ACLs, attributes or flags; modes as
  // archived; nothing already on disk is replaced. The folder is fresh and private to this
  // preparation and no link is ever written, so nothing can redirect a write.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::set<std::string> written;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(message(kExtractionFailed));
    const auto name = member_name(archive_entry_pathname(entry));
    const mode_t type = archive_entry_filetype(entry);
    if (!name || archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
        (type != AE_IFREG && type != AE_IFDIR)) {
      return fail(message(kExtractionFailed));
    }
    if (name->empty()) {
      if (type != AE_IFDIR) return fail(message(kExtractionFailed));
      continue;  // the archive's own top folder: `directory` itself
    }
    uint64_t limit = 0;
    if (type == AE_IFREG) {
      // A file the inventory does not list, one given twice, or one larger than listed is
      // refused before any of it is written.
      const auto listed = declared.find(*name);
      const la_int64_t size = archive_entry_size(entry);
      if (listed == declared.end() || !written.insert(*name).second || size < 0 ||
          static_cast<uint64_t>(size) > listed->second) {
        return fail(message(kExtractionFailed));
      }
      limit = listed->second;
    }
    const fs::path target = directory / *name;
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(message(kExtractionFailed));
    if (type == AE_IFREG && archive_entry_size(entry) > 0 && !copy_data(in.get(), out.get(), limit)) {
      return fail(message(kExtractionFailed));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(message(kExtractionFailed));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(message(kExtractionFailed));
  return {};
}

}  // namespace vd::adapters::runtime_assets
