#include "desktop_update/commands.hpp"

#include <mutex>

#include "desktop_api/desktop_api.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "desktop_update/pending.hpp"

namespace desktop::desktop_update::commands {

namespace fs = std::filesystem;
namespace json = vd::json;
using vd::fail;

namespace {

const Code kBusy = "update_busy";

bool applied_here(const client::Context& context) {
  auto text = vd::read_file(context.root / "applied.json", 1 << 20);
  if (!text) return false;
  auto value = json::parse(*text);
  return value && client::applied_matches(*value, context.build);
}

client::Status with_running_version(client::Updates& updates, const client::Context& context) {
  std::lock_guard lock(updates.status_lock);
  updates.status.version = context.build.display_version();
  return updates.status;
}

client::Status failure_status(client::Updates& updates, const Code& code) {
  if (code == "update_cancelled") return client::set(updates, "cancelled", nullptr, std::nullopt);
  return client::set(updates, code == "update_auth_required" ? "authentication" : "failed", nullptr, code);
}

bool control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = vd::decode_code_point(text.substr(i));
    if (!decoded) return true;
    const char32_t c = decoded->code_point;
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
    i += decoded->length;
  }
  return false;
}

}  // namespace

client::Status app_update_status(client::Updates& updates, const Host& host) {
  return client::app_update_status(updates, host);
}

vd::Result<client::Status, Code> check_app_update(client::Updates& updates, const Host& host) {
  std::unique_lock operation(updates.operation, std::try_to_lock);
  if (!operation.owns_lock()) return fail(kBusy);
  VD_TRY_ASSIGN(ctx, client::context(host));
  if (auto staged = client::ready(ctx); staged && *staged) return client::set(updates, "ready", &(*staged)->release, std::nullopt);
  const bool applied = applied_here(ctx);
  client::set(updates, "checking", nullptr, std::nullopt);
  auto creds = client::credentials(host, ctx.target);
  if (!creds) return failure_status(updates, creds.error());
  auto fetched = client::fetch(host, ctx, *creds);
  if (!fetched) return failure_status(updates, fetched.error());
  auto update = vd::build_info::is_update_for(fetched->release.build_info(), ctx.build, ctx.target.environment);
  if (!update) return client::set(updates, "failed", nullptr, update.error());
  if (*update) return client::set(updates, "available", &fetched->release, std::nullopt);
  client::set(updates, applied ? "completed" : "current", nullptr, std::nullopt);
  return with_running_version(updates, ctx);
}

vd::Result<client::Status, Code> download_app_update(client::Updates& updates, const Host& host) {
  std::unique_lock operation(updates.operation, std::try_to_lock);
  if (!operation.owns_lock()) return fail(kBusy);
  updates.cancel.store(false);
  client::set(updates, "checking", nullptr, std::nullopt);
  auto release = client::download(host, updates);
  if (!release) {
    if (release.error() == "update_cancelled") return client::set(updates, "cancelled", nullptr, std::nullopt);
    return failure_status(updates, release.error());
  }
  return client::set(updates, "ready", &*release, std::nullopt);
}

void cancel_app_update(client::Updates& updates) { updates.cancel.store(true); }

vd::Result<void, Code> apply_app_update(client::Updates& updates, const Host& host, const std::function<void()>& restart) {
  {
    std::unique_lock operation(updates.operation, std::try_to_lock);
    if (!operation.owns_lock()) return fail(kBusy);
    VD_TRY_ASSIGN(ctx, client::context(host));
    VD_TRY(client::install_lock(ctx));
    std::error_code ec;
    if (fs::exists(ctx.root / "pending.json", ec)) return fail(Code("update_pending_install"));
    VD_TRY_ASSIGN(staged, client::ready(ctx));
    if (!staged) return fail(Code("update_not_ready"));
    const client::ReadyUpdate& update = *staged;
    if (auto newer = bundle::require_newer(ctx.bundle, update.release.build_info(), ctx.target.environment); !newer)
      return fail(newer.error());
    if (auto verified = bundle::verify(update.bundle, update.release, ctx.target, host.verify); !verified)
      return fail(verified.error());
    VD_TRY(pending::can_apply(ctx.bundle));
    json::Array envelope;
    for (unsigned char b : update.envelope) envelope.emplace_back(static_cast<uint64_t>(b));
    json::Value request(json::Object{{"envelope", json::Value(std::move(envelope))},
                                     {"generation", json::Value(update.generation)}});
    VD_TRY(client::atomic_json(ctx.root / "pending.json", request));
    client::set(updates, "applying", &update.release, std::nullopt);
  }
  if (restart) restart();
  return {};
}

vd::Result<void, Code> save_update_credentials(const Host& host, const std::string& username, const std::string& password) {
  VD_TRY_ASSIGN(ctx, client::context(host));
  if (ctx.target.environment != "stg") return fail(Code("update_unavailable"));
  if (username.empty() || username.find(':') != std::string::npos || control_character(username) ||
      control_character(password))
    return fail(Code("update_invalid_credentials"));
  const std::string data = json::to_compact(client::Credentials{username, password});
  Keyring& keyring = host.keyring ? *host.keyring : system_keyring();
  return keyring.store(client::service(ctx.target), kCredentialsAccount, data);
}

}  // namespace desktop::desktop_update::commands
