#include "desktop_update/client.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"
#include "desktop_api/desktop_api.hpp"
#include "platform/http/http.hpp"
#include "platform/effects/effects.hpp"
#include "account/keyring.hpp"

namespace desktop::desktop_update {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace http = vd::platform::http;
using vd::fail;

namespace {

const Code kIo = "update_io";
const Code kNetwork = "update_network";

class SystemKeyring final : public Keyring {
 public:
  vd::Result<std::optional<std::string>, Code> read(std::string_view service, std::string_view account) override {
    auto data = desktop::account::keyring::read(service, account);
    if (!data) return fail(Code("update_keychain"));
    return std::move(data).value();
  }
  vd::Result<void, Code> store(std::string_view service, std::string_view account, std::string_view data) override {
    if (!desktop::account::keyring::store(service, account, data)) return fail(Code("update_keychain"));
    return {};
  }
};

}  // namespace

Keyring& system_keyring() {
  static SystemKeyring keyring;
  return keyring;
}

Host Host::application(std::string bundle_id) {
  Host host;
  host.bundle_id = std::move(bundle_id);
  std::error_code ec;
  host.executable = fs::read_symlink("/proc/self/exe", ec);
  host.build = vd::build_info::current();
  if (auto loopback = loopback_updates(host.bundle_id, vd::platform::effects().environment())) {
    host.target = std::move(loopback->target);
    host.verify.signing_key = std::move(loopback->bundle_key);
  }
  return host;
}

namespace client {

const json::RecordDesc& json_describe(json::Tag<Credentials>) {
  static const auto d = json::record<Credentials>("Credentials", json::Unknown::Ignore, {
      json::field<&Credentials::username>("username"),
      json::field<&Credentials::password>("password"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Status>) {
  static const auto d = json::record<Status>("Status", json::Unknown::Ignore, {
      json::field<&Status::state>("state"),
      json::field<&Status::version>("version"),
      json::field<&Status::notes>("notes"),
      json::field<&Status::received>("received"),
      json::field<&Status::total>("total"),
      json::field<&Status::error>("error"),
  });
  return d;
}

fs::path work_directory(const fs::path& bundle, std::string_view bundle_id) {
  return bundle.parent_path() / (".zozovezor-update-" + std::string(bundle_id));
}

vd::Result<Context, Code> context(const Host& host) {
  Target target;
  if (host.target) {
    target = *host.target;
  } else {
    VD_TRY_ASSIGN(found, Target::for_id(host.bundle_id));
    target = std::move(found);
  }
  if (host.executable.empty() || !host.executable.is_absolute()) return fail(kIo);
  const fs::path bundle = host.executable.parent_path().parent_path().parent_path();
  if (bundle.extension() != ".app" || bundle.filename() != target.app_name || !bundle.has_parent_path() ||
      bundle.parent_path() == bundle)
    return fail(Code("update_unavailable"));
  return Context{host.build, bundle, work_directory(bundle, target.bundle_id), std::move(target)};
}

vd::Result<InstallLock, Code> install_lock(const Context& context) {
  if (auto made = vd::create_private_dirs(context.root); !made) return fail(kIo);
  bool busy = false;
  auto lock = vd::FileLock::try_lock_exclusive(context.root / "install.lock", busy);
  if (!lock) return fail(kIo);
  if (busy || !lock->is_locked()) return fail(Code("update_busy"));
  return InstallLock{std::move(*lock)};
}

namespace {

vd::Result<void, Code> write_private(const fs::path& target, std::string_view text) {
  if (!target.has_parent_path() || !fs::is_directory(target.parent_path())) return fail(kIo);
  vd::platform::ReplaceOptions options;
  options.temporary = target.parent_path() / (".tmp" + vd::platform::random_name_suffix(6));
  // Named temporary files are reused when present; a fresh random name never is.
  if (fs::exists(options.temporary)) return fail(kIo);
  if (auto written = vd::platform::effects().replace_file(target, text, options); !written) return fail(kIo);
  return {};
}

json::Value byte_array(std::string_view bytes) {
  json::Array out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) out.emplace_back(static_cast<uint64_t>(b));
  return json::Value(std::move(out));
}

}  // namespace

vd::Result<void, Code> atomic_json(const fs::path& target, std::string_view generation, std::string_view envelope) {
  // Written member by member: generation first.
  std::string text = "{\"generation\":" + json::Value(std::string(generation)).to_compact() +
                     ",\"envelope\":" + byte_array(envelope).to_compact() + "}";
  return write_private(target, text);
}

vd::Result<void, Code> atomic_json(const fs::path& target, const json::Value& value) {
  return write_private(target, value.to_compact());
}

vd::Result<std::pair<std::string, std::string>, Code> staged_update(const json::Value& value) {
  const json::Value* generation = value.find("generation");
  const json::Value* envelope = value.find("envelope");
  if (!generation || !generation->is_string() || !envelope || !envelope->is_array()) return fail(release::invalid());
  std::string bytes;
  for (const json::Value& b : *envelope->as_array()) {
    auto n = b.as_u64();
    if (!n || *n > 255) return fail(release::invalid());
    bytes.push_back(static_cast<char>(*n));
  }
  return std::pair<std::string, std::string>(*generation->as_string(), std::move(bytes));
}

vd::Result<std::optional<ReadyUpdate>, Code> ready(const Context& context) {
  auto text = vd::read_file(context.root / "ready.json", 1 << 20);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<ReadyUpdate>();
    return fail(kIo);
  }
  auto value = json::parse(*text);
  if (!value) return fail(release::invalid());
  VD_TRY_ASSIGN(staged, staged_update(*value));
  auto [generation, envelope] = std::move(staged);
  VD_TRY_ASSIGN(verified, release::verify(envelope, context.target));
  VD_TRY_ASSIGN(update, vd::build_info::is_update_for(verified.build_info(), context.build, context.target.environment));
  if (!update) return std::optional<ReadyUpdate>();
  if (generation.size() < 8 || !generation.starts_with("pending-") || generation.find('/') != std::string::npos ||
      fs::path(generation).filename() != generation)
    return fail(Code("update_invalid_archive"));
  const fs::path staged_bundle = context.root / generation / context.target.app_name;
  std::error_code ec;
  const fs::path canonical = fs::canonical(staged_bundle, ec);
  if (ec) return fail(kIo);
  const fs::path root = fs::canonical(context.root, ec);
  if (ec) return fail(kIo);
  if (canonical.parent_path().parent_path() != root) return fail(Code("update_invalid_archive"));
  return std::optional<ReadyUpdate>(ReadyUpdate{generation, std::move(envelope), std::move(verified), staged_bundle});
}

bool applied_matches(const json::Value& value, const vd::build_info::BuildInfo& running) {
  auto applied = json::from_value<vd::build_info::BuildInfo>(value);
  return applied && *applied == running;
}

Status set(Updates& updates, std::string_view state, const Release* release, std::optional<std::string> error) {
  Status status;
  status.state = std::string(state);
  if (release) {
    status.version = release->build_info().display_version();
    status.notes = release->notes;
    status.total = release->artifact.bytes;
  }
  status.error = std::move(error);
  std::lock_guard lock(updates.status_lock);
  updates.status = status;
  return status;
}

namespace {

bool applied_here(const Context& context) {
  auto text = vd::read_file(context.root / "applied.json", 1 << 20);
  if (!text) return false;
  auto value = json::parse(*text);
  return value && applied_matches(*value, context.build);
}

std::string_view failed_state(std::string_view code) {
  return code == "update_unavailable" ? "unavailable" : "failed";
}

}  // namespace

Status app_update_status(Updates& updates, const Host& host) {
  {
    std::lock_guard lock(updates.status_lock);
    if (!updates.status.state.empty()) return updates.status;
  }
  auto ctx = context(host);
  if (!ctx) return set(updates, failed_state(ctx.error()), nullptr, ctx.error());
  if (applied_here(*ctx)) set(updates, "completed", nullptr, std::nullopt);
  auto staged = ready(*ctx);
  if (!staged) return set(updates, failed_state(staged.error()), nullptr, staged.error());
  if (*staged) return set(updates, "ready", &(*staged)->release, std::nullopt);
  {
    std::lock_guard lock(updates.status_lock);
    if (updates.status.state == "completed") return updates.status;
  }
  return set(updates, "idle", nullptr, std::nullopt);
}

std::string service(const Target& target) { return target.bundle_id + ".app-updates"; }

vd::Result<std::optional<Credentials>, Code> credentials(const Host& host, const Target& target) {
  if (target.environment == "prd") return std::optional<Credentials>();
  Keyring& keyring = host.keyring ? *host.keyring : system_keyring();
  VD_TRY_ASSIGN(data, keyring.read(service(target), kCredentialsAccount));
  if (!data) return std::optional<Credentials>();
  auto parsed = json::from_text<Credentials>(*data);
  if (!parsed) return fail(Code("update_keychain"));
  return std::optional<Credentials>(std::move(*parsed));
}

namespace {

Code status_code(int status, std::string_view environment) {
  if (status == 401) return environment == "stg" ? "update_auth_required" : "update_unavailable_service";
  if (status == 503) return "update_unavailable_service";
  if (status == 404) return "update_release_changed";
  return kNetwork;
}

// One GET on a client of its own: no redirects, 15 s to connect, 30 s for the manifest and
// 600 s for anything else. A body sink streams a successful answer.
vd::Result<http::Response, Code> response(const Host& host, const std::string& url,
                                          const std::optional<Credentials>& credentials, std::string_view environment,
                                          std::optional<std::size_t> max_body = std::nullopt,
                                          std::function<bool(std::string_view)> sink = {},
                                          std::function<std::optional<Code>()> sink_failure = {},
                                          std::function<bool(const std::vector<http::Header>&)> head_check = {}) {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.timeout = url.ends_with("/latest.json") ? std::chrono::seconds(30) : std::chrono::seconds(600);
  options.follow_redirects = false;
  options.keep_connections = false;
  options.ca_file = host.ca_file;
  std::unique_ptr<http::Client> client;
  try {
    client = std::make_unique<http::Client>(options);
  } catch (...) {
    return fail(kNetwork);
  }
  http::Request request;
  request.url = url;
  request.follow_redirects = false;
  request.max_body_bytes = max_body;
  request.body_sink = std::move(sink);
  request.head_check = std::move(head_check);
  if (credentials && environment == "stg")
    request.headers.push_back(
        {"Authorization", "Basic " + vd::base64_encode(credentials->username + ":" + credentials->password)});
  auto answer = client->send(request);
  if (!answer) {
    if (sink_failure) {
      if (auto code = sink_failure()) return fail(*code);
    }
    if (answer.error().kind == http::Error::Kind::TooLarge && request.body_sink) return fail(Code("update_size_mismatch"));
    if (answer.error().status != 0) return fail(status_code(answer.error().status, environment));
    return fail(kNetwork);
  }
  if (answer->status != 200) return fail(status_code(answer->status, environment));
  return std::move(*answer);
}

}  // namespace

vd::Result<Fetched, Code> fetch(const Host& host, const Context& context, const std::optional<Credentials>& credentials) {
  const std::string url = context.target.base_url + "/updates/" + std::string(release::platform_path()) + "/latest.json";
  // A body over the envelope limit is cut at one byte more and refused as an invalid release.
  std::string body;
  bool cut = false;
  auto answer = response(host, url, credentials, context.target.environment, std::nullopt,
                         [&](std::string_view chunk) {
                           const std::size_t room = release::kMaxEnvelopeBytes + 1 - body.size();
                           body.append(chunk.substr(0, room));
                           if (chunk.size() >= room) cut = true;
                           return !cut;
                         },
                         [&]() -> std::optional<Code> {
                           if (cut) return release::invalid();
                           return std::nullopt;
                         });
  if (!answer) return fail(answer.error());
  VD_TRY_ASSIGN(verified, release::verify(body, context.target));
  const std::string system =
      host.verify.system_version.empty() ? bundle::system_version() : host.verify.system_version;
  VD_TRY_ASSIGN(running, release::os_version(system));
  VD_TRY_ASSIGN(minimum, release::os_version(verified.minimum_system_version));
  if (running < minimum) return fail(Code("update_os_unsupported"));
  return Fetched{std::move(body), std::move(verified)};
}

namespace {

// Removes the staging directory unless the download kept it.
struct StagingGuard {
  fs::path path;
  bool keep = false;
  ~StagingGuard() {
    if (keep || path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Sha256() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    return vd::to_hex(std::string_view(reinterpret_cast<const char*>(digest), len));
  }
};

}  // namespace

vd::Result<Release, Code> download(const Host& host, Updates& updates) {
  VD_TRY_ASSIGN(ctx, context(host));
  VD_TRY(install_lock(ctx));
  std::error_code ec;
  if (fs::exists(ctx.root / "pending.json", ec)) return fail(Code("update_pending_install"));

  VD_TRY_ASSIGN(creds, credentials(host, ctx.target));
  VD_TRY_ASSIGN(fetched, fetch(host, ctx, creds));
  const Release& release = fetched.release;
  VD_TRY_ASSIGN(update, vd::build_info::is_update_for(release.build_info(), ctx.build, ctx.target.environment));
  if (!update) return fail(Code("update_no_new_version"));

  set(updates, "downloading", &release, std::nullopt);

  // The staging directory: a new "pending-" folder, never an existing one.
  StagingGuard staging;
  for (int attempt = 0; attempt < 16 && staging.path.empty(); ++attempt) {
    fs::path candidate = ctx.root / ("pending-" + vd::platform::random_name_suffix(6));
    if (::mkdir(candidate.c_str(), 0700) == 0) staging.path = candidate;
    else if (errno != EEXIST) break;
  }
  if (staging.path.empty()) return fail(kIo);
  // The archive is staged beside its name and appears there whole, synced, once its size and
  // hash are checked. It is removed once unpacked, so its folder entry needs no sync. The folder
  // is new and this process's alone, so a plain rename puts it there: it needs neither
  // renameat2's flags nor the hard link that stands in for them where those are missing (FUSE).
  const fs::path archive = staging.path / "download.zip";
  auto file = vd::platform::DurableFile::create(archive,
                                                vd::platform::ReplaceOptions{.mode = 0600, .sync_folder = false});
  if (!file) return fail(kIo);

  // The archive is streamed to the file with a running size and hash.
  if (updates.cancel.load()) return fail(Code("update_cancelled"));
  Sha256 hash;
  uint64_t total = 0;
  std::optional<Code> stopped;
  auto sink = [&](std::string_view chunk) {
    total += chunk.size();
    if (total > release.artifact.bytes) {
      stopped = "update_size_mismatch";
      return false;
    }
    hash.update(chunk);
    if (!file->write(chunk)) {
      stopped = kIo;
      return false;
    }
    {
      std::lock_guard guard(updates.status_lock);
      updates.status.received = total;
    }
    if (updates.cancel.load()) {
      stopped = "update_cancelled";
      return false;
    }
    return true;
  };
  // A declared length other than the release's is refused before any byte is written.
  const auto declared_length = [&](const std::vector<http::Header>& headers) {
    for (const auto& h : headers) {
      if (!http::equal_ignoring_case(h.name, "Content-Length")) continue;
      if (h.value != std::to_string(release.artifact.bytes)) {
        stopped = "update_size_mismatch";
        return false;
      }
    }
    return true;
  };
  auto answer = response(host, release.artifact.url, creds, ctx.target.environment, release.artifact.bytes, sink,
                         [&] { return stopped; }, declared_length);
  if (!answer) {
    if (answer.error() == "update_release_changed") {
      VD_TRY(fetch(host, ctx, creds));
    }
    return fail(answer.error());
  }
  if (auto declared = answer->header("Content-Length")) {
    if (*declared != std::to_string(release.artifact.bytes)) return fail(Code("update_size_mismatch"));
  }
  if (total != release.artifact.bytes || hash.hex() != release.artifact.sha256) return fail(Code("update_hash_mismatch"));
  if (!file->commit()) return fail(kIo);

  set(updates, "verifying", &release, std::nullopt);
  if (auto unpacked = bundle::extract_archive(archive, ctx.target.app_name, staging.path); !unpacked)
    return fail(unpacked.error());
  if (auto verified = bundle::verify(staging.path / ctx.target.app_name, release, ctx.target, host.verify); !verified)
    return fail(verified.error());
  if (updates.cancel.load()) return fail(Code("update_cancelled"));
  if (!fs::remove(archive, ec) || ec) return fail(kIo);
  if (auto written = atomic_json(ctx.root / "ready.json", vd::to_valid_utf8(staging.path.filename().string()),
                                 fetched.envelope);
      !written)
    return fail(written.error());
  staging.keep = true;
  return release;
}

}  // namespace client
}  // namespace desktop::desktop_update
