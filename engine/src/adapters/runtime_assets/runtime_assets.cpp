#include "adapters/runtime_assets/runtime_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "adapters/runtime_assets/error_makers.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "platform/http/http.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::runtime_assets {

namespace fs = std::filesystem;

const json::RecordDesc& json_describe(json::Tag<Release>) {
  static const auto d = json::record<Release>("Release", json::Unknown::Ignore,
                                              {
                                                  json::field<&Release::schema_version>("schema_version"),
                                                  json::field<&Release::platform>("platform"),
                                                  json::field<&Release::format>("format"),
                                                  json::field<&Release::url>("url"),
                                                  json::field<&Release::bytes>("bytes"),
                                                  json::field<&Release::sha256>("sha256"),
                                                  json::field<&Release::inventory_sha256>("inventory_sha256"),
                                              });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Asset>) {
  static const auto d = json::record<Asset>("Asset", json::Unknown::Ignore,
                                            {
                                                json::field<&Asset::sha256>("sha256"),
                                                json::field<&Asset::bytes>("bytes"),
                                                json::field<&Asset::mode>("mode"),
                                            });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Identity>) {
  static const auto d = json::record<Identity>("Identity", json::Unknown::Ignore,
                                               {
                                                   json::field<&Identity::dev>("dev"),
                                                   json::field<&Identity::ino>("ino"),
                                                   json::field<&Identity::size>("size"),
                                                   json::field<&Identity::mtime>("mtime"),
                                                   json::field<&Identity::mtime_ns>("mtime_ns"),
                                                   json::field<&Identity::ctime>("ctime"),
                                                   json::field<&Identity::ctime_ns>("ctime_ns"),
                                                   json::field<&Identity::mode>("mode"),
                                               });
  return d;
}

namespace {

using IdentityCache = std::map<std::string, Identity>;
using Inventory = std::map<std::string, Asset>;

// The inventory paths every runtime must list, checked in this order.
constexpr std::array<const char*, 7> kRequiredAssets = {
    "runtime-manifest.json",  "python/bin/python3.11",      "speaker_embedder.py",     "community_diarizer.py",
    "echo_canceller.py",      "model/embedding_model.ckpt", "community-1/config.yaml",
};

// The reader's message already ends with its position.
Error json_error(const json::Error& e) { return {Error::Kind::Json, e.message}; }

bool lower_hex_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Identity identity_of(const struct stat& st) {
  Identity id;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
  id.ctime = static_cast<int64_t>(st.st_ctim.tv_sec);
  id.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_nsec);
  id.mode = static_cast<uint32_t>(st.st_mode) & 0x8fffu;
  return id;
}

// Whoever else may write a runtime file or folder could change what runs; only the user's own,
// not group- or world-writable entries are trusted.
bool owned_and_private(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string not_private(const std::string& relative) {
  return "Runtime file is writable by others or not owned by you: " + relative;
}

// A path of plain names: no leading "/", no ".." and no leading "." component.
bool plain_relative(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (!part.empty()) {
      if (part == "..") return false;
      if (first && part == ".") return false;
      first = false;
    }
    start = end + 1;
  }
  return !first;
}

// Every entry below the runtime must be a folder or a listed regular file.
Result<void, Error> walk(const fs::path& runtime, const Inventory& inventory) {
  std::error_code ec;
  fs::recursive_directory_iterator it(runtime, ec);
  if (ec) return fail(io_errno("read directory", runtime, ec.value()));
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(io_errno("read directory", runtime, ec.value()));
    const fs::path& path = it->path();
    const fs::path relative = path.lexically_relative(runtime);
    if (relative.empty() || *relative.begin() == "..") return fail(message("Invalid runtime path"));
    const std::string rel = relative.string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(io_errno("inspect", path, errno));
    if (S_ISDIR(st.st_mode)) {
      if (!owned_and_private(st)) return fail(message(not_private(rel)));
      continue;
    }
    if (!S_ISREG(st.st_mode)) return fail(message("Unexpected runtime entry: " + rel));
    const bool top_level_record = rel == "prepared.json" || rel == "asset-inventory.json";
    if (!top_level_record && inventory.find(rel) == inventory.end()) {
      return fail(message("Unexpected runtime entry: " + rel));
    }
  }
  return {};
}

