// The account commands: the session check, sign-in by e-mail code or passkey, sign-out, the
// passkey list, deletion and registration (after an optional re-authentication), and the
// cancellation of a running passkey hand-off. The session token lives only in the keyring;
// it is never logged, shown or written to a file.

#include <atomic>
#include <chrono>

#include "account/keyring.hpp"
#include "desktop_api/desktop_api.hpp"
#include "backend/account/account_session.hpp"
#include "backend/core/args.hpp"
#include "backend/setup/service_terms.hpp"
#include "backend/core/table.hpp"
#include "common/text.hpp"

namespace desktop::backend {

namespace json = vd::json;
namespace auth = vd::adapters::account_auth;

namespace {

struct Hooks {
  std::mutex lock;
  std::shared_ptr<AccountService> service;
  std::function<void()> front;
  std::optional<std::chrono::steady_clock::duration> passkey_limit;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

Error code(std::string text) { return Error::invalid(std::move(text)); }
Error key_error() { return code("auth_keychain_error"); }

std::string trimmed(const std::string& text) { return std::string(vd::trim_white_space(text)); }

void bring_main_window_to_front() {
  std::function<void()> front;
  {
    std::lock_guard lock(hooks().lock);
    front = hooks().front;
  }
  if (front) front();
}

Result<void> store_session(const std::string& service, const std::string& token) {
  if (!account::keyring::store(service, auth::kSessionAccount, token)) return vd::fail(key_error());
  return {};
}

Result<void> clear_session(const std::string& service) {
  if (!account::keyring::remove(service, auth::kSessionAccount)) return vd::fail(key_error());
  return {};
}

// {"state","user","environment","revocation_pending"}, compact, in this order.
Answer status_answer(const char* state, const std::optional<account::AccountUser>& user = std::nullopt,
                     bool revocation_pending = false) {
  std::string out = "{\"state\":\"" + std::string(state) + "\",\"user\":";
  if (user) {
    out += "{\"id\":" + json::Value(user->id).to_compact() + ",\"email\":" + json::Value(user->email).to_compact() + "}";
  } else {
    out += "null";
  }
  out += ",\"environment\":\"prd\",\"revocation_pending\":";
  out += revocation_pending ? "true" : "false";
  out += "}";
  return Answer::raw(std::move(out));
}

// Records the terms and stores the new session; a session that cannot be kept is signed out.
Result<Answer> finalize_sign_in(const Context& ctx, const AccountContext& account, const account::AccountSession& session) {
  VD_TRY_ASSIGN(terms, service_terms::current(ctx));
  if (session.token.empty()) return vd::fail(code("auth_invalid_response"));
  if (auto recorded = account.client.record_service_terms(session.token, terms.version, terms.accepted_at); !recorded) {
    (void)account.client.sign_out(session.token);
    return vd::fail(code(recorded.error()));
  }
  if (auto stored = store_session(account.keyring_service, session.token); !stored) {
    (void)account.client.sign_out(session.token);
    return vd::fail(std::move(stored).error());
  }
  return status_answer("signed_in", session.user);
}

// Ends the passkey flow when the command ends, on every path.
class FlowGuard {
 public:
  static Result<FlowGuard> start() {
    PasskeyFlow& flow = passkey_flow();
    std::lock_guard lock(flow.lock);
    if (flow.running_cancel) return vd::fail(code("auth_passkey_in_progress"));
    flow.running_cancel = std::make_shared<std::atomic<bool>>(false);
    return FlowGuard(flow.running_cancel);
  }
  FlowGuard(FlowGuard&& o) noexcept : cancel_(std::move(o.cancel_)) {}
  FlowGuard& operator=(FlowGuard&&) = delete;
  ~FlowGuard() {
    if (!cancel_) return;
    PasskeyFlow& flow = passkey_flow();
    std::lock_guard lock(flow.lock);
    if (flow.running_cancel == cancel_) flow.running_cancel.reset();
  }
  const std::atomic<bool>& cancel() const { return *cancel_; }

 private:
  explicit FlowGuard(std::shared_ptr<std::atomic<bool>> c) : cancel_(std::move(c)) {}
  std::shared_ptr<std::atomic<bool>> cancel_;
};

// The stored token of a signed-in account, under the account lock; none: "auth_unavailable".
Result<std::string> required_token(const AccountContext& account) {
  VD_TRY_ASSIGN(stored, stored_session(account.keyring_service));
  if (!stored) return vd::fail(code("auth_unavailable"));
  return std::move(*stored);
}

class SystemAccountService final : public AccountService {
 public:
  SystemAccountService(AccountContext account, account::BrowserOpener open)
      : account_(std::move(account)), open_(std::move(open)) {}

