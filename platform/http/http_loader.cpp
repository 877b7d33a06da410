// The HTTP client in the programs: everything that needs libcurl goes to the libcurl module,
// loaded on first use.

#include <mutex>

#include "common/stop_request.hpp"
#include "platform/http/http.hpp"
#include "platform/http/http_module.hpp"
#include "platform/loader/loader.hpp"

namespace vd::platform::http {
namespace {

Result<const HttpModule*, Error> module() {
  auto loaded = loader::load<HttpModule>(kHttpModuleFile, kHttpModuleEntry, "libcurl");
  if (!loaded.ok()) return fail(Error{Error::Kind::Transport, loaded.error().text()});
  return loaded.value();
}

}  // namespace

// The module's client, made on the first request so that a client nobody uses costs nothing.
struct Client::Pool {
  std::mutex mutex;
  const HttpModule* module = nullptr;
  void* client = nullptr;
  ~Pool() {
    if (client != nullptr) module->client_delete(client);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {}

Client::~Client() = default;

Result<Response, Error> Client::send(const Request& request) const {
  const HttpModule* m = nullptr;
  const void* client = nullptr;
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->client == nullptr) {
      auto loaded = module();
      if (!loaded.ok()) return fail(std::move(loaded).error());
      pool_->module = loaded.value();
      // The module has its own copy of the flag's library: it is handed this program's flag.
      ClientOptions options = options_;
      if (options.stop == nullptr) options.stop = &stop_flag();
      pool_->client = pool_->module->client_new(options);
      if (pool_->client == nullptr) return fail(Error{Error::Kind::Transport, "could not make an HTTP client"});
    }
    m = pool_->module;
    client = pool_->client;
  }
  return m->client_send(client, request);
}

// Without libcurl no address can be read, so none is allowed.
bool is_loopback_http(std::string_view url) {
  auto m = module();
  return m.ok() && m.value()->is_loopback_http(url);
}

bool address_allowed(std::string_view url, AddressPolicy policy) {
  auto m = module();
  return m.ok() && m.value()->address_allowed(url, policy);
}

Result<std::string, Error> base_address(std::optional<std::string_view> override_value,
                                        std::string_view default_address) {
  auto m = module();
  if (!m.ok()) return fail(std::move(m).error());
  return m.value()->base_address(override_value, default_address);
}

Result<UrlParts, Error> parse_url_parts(std::string_view text) {
  auto m = module();
  if (!m.ok()) return fail(std::move(m).error());
  return m.value()->parse_url_parts(text);
}

}  // namespace vd::platform::http
