// The libcurl module's entry point.

#include "platform/http/http_module.hpp"

#include <new>

#include "platform/loader/loader.hpp"

namespace vd::platform::http {
namespace {

void* client_new(const ClientOptions& options) {
  try {
    return new Client(options);
  } catch (...) {
    return nullptr;
  }
}

void client_delete(void* client) { delete static_cast<Client*>(client); }

Result<Response, Error> client_send(const void* client, const Request& request) {
  return static_cast<const Client*>(client)->send(request);
}

}  // namespace
}  // namespace vd::platform::http

VD_MODULE_ENTRY(vd_module_curl) {
  using namespace vd::platform::http;
  static const HttpModule table{HttpModule::kVersion, &client_new,       &client_delete, &client_send,
                                &is_loopback_http,    &address_allowed,  &base_address,  &parse_url_parts};
  return &table;
}