  AccountResult<std::optional<std::string>> stored_token() override {
    auto stored = stored_session(account_.keyring_service);
    if (!stored) return vd::fail(std::string("auth_keychain_error"));
    return std::move(stored).value();
  }
  AccountResult<std::optional<Session>> session(const std::string& token) override {
    VD_TRY_ASSIGN(answer, account_.client.session(token));
    if (!answer) return std::optional<Session>();
    return std::optional<Session>(Session{(answer)->user.id, (answer)->user.email});
  }
  AccountResult<SignIn> passkey_sign_in(const std::atomic<bool>& cancel) override {
    VD_TRY_ASSIGN(handoff, account_.client.begin_passkey_sign_in(cancel, open_));
    VD_TRY_ASSIGN(session, account_.client.exchange_passkey_sign_in(handoff));
    return SignIn{session.token};
  }
  AccountResult<SignIn> sign_in(const std::string& email, const std::string& otp) override {
    VD_TRY_ASSIGN(session, account_.client.sign_in(email, otp));
    return SignIn{session.token};
  }
  AccountResult<void> confirm_reauthentication(const std::string& current, const std::string& fresh) override {
    return account_.client.confirm_reauthentication(current, fresh);
  }
  void sign_out(const std::string& token) override { (void)account_.client.sign_out(token); }
  AccountResult<void> register_passkey(const std::string& token, const std::atomic<bool>& cancel) override {
    return account_.client.register_passkey(token, cancel, open_);
  }
  void bring_main_window_to_front() override { desktop::backend::bring_main_window_to_front(); }