IdentityCache load_cache(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return {};
  auto cache = json::from_text<IdentityCache>(*bytes);
  if (!cache) return {};
  return std::move(cache).value();
}

Result<void, Error> check_asset(const fs::path& runtime, const fs::path& canonical_runtime, const std::string& rel,
                                const Asset& asset, const IdentityCache& old_cache, IdentityCache& new_cache) {
  if (!plain_relative(rel)) return fail(message("Invalid runtime asset path"));
  const fs::path joined = runtime / rel;
  std::error_code ec;
  const fs::path canonical = fs::canonical(joined, ec);
  if (ec) return fail(io_errno("resolve", joined, ec.value()));
  if (!path_within_root(canonical_runtime, canonical)) return fail(message("Runtime asset escapes its directory"));
  struct stat st {};
  if (::lstat(joined.c_str(), &st) != 0) return fail(io_errno("inspect", joined, errno));
  if (!S_ISREG(st.st_mode)) return fail(message("Runtime contains a non-regular file"));
  if (static_cast<uint64_t>(st.st_size) != asset.bytes || (st.st_mode & 0777) != (asset.mode & 0777) ||
      !lower_hex_digest(asset.sha256)) {
    return fail(message("Runtime asset size or permissions mismatch: " + rel));
  }
  if (!owned_and_private(st)) return fail(message(not_private(rel)));
  const Identity before = identity_of(st);
  auto cached = old_cache.find(rel);
  if (cached == old_cache.end() || !(cached->second == before)) {
    auto digest = hash_file(joined);
    if (!digest) return fail(digest.error());
    if (*digest != asset.sha256) return fail(message("Runtime asset changed or checksum mismatch: " + rel));
    struct stat after {};
    if (::lstat(joined.c_str(), &after) != 0) return fail(io_errno("inspect", joined, errno));
    if (!S_ISREG(after.st_mode)) return fail(message("Runtime contains a non-regular file"));
    if (!(identity_of(after) == before)) return fail(message("Runtime asset changed or checksum mismatch: " + rel));
  }
  new_cache[rel] = before;
  return {};
}

// `KEY=value` of an os-release file, quotes removed.
std::optional<std::string> os_release_value(const std::string& text, std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      std::string_view value = line.substr(key.size() + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string trim(std::string text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && space(text[first])) ++first;
  return text.substr(first);
}

// A location handed over in the environment; a relative one would depend on the current
// directory and is refused.
Result<std::optional<fs::path>, Error> location(const platform::Environment& env, const char* name) {
  const std::string* raw = env.raw(name);
  if (raw == nullptr) return std::optional<fs::path>{};
  fs::path path(*raw);
  if (!path.is_absolute()) return fail(message(kRelativeLocation));
  return std::optional<fs::path>(std::move(path));
}

}  // namespace

Result<std::string, Error> hash_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_errno("open", path, errno));
  Hasher hasher(HashAlgorithm::sha256);
  std::string buffer(65536, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno("read", path, errno));
    }
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finish_hex();
}

Result<void, Error> validate_release(const Release& r) {
  auto url = platform::http::parse_url_parts(r.url);
  if (!url) {
    // libcurl refuses a file URL naming a host while parsing; it is an unsupported release,
    // as it would be after a parse that kept the host.
    if (r.url.rfind("file://", 0) == 0) return fail(message(kUnsupportedRelease));
    return fail(message(url.error().text()));
  }
  const bool fields_ok = r.schema_version == 1 && r.platform == "macos-arm64" && r.format == "tar.gz" && r.bytes != 0 &&
                         lower_hex_digest(r.sha256) && lower_hex_digest(r.inventory_sha256);
  const bool common_ok = !url->fragment && !url->user && !url->password;
  const bool https_ok = url->scheme == "https" && url->host.has_value();
  const bool file_ok = url->scheme == "file" && !url->host && !url->query && !url->path.empty() &&
                       url->path.front() == '/' && url->path.find('\0') == std::string::npos;
  if (!fields_ok || !common_ok || !(https_ok || file_ok)) return fail(message(kUnsupportedRelease));
  return {};
}

Result<std::optional<Release>, Error> release(const fs::path& resource_root) {
  const fs::path path = resource_root / "runtime-release.json";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<Release>{};
  auto bytes = read_file(path);
  if (!bytes) return fail(io(bytes.error().text));
  auto parsed = json::from_text<Release>(*bytes);
  if (!parsed) return fail(json_error(parsed.error()));
  if (auto valid = validate_release(*parsed); !valid) return fail(valid.error());
  return std::optional<Release>(std::move(parsed).value());
}

