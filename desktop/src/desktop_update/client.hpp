#pragma once
// The network and state side of the updater: the update context, the work directory beside the
// installed bundle with its state files and install lock, the status the interface polls, the
// distribution credentials, the manifest fetch and the download of a newer release.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "desktop_update/bundle.hpp"
#include "desktop_update/release.hpp"

namespace vd::platform::http {
struct Response;
}

namespace desktop::desktop_update {

// The account under which the distribution credentials are kept.
inline constexpr std::string_view kCredentialsAccount = "nvtsppmmuvce-lyhje-z9";

// Generic password items of the user's keyring. Absent items read as none.
class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual vd::Result<std::optional<std::string>, Code> read(std::string_view service, std::string_view account) = 0;
  virtual vd::Result<void, Code> store(std::string_view service, std::string_view account, std::string_view data) = 0;
};
// The Secret Service; failures are "update_keychain".
Keyring& system_keyring();

// The running application as the updater sees it. `application()` describes this process; tests
// point each field elsewhere.
struct Host {
  std::string bundle_id;
  std::filesystem::path executable;   // the running program (<bundle>/Contents/MacOS/<name>)
  vd::build_info::BuildInfo build;    // the running build
  std::optional<Target> target;       // replaces the built-in target of `bundle_id`
  bundle::VerifyOptions verify;       // bundle-signing key and system version for the bundle checks
  std::optional<std::filesystem::path> ca_file;  // trusted authorities of the download host (tests only)
  Keyring* keyring = nullptr;         // null: the system keyring

  static Host application(std::string bundle_id);
};

namespace client {

struct Context {
  vd::build_info::BuildInfo build;
  std::filesystem::path bundle;  // the running application bundle
  std::filesystem::path root;    // the work directory beside it
  Target target;
};

struct Credentials {
  std::string username;
  std::string password;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<Credentials>);

struct Status {
  std::string state;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  uint64_t received = 0;
  uint64_t total = 0;
  std::optional<std::string> error;
  bool operator==(const Status&) const = default;
};
const vd::json::RecordDesc& json_describe(vd::json::Tag<Status>);

// The updater's shared state: one per application run.
struct Updates {
  std::mutex status_lock;
  Status status;
  std::mutex operation;  // held by the long operations, one at a time per process
  std::atomic<bool> cancel{false};
};

// Exclusive advisory lock on the work directory's install.lock; released when dropped.
struct InstallLock {
  vd::FileLock file;
};

struct ReadyUpdate {
  std::string generation;
  std::string envelope;  // bytes as the server sent them
  Release release;
  std::filesystem::path bundle;  // the staged bundle inside the generation directory
};

// The work directory of a bundle: beside it, ".zozovezor-update-" and the identifier.
std::filesystem::path work_directory(const std::filesystem::path& bundle, std::string_view bundle_id);

vd::Result<Context, Code> context(const Host& host);
vd::Result<InstallLock, Code> install_lock(const Context& context);

// Atomic JSON writes into an existing folder (0600, synced, renamed over the target): "update_io".
vd::Result<void, Code> atomic_json(const std::filesystem::path& target, std::string_view generation,
                                   std::string_view envelope);
vd::Result<void, Code> atomic_json(const std::filesystem::path& target, const vd::json::Value& value);

// The staged update of ready.json when it is usable and newer than the running build.
vd::Result<std::optional<ReadyUpdate>, Code> ready(const Context& context);
// The parsed JSON value of a state file as a StagedUpdate: generation and envelope bytes.
vd::Result<std::pair<std::string, std::string>, Code> staged_update(const vd::json::Value& value);

bool applied_matches(const vd::json::Value& value, const vd::build_info::BuildInfo& running);

Status set(Updates& updates, std::string_view state, const Release* release, std::optional<std::string> error);
Status app_update_status(Updates& updates, const Host& host);

vd::Result<std::optional<Credentials>, Code> credentials(const Host& host, const Target& target);
std::string service(const Target& target);

struct Fetched {
  std::string envelope;
  Release release;
};
vd::Result<Fetched, Code> fetch(const Host& host, const Context& context, const std::optional<Credentials>& credentials);

// Downloads, checks, unpacks and verifies the newer release and records it in ready.json.
vd::Result<Release, Code> download(const Host& host, Updates& updates);

}  // namespace client
}  // namespace desktop::desktop_update