 private:
  AccountContext account_;
  account::BrowserOpener open_;
};

// The service of the registration: the one a test installed, else the real one.
Result<std::shared_ptr<AccountService>> registration_service(const Context& ctx) {
  {
    std::lock_guard lock(hooks().lock);
    if (hooks().service) return hooks().service;
  }
  auto service = system_account_service(ctx);
  if (!service) {
    auto refused = account_context(ctx);
    return vd::fail(refused ? code("auth_unavailable") : std::move(refused).error());
  }
  return service;
}

// The account state: "unconfigured", "signed_out", "expired" or "signed_in" with its user.
struct Status {
  const char* state;
  std::optional<account::AccountUser> user;
};

Result<Status> checked_status(const Context& ctx) {
  std::lock_guard lock(account_lock());
  auto account = account_context(ctx);
  if (!account) return Status{"unconfigured", std::nullopt};
  VD_TRY_ASSIGN(stored, stored_session(account->keyring_service));
  if (!stored) return Status{"signed_out", std::nullopt};
  auto session = account->client.session(*stored);
  if (!session) return vd::fail(code(session.error()));
  if (!*session) {
    VD_TRY(clear_session(account->keyring_service));
    return Status{"expired", std::nullopt};
  }
  VD_TRY_ASSIGN(terms, service_terms::current(ctx));
  const std::string& token = (*session)->refreshed ? *(*session)->refreshed : *stored;
  if (auto recorded = account->client.record_service_terms(token, terms.version, terms.accepted_at); !recorded) {
    return vd::fail(code(recorded.error()));
  }
  if ((*session)->refreshed) VD_TRY(store_session(account->keyring_service, *(*session)->refreshed));
  return Status{"signed_in", (*session)->user};
}

Result<Answer> account_status(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(status, checked_status(ctx));
  return status_answer(status.state, status.user);
}

Result<Answer> account_send_code(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(email, args::string(a, "email"));
  std::lock_guard lock(account_lock());
  VD_TRY_ASSIGN(account, account_context(ctx));
  if (auto sent = account.client.send_code(trimmed(email)); !sent) return vd::fail(code(sent.error()));
  return Answer();
}

Result<Answer> account_sign_in(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(email, args::string(a, "email"));
  VD_TRY_ASSIGN(otp, args::string(a, "code"));
  std::lock_guard lock(account_lock());
  VD_TRY_ASSIGN(account, account_context(ctx));
  VD_TRY_ASSIGN(stored, stored_session(account.keyring_service));
  if (stored) return vd::fail(code("auth_sign_out_first"));
  auto session = account.client.sign_in(trimmed(email), trimmed(otp));
  if (!session) return vd::fail(code(session.error()));
  return finalize_sign_in(ctx, account, *session);
}

Result<Answer> account_sign_out(Context& ctx, const json::Value&) {
  std::lock_guard lock(account_lock());
  VD_TRY_ASSIGN(account, account_context(ctx));
  VD_TRY_ASSIGN(stored, stored_session(account.keyring_service));
  bool revocation_pending = false;
  if (stored) revocation_pending = !account.client.sign_out(*stored);
  VD_TRY(clear_session(account.keyring_service));
  return status_answer("signed_out", std::nullopt, revocation_pending);
}

Result<Answer> account_passkey_sign_in(Context& ctx, const json::Value&) {
  std::optional<AccountContext> account;
  {
    std::lock_guard lock(account_lock());
    VD_TRY_ASSIGN(built, account_context(ctx));
    VD_TRY_ASSIGN(stored, stored_session(built.keyring_service));
    if (stored) return vd::fail(code("auth_sign_out_first"));
    account.emplace(std::move(built));
  }
  VD_TRY_ASSIGN(flow, FlowGuard::start());
  auto handoff = account->client.begin_passkey_sign_in(flow.cancel(), browser_opener(ctx));
  if (!handoff) return vd::fail(code(handoff.error()));
  bring_main_window_to_front();
  std::lock_guard lock(account_lock());
  // Another command may have signed in while the browser was open: its session stays.
  VD_TRY_ASSIGN(stored, stored_session(account->keyring_service));
  if (stored) return vd::fail(code("auth_sign_out_first"));
  auto session = account->client.exchange_passkey_sign_in(*handoff);
  if (!session) return vd::fail(code(session.error()));
  return finalize_sign_in(ctx, *account, *session);
}

Result<Answer> account_passkey_register(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(reauth, args::optional_string(a, "reauth"));
  VD_TRY_ASSIGN(otp, args::optional_string(a, "otp"));
  std::shared_ptr<AccountService> service;
  std::string token;
  {
    std::lock_guard lock(account_lock());
    VD_TRY_ASSIGN(found, registration_service(ctx));
    service = std::move(found);
    auto stored = service->stored_token();
    if (!stored) return vd::fail(code(stored.error()));
    if (!*stored || (*stored)->empty()) return vd::fail(code("auth_unavailable"));
    token = **stored;
  }
  VD_TRY_ASSIGN(flow, FlowGuard::start());
  if (reauth) {
    auto session = service->session(token);
    if (!session) return vd::fail(code(session.error()));
    if (!*session) return vd::fail(code("auth_unavailable"));
    AccountResult<AccountService::SignIn> signed_in = vd::fail(std::string("auth_invalid_response"));
    if (*reauth == "passkey") {
      signed_in = service->passkey_sign_in(flow.cancel());
    } else if (*reauth == "email") {
      signed_in = service->sign_in((*session)->email, otp.value_or(""));
    } else {
      return vd::fail(code("auth_invalid_response"));
    }
    if (!signed_in) return vd::fail(code(signed_in.error()));
    if (!signed_in->token || signed_in->token->empty()) return vd::fail(code("auth_invalid_response"));
    // The fresh session only proves the user's identity and is never stored; it is ended at
    // the service only when the proof was refused.
    if (auto confirmed = service->confirm_reauthentication(token, *signed_in->token); !confirmed) {
      service->sign_out(*signed_in->token);
      return vd::fail(code(confirmed.error()));
    }
    if (flow.cancel().load()) return vd::fail(code("auth_passkey_cancelled"));
  }
  auto registered = service->register_passkey(token, flow.cancel());
  service->bring_main_window_to_front();
  if (!registered) return vd::fail(code(registered.error()));
  return Answer();
}

Result<Answer> account_passkey_list(Context& ctx, const json::Value&) {
  std::lock_guard lock(account_lock());
  auto account = account_context(ctx);
  if (!account) return vd::fail(std::move(account).error());
  VD_TRY_ASSIGN(token, required_token(*account));
  auto passkeys = account->client.list_passkeys(token);
  if (!passkeys) return vd::fail(code(passkeys.error()));
  const auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? json::Value(*v).to_compact() : std::string("null");
  };
  std::string out = "[";
  for (const account::PasskeySummary& p : *passkeys) {
    if (out.size() > 1) out += ",";
    out += "{\"id\":" + json::Value(p.id).to_compact() + ",\"name\":" + json::Value(p.name).to_compact() +
           ",\"provider_name\":" + text_or_null(p.provider_name) +
           ",\"device_type\":" + json::Value(p.device_type).to_compact() +
           ",\"backed_up\":" + (p.backed_up ? "true" : "false") + ",\"created_at\":" + text_or_null(p.created_at) +
           "}";
  }
  out += "]";
  return Answer::raw(std::move(out));
}

Result<Answer> account_passkey_delete(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(id, args::string(a, "id"));
  std::lock_guard lock(account_lock());
  VD_TRY_ASSIGN(account, account_context(ctx));
  VD_TRY_ASSIGN(token, required_token(account));
  if (auto deleted = account.client.delete_passkey(token, trimmed(id)); !deleted) {
    return vd::fail(code(deleted.error()));
  }
  return Answer();
}

Result<Answer> account_passkey_cancel(Context&, const json::Value&) {
  PasskeyFlow& flow = passkey_flow();
  std::lock_guard lock(flow.lock);
  if (flow.running_cancel) flow.running_cancel->store(true);
  return Answer();
}

Result<Answer> account_development_status(Context&, const json::Value&) {
  return Answer::raw("{\"enabled\":false}");
}

Result<Answer> account_development_sign_in(Context&, const json::Value&) {
  return vd::fail(code("auth_development_disabled"));
}

constexpr Command kAccountCommands[] = {
    in_process({"account_status", account_status}),
    in_process({"account_send_code", account_send_code, {{"email", Arg::String}}}),
    in_process({"account_sign_in", account_sign_in, {{"email", Arg::String}, {"code", Arg::String}}}),
    in_process({"account_sign_out", account_sign_out}),
    in_process({"account_passkey_sign_in", account_passkey_sign_in}),
    in_process({"account_passkey_register", account_passkey_register, {{"reauth", Arg::String, true}, {"otp", Arg::String, true}}}),
    in_process({"account_passkey_list", account_passkey_list}),
    in_process({"account_passkey_delete", account_passkey_delete, {{"id", Arg::String}}}),
    in_process({"account_passkey_cancel", account_passkey_cancel}),
    in_process({"account_development_status", account_development_status}),
    in_process({"account_development_sign_in", account_development_sign_in}),
};

}  // namespace

Result<AccountContext> account_context(const Context& ctx) {
  std::string base = auth::product_api_base();
  std::optional<std::string> host = std::string(auth::product_api_host());
  // The override is a development and test seam: without an expected host the client accepts
  // only http on 127.0.0.1, so it can never point the session anywhere else.
  if (auto override_base = ctx.env(auth::kApiBaseOverrideVariable); override_base && !override_base->empty()) {
    base = *override_base;
    host.reset();
  }
  auto client = account::Client::configured(base, host ? std::optional<std::string_view>(*host) : std::nullopt);
  if (!client) return vd::fail(code(client.error()));
  std::optional<std::chrono::steady_clock::duration> limit;
  {
    std::lock_guard lock(hooks().lock);
    limit = hooks().passkey_limit;
  }
  if (limit) client->set_handoff_time_limit(*limit);
  std::string service =
      vd::adapters::application_identity::session_service(vd::adapters::application_identity::kIdentity,
                                                          client->base_url());
  return AccountContext{std::move(client).value(), std::move(service)};
}

Result<std::optional<std::string>> stored_session(const std::string& keyring_service) {
  auto token = account::keyring::read(keyring_service, auth::kSessionAccount);
  if (!token) return vd::fail(key_error());
  if (*token && !vd::is_valid_utf8(**token)) return vd::fail(key_error());
  return std::move(token).value();
}

std::shared_ptr<AccountService> system_account_service(const Context& ctx) {
  auto account = account_context(ctx);
  if (!account) return nullptr;
  return std::make_shared<SystemAccountService>(std::move(account).value(), browser_opener(ctx));
}

void set_account_service(std::shared_ptr<AccountService> service) {
  std::lock_guard lock(hooks().lock);
  hooks().service = std::move(service);
}

void set_main_window_front(std::function<void()> bring_forward) {
  std::lock_guard lock(hooks().lock);
  hooks().front = std::move(bring_forward);
}

void set_passkey_time_limit(std::optional<std::chrono::steady_clock::duration> limit) {
  std::lock_guard lock(hooks().lock);
  hooks().passkey_limit = limit;
}

PasskeyFlow& passkey_flow() {
  static PasskeyFlow f;
  return f;
}

std::mutex& account_lock() {
  static std::mutex m;
  return m;
}

Result<std::string> account_processing_access(const Context& ctx) {
  VD_TRY_ASSIGN(status, checked_status(ctx));
  const std::string_view state = status.state;
  if (state == "signed_in") return std::string("ready");
  if (state == "signed_out" || state == "expired") return std::string("login_required");
  return std::string("unavailable");
}

std::span<const Command> account_commands() { return kAccountCommands; }

}  // namespace desktop::backend