Result<std::optional<std::pair<fs::path, Release>>, Error> configured_release(const platform::Environment& env) {
  using Configured = std::optional<std::pair<fs::path, Release>>;
  auto root = location(env, kResourceRootVariable);
  if (!root) return fail(root.error());
  if (!*root) return Configured{};
  auto found = release(**root);
  if (!found) return fail(found.error());
  if (!*found) return Configured{};
  return Configured(std::make_pair(**root, std::move(**found)));
}

Result<void, Error> validate_configured(const platform::Environment& env, const fs::path& os_release) {
  auto configured = configured_release(env);
  if (!configured) return fail(configured.error());
  auto runtime = location(env, kBundledRuntimeVariable);
  if (!runtime) return fail(runtime.error());
  if (!*configured) {
    // Without a release a runtime directory is still checked against its own manifest.
    if (!*runtime) return {};
    return validate_shipped(**runtime);
  }
  if (!*runtime) return fail(message(kRuntimePathMissing));
  return ready(**runtime, (*configured)->second, os_release);
}

Result<void, Error> verify(const fs::path& runtime, const Release& release) {
  const fs::path inventory_path = runtime / "asset-inventory.json";
  auto inventory_digest = hash_file(inventory_path);
  if (!inventory_digest) return fail(inventory_digest.error());
  if (*inventory_digest != release.inventory_sha256) return fail(message(kInventoryMismatch));
  auto inventory_bytes = read_file(inventory_path);
  if (!inventory_bytes) return fail(io(inventory_bytes.error().text));
  auto inventory = json::from_text<Inventory>(*inventory_bytes);
  if (!inventory) return fail(json_error(inventory.error()));
  for (const char* required : kRequiredAssets) {
    if (inventory->find(required) == inventory->end()) {
      return fail(message(std::string("Runtime inventory is missing ") + required));
    }
  }
  struct stat top {};
  if (::stat(runtime.c_str(), &top) != 0) return fail(io_errno("inspect", runtime, errno));
  if (!owned_and_private(top)) return fail(message(not_private(".")));
  if (auto walked = walk(runtime, *inventory); !walked) return walked;

  const fs::path cache_path = identity_cache_path(runtime);
  const IdentityCache old_cache = load_cache(cache_path);
  std::error_code ec;
  const fs::path canonical_runtime = fs::canonical(runtime, ec);
  if (ec) return fail(io_errno("resolve", runtime, ec.value()));
  IdentityCache new_cache;
  for (const auto& [rel, asset] : *inventory) {
    if (auto checked = check_asset(runtime, canonical_runtime, rel, asset, old_cache, new_cache); !checked) {
      return checked;
    }
  }
  if (new_cache != old_cache) return atomic_json(cache_path, json::to_value(new_cache));
  return {};
}

Result<json::Value, Error> receipt(const std::string& sha256, const fs::path& os_release) {
  auto text = read_file(os_release, 65536);
  if (!text) return fail(io(text.error().text));
  // The host's build: its distribution, version and build, as far as it names them.
  std::string build;
  for (const char* key : {"ID", "VERSION_ID", "BUILD_ID"}) {
    if (auto value = os_release_value(*text, key); value && !trim(*value).empty()) {
      if (!build.empty()) build += ' ';
      build += trim(*value);
    }
  }
  if (build.empty())
    return fail(message("Cannot inspect the operating system build: os-release names no ID, VERSION_ID or BUILD_ID"));
  return json::Value(json::Object{{"os_build", build}, {"sha256", sha256}});
}

Result<void, Error> ready(const fs::path& runtime, const Release& release, const fs::path& os_release) {
  if (auto verified = verify(runtime, release); !verified) return verified;
  auto bytes = read_file(runtime / "prepared.json");
  if (!bytes) return fail(io(bytes.error().text));
  auto stored = json::parse(*bytes);
  if (!stored) return fail(json_error(stored.error()));
  auto fresh = receipt(release.sha256, os_release);
  if (!fresh) return fail(fresh.error());
  if (!(*stored == *fresh)) return fail(message(kNeedsCompatibilityCheck));
  return {};
}

