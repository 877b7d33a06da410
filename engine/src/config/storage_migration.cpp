#include "config/storage_migration.hpp"
#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <set>

#include "platform/locks/runtime_locks.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "platform/effects/effects.hpp"

namespace vd::config::storage_migration {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 131072;
constexpr const char* kInvalidUtf8 = "path contains invalid UTF-8 characters";
constexpr const char* kJournalName = "storage-migration.json";

// ---- JSON forms ------------------------------------------------------------------------

struct PlanJson {
  Target target = Target::Conversations;
  std::string source;
  std::string destination;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::string revision;
};

struct StatusJson {
  PlanJson plan;
  std::string phase;
  uint64_t copied_bytes = 0;
  std::optional<std::string> error;
  std::string active;
};

}  // namespace

const json::EnumDesc& json_describe(json::Tag<Target>) {
  static const auto d =
      json::enumeration<Target>("Target", {{Target::Conversations, "conversations"}, {Target::Audio, "audio"}});
  return d;
}

namespace {

const json::RecordDesc& json_describe(json::Tag<PlanJson>) {
  static const auto d = json::record<PlanJson>("Plan", json::Unknown::Ignore, {
      json::field<&PlanJson::target>("target"),
      json::field<&PlanJson::source>("source"),
      json::field<&PlanJson::destination>("destination"),
      json::field<&PlanJson::files>("files"),
      json::field<&PlanJson::bytes>("bytes"),
      json::field<&PlanJson::revision>("revision"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<StatusJson>) {
  static const auto d = json::record<StatusJson>("Status", json::Unknown::Ignore, {
      json::field<&StatusJson::plan>("plan"),
      json::field<&StatusJson::phase>("phase"),
      json::field<&StatusJson::copied_bytes>("copied_bytes"),
      json::field<&StatusJson::error>("error"),
      json::field<&StatusJson::active>("active"),
  });
  return d;
}

Result<std::string, Error> path_text(const fs::path& p) {
  if (!is_valid_utf8(p.native())) return fail(Error::json(kInvalidUtf8));
  return p.native();
}

Result<PlanJson, Error> to_json_form(const Plan& p) {
  auto source = path_text(p.source);
  if (!source) return fail(std::move(source).error());
  auto destination = path_text(p.destination);
  if (!destination) return fail(std::move(destination).error());
  return PlanJson{p.target, *source, *destination, p.files, p.bytes, p.revision};
}

Result<StatusJson, Error> to_json_form(const Status& s) {
  auto plan = to_json_form(s.plan);
  if (!plan) return fail(std::move(plan).error());
  auto active = path_text(s.active);
  if (!active) return fail(std::move(active).error());
  return StatusJson{*plan, s.phase, s.copied_bytes, s.error, *active};
}

Plan from_json_form(const PlanJson& p) { return Plan{p.target, p.source, p.destination, p.files, p.bytes, p.revision}; }

Status from_json_form(const StatusJson& s) {
  return Status{from_json_form(s.plan), s.phase, s.copied_bytes, s.error, s.active};
}

// ---- Small file-system helpers ---------------------------------------------------------

Error io_errno(std::string_view what, const fs::path& path, int code) {
  return Error::io(FileError::from_errno(what, path, code));
}

using Fd = UniqueFd;

Result<fs::path, Error> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return fail(io_errno("canonicalize", p, ec.value()));
  return c;
}

// True when `inner` equals `outer` or lies below it, compared component by component.
bool within_or_equal(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entry_exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

Result<void, Error> sync_folder(const fs::path& dir) {
  if (auto synced = platform::sync_folder(dir); !synced) return fail(Error::io(synced.error()));
  return {};
}

ssize_t read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

const std::string& root_of(const Settings& s, Target target) {
  return target == Target::Conversations ? s.storage_root : s.audio_storage_root;
}

Result<Settings, Error> read_settings(const fs::path& profile) {
  auto s = Settings::read(profile / "settings.json");
  if (!s) return fail(Error::settings(s.error()));
  return std::move(s).value();
}

bool is_audio_file(const fs::path& relative) {
  if (relative.extension() == ".wav") return true;
  for (const auto& part : relative) {
    if (part == "audios" || part == "echo-cancellation") return true;
  }
  return false;
}

Result<void, Error> walk(const fs::path& root, const fs::path& relative, Target target, std::vector<FileEntry>& out) {
  const fs::path dir = relative.empty() ? root : root / relative;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(io_errno("read directory", dir, ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path full = it->path();
    const fs::path rel = relative / full.filename();
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return fail(io_errno("metadata", full, errno));
    if (S_ISDIR(st.st_mode)) {
      VD_TRY(walk(root, rel, target, out));
    } else if (S_ISLNK(st.st_mode)) {
      return fail(Error::invalid("Symbolic links inside storage are not supported: " + full.native()));
    } else if (!S_ISREG(st.st_mode)) {
      return fail(Error::invalid("Unsupported file in storage: " + full.native()));
    } else if (is_audio_file(rel) == (target == Target::Audio)) {
      out.push_back(FileEntry{rel, static_cast<uint64_t>(st.st_size)});
    }
  }
  if (ec) return fail(io_errno("read directory", dir, ec.value()));
  return {};
}

Result<std::string, Error> revision_of(const fs::path& source, const Settings& s, const std::vector<FileEntry>& files) {
  Hasher h(HashAlgorithm::sha256);
  for (const std::string* root : {&s.storage_root, &s.audio_storage_root, &s.recording_root}) {
    if (!is_valid_utf8(*root)) return fail(Error::json(kInvalidUtf8));
  }
  h.update(json::to_compact(std::vector<std::string>{s.storage_root, s.audio_storage_root, s.recording_root}));
  for (const auto& f : files) {
    auto rel = path_text(f.relative);
    if (!rel) return fail(std::move(rel).error());
    h.update(json::to_compact(std::pair<std::string, uint64_t>{*rel, f.size}));
    const fs::path full = source / f.relative;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return fail(io_errno("metadata", full, errno));
    char mtime[64];
    std::snprintf(mtime, sizeof mtime, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec));
    h.update(mtime);
  }
  return h.finish_hex();
}

// ---- Copy and switch -------------------------------------------------------------------

Result<void, Error> make_private_dirs(const fs::path& dir, const fs::path& stop) {
  if (dir == stop || is_folder(dir)) return {};
  VD_TRY(make_private_dirs(dir.parent_path(), stop));
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return fail(io_errno("create directory", dir, errno));
  if (::chmod(dir.c_str(), kPrivateDirMode) != 0) return fail(io_errno("set directory mode", dir, errno));
  return {};
}

Result<void, Error> copy_file(const fs::path& from, const fs::path& to, uint64_t& copied_bytes) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return fail(io_errno("open", from, errno));
  // Folders are synced once the whole tree is copied.
  platform::ReplaceOptions options;
  options.replace_existing = false;
  options.sync_folder = false;
  auto out = platform::DurableFile::create(to, options);
  if (!out) return fail(Error::io(out.error()));
  std::vector<char> buf(kChunk);
  Hasher source_hash(HashAlgorithm::sha256);
  for (;;) {
    ssize_t n = read_some(in.get(), buf.data(), buf.size());
    if (n < 0) return fail(io_errno("read", from, errno));
    if (n == 0) break;
    if (auto w = out->write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) {
      return fail(Error::io(w.error()));
    }
    source_hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    copied_bytes += static_cast<uint64_t>(n);
  }
  if (auto committed = out->commit(); !committed) return fail(Error::io(committed.error()));

  Fd check(::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (check.get() < 0) return fail(io_errno("open", to, errno));
  Hasher copy_hash(HashAlgorithm::sha256);
  for (;;) {
    ssize_t n = read_some(check.get(), buf.data(), buf.size());
    if (n < 0) return fail(io_errno("read", to, errno));
    if (n == 0) break;
    copy_hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  if (copy_hash.finish() != source_hash.finish()) return fail(Error::invalid("Copied data verification failed."));
  return {};
}

Result<void, Error> copy_and_switch(const fs::path& profile, const Plan& plan, const std::vector<FileEntry>& files,
                                    std::vector<UsageLock>& root_held, Status& st) {
  const fs::path& dest = plan.destination;
  if (::mkdir(dest.c_str(), kPrivateDirMode) != 0) return fail(io_errno("create directory", dest, errno));
  if (::chmod(dest.c_str(), kPrivateDirMode) != 0) return fail(io_errno("set directory mode", dest, errno));
  VD_TRY(extend_root_locks(root_held, {dest}, true));

  for (const auto& f : files) {
    // The list comes from our own walk of the source; the check keeps a copy inside the
    // destination whatever the names hold.
    if (!path_within_root(dest, f.relative)) {
      return fail(Error::invalid("Unsupported file in storage: " + (plan.source / f.relative).native()));
    }
    const fs::path to = dest / f.relative;
    VD_TRY(make_private_dirs(to.parent_path(), dest));
    VD_TRY(copy_file(plan.source / f.relative, to, st.copied_bytes));
    VD_TRY(journal(profile, st));
  }

  const char* changed = "Source data changed during copying. Original storage remains active.";
  if (st.copied_bytes != plan.bytes) return fail(Error::invalid(changed));
  auto again = inspect(profile, plan.target, dest.parent_path(), false);
  if (!again) return fail(std::move(again).error());
  if (!(again->first == plan)) return fail(Error::invalid(changed));

  VD_TRY(sync_directories(dest));
  VD_TRY(sync_folder(dest.parent_path()));

  st.phase = "switching";
  VD_TRY(journal(profile, st));

  auto settings_lock = file_lock(profile / "settings.lock", true);
  if (!settings_lock) return fail(std::move(settings_lock).error());
  auto s = read_settings(profile);
  if (!s) return fail(std::move(s).error());
  auto named = canonical_of(root_of(*s, plan.target));
  if (!named) return fail(std::move(named).error());
  if (*named != plan.source) return fail(Error::invalid("Storage settings changed during migration."));
  (plan.target == Target::Conversations ? s->storage_root : s->audio_storage_root) = dest.native();
  if (auto w = profile::write_settings(profile, *s); !w) return fail(Error::profile(w.error()));
  VD_TRY(sync_folder(profile));
  return {};
}

}  // namespace

// ---- Public texts ----------------------------------------------------------------------

std::string_view text_of(Target target) { return target == Target::Audio ? "audio" : "conversations"; }

std::string_view folder_name(Target target) {
  return target == Target::Audio ? "Zozovezor Audio" : "Zozovezor Conversations";
}

std::string Error::text() const {
  switch (kind) {
    case Kind::InUse: return "Storage is in use. Wait for conversation processing or migration to finish.";
    case Kind::Io: return "Storage operation failed: " + detail;
    default: return detail;
  }
}

// ---- JSON ------------------------------------------------------------------------------

Result<Plan, Error> plan_from_json(std::string_view text) {
  auto p = json::from_text<PlanJson>(text);
  if (!p) return fail(Error::json(p.error().message));
  return from_json_form(*p);
}

Result<std::string, Error> output_json(const Plan& plan) {
  auto j = to_json_form(plan);
  if (!j) return fail(std::move(j).error());
  return json::to_value(*j).to_compact();
}

Result<std::string, Error> output_json(const std::optional<Status>& status) {
  if (!status) return std::string("null");
  auto j = to_json_form(*status);
  if (!j) return fail(std::move(j).error());
  return json::to_value(*j).to_compact();
}

Result<std::string, Error> journal_text(const Status& status) {
  auto j = to_json_form(status);
  if (!j) return fail(std::move(j).error());
  return json::to_compact(*j);
}

// ---- Locks -----------------------------------------------------------------------------

Result<UsageLock, Error> file_lock(const fs::path& path, bool exclusive) {
  auto lock = FileLock::open(path);
  if (!lock) return fail(Error::io(lock.error()));
  auto attempt = exclusive ? lock->try_exclusive() : lock->try_shared();
  if (!attempt) return fail(Error::io(attempt.error()));
  if (*attempt == FileLock::Attempt::Busy) return fail(Error::in_use());
  return std::move(lock).value();
}

Result<void, Error> extend_root_locks(std::vector<UsageLock>& held, const std::vector<fs::path>& roots, bool exclusive) {
  std::set<std::pair<dev_t, ino_t>> identities;
  for (const auto& lock : held) {
    struct stat st {};
    if (::fstat(lock.fd(), &st) != 0) return fail(io_errno("metadata", lock.path(), errno));
    identities.emplace(st.st_dev, st.st_ino);
  }
  for (const auto& root : roots) {
    if (exclusive && !is_folder(root)) return fail(Error::invalid("Storage is unavailable: " + root.native()));
    auto lock = platform::runtime_locks::open(root, platform::RuntimeLockKind::Storage, "storage-migration");
    if (!lock) return fail(Error::io(lock.error()));
    struct stat st {};
    if (::fstat(lock->fd(), &st) != 0) return fail(io_errno("metadata", lock->path(), errno));
    if (!identities.emplace(st.st_dev, st.st_ino).second) continue;  // closed as `lock` ends
    auto attempt = exclusive ? lock->try_exclusive() : lock->try_shared();
    if (!attempt) return fail(Error::io(attempt.error()));
    if (*attempt == FileLock::Attempt::Busy) return fail(Error::in_use());
    held.push_back(std::move(lock).value());
  }
  return {};
}

Result<std::vector<UsageLock>, Error> root_locks(const fs::path& conversations, const fs::path& audio, bool exclusive) {
  std::vector<UsageLock> held;
  VD_TRY(extend_root_locks(held, {conversations, audio}, exclusive));  // `held` releases on failure
  return held;
}

Result<UsageLock, Error> profile_usage(const fs::path& config_path) {
  const fs::path dir = config_path.parent_path();
  if (dir.empty()) return fail(Error::invalid("Missing profile directory"));
  return file_lock(dir / "storage-use.lock", false);
}

Result<std::vector<UsageLock>, Error> roots_usage(const fs::path& config_path, const platform::Environment& env) {
  StorageRoots roots;
  if (auto both = Config::storage_roots_from_path(config_path, env)) {
    roots = std::move(both).value();
  } else if (auto one = Config::storage_root_from_path(config_path, env)) {
    roots = StorageRoots{*one, *one};
  } else {
    return fail(Error::invalid(one.error().text()));
  }
  if (config_path.extension() == ".json") {
    const fs::path profile = config_path.parent_path();
    if (profile.empty()) return fail(Error::invalid("Missing profile"));
    for (const auto& [root, fallback] :
         {std::pair{roots.storage_root, profile / "data"}, std::pair{roots.audio_storage_root, profile / "audio"}}) {
      if (root == fallback || is_folder(root)) continue;
      return fail(Error::invalid("Storage is unavailable: " + root.native() +
                                 ". Restore access to this folder before continuing."));
    }
  }
  return root_locks(roots.storage_root, roots.audio_storage_root, false);
}

// ---- Inspection ------------------------------------------------------------------------

Result<std::vector<FileEntry>, Error> collect(const fs::path& root, Target target) {
  std::vector<FileEntry> out;
  VD_TRY(walk(root, fs::path(), target, out));
  return out;
}

Result<std::pair<Plan, std::vector<FileEntry>>, Error> inspect(const fs::path& profile, Target target,
                                                               const fs::path& destination_parent, bool full) {
  if (!destination_parent.is_absolute()) return fail(Error::invalid("Choose an absolute destination folder."));
  auto s = read_settings(profile);
  if (!s) return fail(std::move(s).error());
  auto parent = canonical_of(destination_parent);
  if (!parent) return fail(std::move(parent).error());
  if (!is_folder(*parent)) return fail(Error::invalid("Choose a destination folder."));
  if (full && ::access(parent->c_str(), W_OK | X_OK) != 0) {
    return fail(Error::invalid("The destination folder is not writable. Check its permissions."));
  }

  auto source = canonical_of(root_of(*s, target));
  if (!source) return fail(std::move(source).error());
  auto recording = canonical_of(s->recording_root);
  if (!recording) return fail(std::move(recording).error());
  if (within_or_equal(*source, *recording) || within_or_equal(*recording, *source)) {
    return fail(Error::invalid(
        "Conversation storage overlaps recording storage. Separate the existing layout before migration."));
  }
  auto other = canonical_of(root_of(*s, target == Target::Conversations ? Target::Audio : Target::Conversations));
  if (!other) return fail(std::move(other).error());
  if (*other != *source && (within_or_equal(*other, *source) || within_or_equal(*source, *other))) {
    return fail(Error::invalid("Nested conversation and audio roots cannot be migrated. Use separate roots or a shared root."));
  }

  const fs::path destination = *parent / folder_name(target);
  if (full && entry_exists_nofollow(destination)) {
    return fail(Error::invalid(
        "The destination already exists. Choose a different parent folder; existing data will not be merged or overwritten."));
  }
  for (const std::string* root : {&s->storage_root, &s->audio_storage_root, &s->recording_root}) {
    auto c = canonical_of(*root);
    if (!c) return fail(std::move(c).error());
    if (within_or_equal(destination, *c) || within_or_equal(*c, destination)) {
      return fail(Error::invalid("The destination must not overlap existing conversation, audio, or recording storage."));
    }
  }
  if (profile.parent_path().filename() == ".dev") {
    auto own = canonical_of(profile);
    if (!own) return fail(std::move(own).error());
    if (!within_or_equal(destination, *own) || destination == *own) {
      return fail(Error::invalid("Verification storage must remain inside its own profile."));
    }
  }

  auto files = collect(*source, target);
  if (!files) return fail(std::move(files).error());
  std::stable_sort(files->begin(), files->end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.relative.compare(b.relative) < 0; });
  auto revision = revision_of(*source, *s, *files);
  if (!revision) return fail(std::move(revision).error());
  uint64_t total = 0;
  for (const auto& f : *files) {
    if (__builtin_add_overflow(total, f.size, &total)) return fail(Error::invalid("Storage size overflow"));
  }
  if (full) {
    struct statvfs vfs {};
    if (::statvfs(parent->c_str(), &vfs) != 0) return fail(io_errno("statvfs", *parent, errno));
    const unsigned __int128 available =
        static_cast<unsigned __int128>(vfs.f_bavail) * static_cast<unsigned __int128>(vfs.f_frsize);
    if (available < total) return fail(Error::invalid("Not enough free space at the destination."));
  }
  Plan plan{target, *source, destination, static_cast<uint64_t>(files->size()), total, std::move(revision).value()};
  return std::pair{std::move(plan), std::move(files).value()};
}

// ---- Journal ---------------------------------------------------------------------------

Result<void, Error> journal(const fs::path& profile, const Status& status) {
  auto text = journal_text(status);
  if (!text) return fail(std::move(text).error());
  auto written = platform::effects().replace_file(profile / kJournalName, *text);
  if (!written) return fail(Error::io(written.error()));
  return {};
}

Result<void, Error> sync_directories(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return fail(io_errno("read directory", root, ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return fail(io_errno("metadata", it->path(), errno));
    if (S_ISDIR(st.st_mode)) VD_TRY(sync_directories(it->path()));
  }
  if (ec) return fail(io_errno("read directory", root, ec.value()));
  return sync_folder(root);
}

// ---- Plan, migrate, status ---------------------------------------------------------------

Result<Plan, Error> plan(const fs::path& profile, Target target, const fs::path& destination_parent) {
  auto usage = file_lock(profile / "storage-use.lock", true);
  if (!usage) return fail(std::move(usage).error());
  auto s = read_settings(profile);
  if (!s) return fail(std::move(s).error());
  auto roots = root_locks(s->storage_root, s->audio_storage_root, true);
  if (!roots) return fail(std::move(roots).error());
  auto inspected = inspect(profile, target, destination_parent, true);
  if (!inspected) return fail(std::move(inspected).error());
  return std::move(inspected->first);
}

Result<Status, Error> migrate(const fs::path& profile, const Plan& given) {
  auto migration = file_lock(profile / "storage-migration.lock", true);
  if (!migration) return fail(std::move(migration).error());
  auto usage = file_lock(profile / "storage-use.lock", true);
  if (!usage) return fail(std::move(usage).error());
  if (!given.destination.has_parent_path() || given.destination.parent_path() == given.destination) {
    return fail(Error::invalid("Missing destination parent"));
  }
  auto s = read_settings(profile);
  if (!s) return fail(std::move(s).error());
  auto roots = root_locks(s->storage_root, s->audio_storage_root, true);
  if (!roots) return fail(std::move(roots).error());
  auto fresh = inspect(profile, given.target, given.destination.parent_path(), true);
  if (!fresh) return fail(std::move(fresh).error());
  if (!(fresh->first == given)) {
    return fail(Error::invalid("Storage changed since confirmation. Review the migration again."));
  }

  Status st{given, "copying", 0, std::nullopt, root_of(*s, given.target)};
  VD_TRY(journal(profile, st));
  if (auto copied = copy_and_switch(profile, given, fresh->second, *roots, st); !copied) {
    st.error = copied.error().text();
  }
  auto after = read_settings(profile);
  if (!after) return fail(std::move(after).error());
  st.active = root_of(*after, given.target);
  st.phase = st.active == given.destination ? "complete" : "failed";
  VD_TRY(journal(profile, st));
  return st;
}

Result<std::optional<Status>, Error> status(const fs::path& profile) {
  const fs::path path = profile / kJournalName;
  if (!entry_exists_nofollow(path)) return std::optional<Status>{};
  auto text = read_file(path);
  if (!text) return fail(Error::io(text.error()));
  auto parsed = json::from_text<StatusJson>(*text);
  if (!parsed) return fail(Error::json(parsed.error().message));
  Status st = from_json_form(*parsed);
  auto s = read_settings(profile);
  if (!s) return fail(std::move(s).error());
  st.active = root_of(*s, st.plan.target);
  if (st.active == st.plan.destination) {
    st.phase = "complete";
    return std::optional<Status>{std::move(st)};
  }
  auto running = file_lock(profile / "storage-migration.lock", true);
  if (running) {
    running->unlock();
    if (st.phase != "failed") st.phase = "interrupted";
  } else if (running.error().kind != Error::Kind::InUse) {
    return fail(std::move(running).error());
  }
  return std::optional<Status>{std::move(st)};
}

}  // namespace vd::config::storage_migration
