// The account and calendar commands: adding a passkey to the signed-in account (after an
// optional re-authentication), choosing the calendars to follow, connecting Google Calendar,
// and dismissing or restoring conversation candidates.

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "backend/args.hpp"
#include "backend/calendar_account.hpp"
#include "backend/candidates.hpp"
#include "backend/table.hpp"
#include "calendar/calendar.hpp"
#include "common/files.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace cal = vd::adapters::calendar;

namespace {

constexpr const char* kDismissedFile = "dismissed-candidates.json";

struct Providers {
  std::mutex lock;
  std::shared_ptr<AccountService> account;
  std::shared_ptr<CalendarLink> calendar;
  std::string oauth_client = "{}";  // this build carries no Google client
};

Providers& providers() {
  static Providers p;
  return p;
}

std::shared_ptr<AccountService> account_service() {
  std::lock_guard lock(providers().lock);
  return providers().account;
}

std::shared_ptr<CalendarLink> calendar_link() {
  std::lock_guard lock(providers().lock);
  return providers().calendar;
}

// Serialises the short session steps of the account commands.
std::mutex& account_lock() {
  static std::mutex m;
  return m;
}

Error calendar_error(const cal::CalendarError& e) { return Error::invalid(e.text()); }

// Ends the passkey flow when the command ends, on every path.
class FlowGuard {
 public:
  static Result<FlowGuard> start() {
    PasskeyFlow& flow = passkey_flow();
    std::lock_guard lock(flow.lock);
    if (flow.running_cancel) return vd::fail(Error::invalid("auth_passkey_in_progress"));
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

Result<Answer> account_passkey_register(Context&, const json::Value& a) {
  auto reauth = args::optional_string(a, "reauth");
  if (!reauth) return vd::fail(std::move(reauth).error());
  auto otp = args::optional_string(a, "otp");
  if (!otp) return vd::fail(std::move(otp).error());
  const auto service = account_service();
  std::string token;
  {
    std::lock_guard lock(account_lock());
    if (!service) return vd::fail(Error::invalid("auth_unavailable"));
    auto stored = service->stored_token();
    if (!stored) return vd::fail(Error::invalid(stored.error()));
    if (!*stored || (*stored)->empty()) return vd::fail(Error::invalid("auth_unavailable"));
    token = **stored;
  }
  auto flow = FlowGuard::start();
  if (!flow) return vd::fail(std::move(flow).error());
  if (*reauth) {
    auto session = service->session(token);
    if (!session) return vd::fail(Error::invalid(session.error()));
    if (!*session) return vd::fail(Error::invalid("auth_unavailable"));
    AccountResult<AccountService::SignIn> signed_in = vd::fail(std::string("auth_invalid_response"));
    if (**reauth == "passkey") {
      signed_in = service->passkey_sign_in(flow->cancel());
    } else if (**reauth == "email") {
      signed_in = service->sign_in((*session)->email, otp->value_or(""));
    } else {
      return vd::fail(Error::invalid("auth_invalid_response"));
    }
    if (!signed_in) return vd::fail(Error::invalid(signed_in.error()));
    if (!signed_in->token || signed_in->token->empty()) return vd::fail(Error::invalid("auth_invalid_response"));
    auto confirmed = service->confirm_reauthentication(token, *signed_in->token);
    if (!confirmed) {
      service->sign_out(*signed_in->token);
      return vd::fail(Error::invalid(confirmed.error()));
    }
    if (flow->cancel().load()) return vd::fail(Error::invalid("auth_passkey_cancelled"));
    // The fresh session only proved the user's identity; the current one registers.
  }
  auto registered = service->register_passkey(token, flow->cancel());
  service->bring_main_window_to_front();
  if (!registered) return vd::fail(Error::invalid(registered.error()));
  return Answer();
}

// The calendar folder of a connection that follows the calendar.
Result<fs::path> calendar_folder(const Context& ctx) {
  auto c = ctx.configured();
  if (!c) return vd::fail(std::move(c).error());
  if (!calendar_capable(*c)) {
    return vd::fail(Error::invalid("Calendar requires a managed profile without recording references"));
  }
  return ctx.state_directory() / "calendar";
}

Result<void> launch_watcher(const Context& ctx) {
  if (auto link = calendar_link()) return link->launch(ctx);
  return desktop::calendar::launch(ctx);
}

// Opens the store of `folder`, changes its state with `change` and saves it, all under the
// store's lock; answers the saved state. A failed `change` saves nothing.
Result<vd::domain::CalendarState> change_state(
    const fs::path& folder, const std::function<Result<void>(vd::domain::CalendarState&, const cal::Store&)>& change) {
  auto store = cal::Store::open(folder);
  if (!store) return vd::fail(calendar_error(store.error()));
  auto state = store->read();
  if (!state) return vd::fail(calendar_error(state.error()));
  VD_TRY(change(*state, *store));
  if (auto saved = store->save(*state); !saved) return vd::fail(calendar_error(saved.error()));
  return std::move(state).value();
}

Result<Answer> calendar_configure(Context& ctx, const json::Value& a) {
  auto selected_value = args::value(a, "selected");
  if (!selected_value) return vd::fail(std::move(selected_value).error());
  auto selected = json::from_value<std::vector<std::string>>(*selected_value);
  if (!selected) return vd::fail(Error::invalid("invalid args `selected`: " + selected.error().message));
  auto folder = calendar_folder(ctx);
  if (!folder) return vd::fail(std::move(folder).error());
  auto state = change_state(*folder, [&](vd::domain::CalendarState& s, const cal::Store&) -> Result<void> {
    for (const std::string& id : *selected) {
      const bool known = std::any_of(s.calendars.begin(), s.calendars.end(),
                                     [&](const vd::domain::Calendar& k) { return k.id == id; });
      if (!known) return vd::fail(Error::invalid("Unknown calendar"));
    }
    s.selected = *selected;
    s.last_sync_ms.reset();
    return {};
  });
  if (!state) return vd::fail(std::move(state).error());
  VD_TRY(launch_watcher(ctx));
  return Answer::raw(calendar_status_json(*state));
}

Result<Answer> calendar_connect(Context& ctx, const json::Value&) {
  auto folder = calendar_folder(ctx);
  if (!folder) return vd::fail(std::move(folder).error());
  std::string configuration;
  {
    std::lock_guard lock(providers().lock);
    configuration = providers().oauth_client;
  }
  auto document = json::parse(configuration);
  if (!document) return vd::fail(Error::json(document.error()));
  const json::Value* installed = document->find("installed");
  std::optional<cal::OAuthClient> client;
  if (installed != nullptr) {
    const json::Value* id = installed->find("client_id");
    const json::Value* secret = installed->find("client_secret");
    if (id != nullptr && id->is_string() && secret != nullptr && secret->is_string()) {
      client = cal::OAuthClient{*id->as_string(), *secret->as_string()};
    }
  }
  const auto link = calendar_link();
  if (!client || !link) return vd::fail(Error::invalid("Google Calendar is not configured in this build"));
  if (auto connected = link->connect(*folder, *client); !connected) return vd::fail(calendar_error(connected.error()));
  auto state = change_state(*folder, [&](vd::domain::CalendarState& s, const cal::Store& store) -> Result<void> {
    s.connected = true;
    // A failed first synchronisation shows in the status; the connection stands.
    if (auto synced = link->sync(s, store); !synced) synced.error().record(s);
    return {};
  });
  if (!state) return vd::fail(std::move(state).error());
  VD_TRY(launch_watcher(ctx));
  return Answer::raw(calendar_status_json(*state));
}

vd::Result<void, cal::CalendarError> dismiss_candidate(const cal::Store& store, const std::string& id, bool dismissed) {
  auto set = dismissed_candidates(store);
  if (!set) return vd::fail(std::move(set).error());
  if (dismissed) {
    set->insert(id);
  } else {
    set->erase(id);
  }
  json::Array ids;
  for (const std::string& x : *set) ids.emplace_back(x);  // std::set: unique, ascending byte order
  return cal::replace_file(store.directory() / kDismissedFile, json::Value(std::move(ids)).to_pretty());
}

Result<Answer> dismiss_conversation_candidate(Context& ctx, const json::Value& a) {
  auto id = args::string(a, "id");
  if (!id) return vd::fail(std::move(id).error());
  auto dismissed = args::boolean(a, "dismissed");
  if (!dismissed) return vd::fail(std::move(dismissed).error());
  auto folder = calendar_folder(ctx);
  if (!folder) return vd::fail(std::move(folder).error());
  auto store = cal::Store::open(*folder);
  if (!store) return vd::fail(calendar_error(store.error()));
  if (auto done = dismiss_candidate(*store, *id, *dismissed); !done) return vd::fail(calendar_error(done.error()));
  return Answer();
}

constexpr Command kCommands[] = {
    {"account_passkey_register", account_passkey_register},
    {"calendar_configure", calendar_configure},
    {"calendar_connect", calendar_connect},
    {"dismiss_conversation_candidate", dismiss_conversation_candidate},
};

}  // namespace

void set_account_service(std::shared_ptr<AccountService> service) {
  std::lock_guard lock(providers().lock);
  providers().account = std::move(service);
}

void set_calendar_link(std::shared_ptr<CalendarLink> link) {
  std::lock_guard lock(providers().lock);
  providers().calendar = std::move(link);
}

void set_oauth_client_configuration(std::string json_text) {
  std::lock_guard lock(providers().lock);
  providers().oauth_client = std::move(json_text);
}

std::string oauth_client_configuration() {
  std::lock_guard lock(providers().lock);
  return providers().oauth_client;
}

PasskeyFlow& passkey_flow() {
  static PasskeyFlow f;
  return f;
}

std::string calendar_status_json(const vd::domain::CalendarState& s) {
  std::string out = "{\"connected\":";
  out += s.connected ? "true" : "false";
  out += ",\"calendars\":" + json::to_compact(s.calendars);
  out += ",\"selected\":" + json::to_compact(s.selected);
  out += ",\"last_sync_ms\":" + (s.last_sync_ms ? std::to_string(*s.last_sync_ms) : std::string("null"));
  out += ",\"error\":" + (s.error ? json::Value(*s.error).to_compact() : std::string("null"));
  out += ",\"recovery\":" + (s.recovery ? json::to_compact(*s.recovery) : std::string("null"));
  out += "}";
  return out;
}

std::span<const Command> calendar_commands() { return kCommands; }

}  // namespace desktop::backend