const ModelRow& diarization_model() {
  static const ModelRow row{"community_model", "community-1", "community_diarizer.py", "community_worker_sha256",
                            {"config.yaml", "README.md"}};
  return row;
}

const ModelRow& identification_model() {
  static const ModelRow row{"model", "model", "speaker_embedder.py", "worker_sha256",
                            {"hyperparams.yaml", "embedding_model.ckpt", "README.md"}};
  return row;
}

Result<void, Error> checked_file(const fs::path& runtime, const std::string& relative, const std::string& expected) {
  std::error_code ec;
  const fs::path file = fs::canonical(runtime / relative, ec);
  if (ec) return fail(io(FileError::from_errno("resolve", runtime / relative, ec.value()).text));
  const fs::path root = fs::canonical(runtime, ec);
  if (ec) return fail(io(FileError::from_errno("resolve", runtime, ec.value()).text));
  if (!path_within_root(root, file)) return fail(message("Invalid model path"));
  auto digest = hash_file(file);
  if (!digest) return fail(digest.error());
  if (*digest != expected) return fail(message("Bundled asset checksum mismatch: " + relative));
  return {};
}

Result<void, Error> bundled_model(const fs::path& runtime, const json::Value& manifest, const ModelRow& row) {
  std::error_code ec;
  if (!fs::is_regular_file(runtime / "python/bin/python3.11", ec)) return fail(message("Bundled Python is missing"));
  const json::Value* model = manifest.find(row.manifest_key);
  const json::Value* files = model != nullptr ? model->find("files") : nullptr;
  if (files == nullptr || files->as_object() == nullptr) return fail(message("Bundled model is missing"));
  const json::Object& listed = *files->as_object();
  for (const char* name : row.required) {
    if (listed.find(name) == listed.end()) return fail(message("Bundled model manifest is incomplete"));
  }
  const auto text_of = [](const json::Value* value) {
    return value != nullptr && value->is_string() ? *value->as_string() : std::string();
  };
  for (const auto& [name, value] : listed) {
    if (auto ok = checked_file(runtime, std::string(row.directory) + "/" + name, text_of(&value)); !ok) return ok;
  }
  if (auto ok = checked_file(runtime, row.worker, text_of(manifest.find(row.worker_checksum_key))); !ok) return ok;
  // Both workers import the shared audio module, so it is checked with either of them.
  if (auto ok = checked_file(runtime, kSharedWorkerModule, text_of(manifest.find(kSharedWorkerModuleChecksumKey))); !ok) {
    return ok;
  }
  if (std::string_view(row.manifest_key) == "model") {
    if (auto ok = checked_file(runtime, "model/custom.py", text_of(manifest.find("custom_sha256"))); !ok) return ok;
  }
  return {};
}

Result<void, Error> validate_shipped(const fs::path& runtime) {
  const fs::path python = runtime / "python/bin/python3.11";
  struct stat st {};
  if (::lstat(python.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(message("Bundled Python is missing"));
  if (!owned_and_private(st)) return fail(message(not_private("python/bin/python3.11")));
  auto bytes = read_file(runtime / "runtime-manifest.json");
  if (!bytes) return fail(io(bytes.error().text));
  auto manifest = json::parse(*bytes);
  if (!manifest) return fail(json_error(manifest.error()));
  if (auto ok = bundled_model(runtime, *manifest, diarization_model()); !ok) return ok;
  return bundled_model(runtime, *manifest, identification_model());
}

fs::path identity_cache_path(const fs::path& runtime) {
  fs::path path = runtime;
  if (!path.has_filename()) path = path.parent_path();
  return path.replace_extension("verified.json");
}

Result<void, Error> atomic_json(const fs::path& path, const json::Value& value) {
  if (!path.has_parent_path()) return fail(message("Missing parent"));
  if (auto written = platform::effects().replace_file(path, value.to_compact()); !written) {
    return fail(io(written.error().text));
  }
  return {};
}

Result<void, Error> progress(const std::optional<fs::path>& path, const std::string& phase,
                             std::optional<uint64_t> received, uint64_t total) {
  if (!path) return {};
  return atomic_json(*path, json::Object{{"phase", phase},
                                         {"received_bytes", received ? json::Value(*received) : json::Value(nullptr)},
                                         {"total_bytes", json::Value(total)}});
}

}  // namespace vd::adapters::runtime_assets
