#pragma once
// The libcurl module (libvd-curl.so): http.cpp built on its own with libcurl, so that only a
// command that goes to the network loads it. The programs reach it through http_loader.cpp,
// which keeps http.hpp's interface: a Client makes its module client on its first request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace vd::platform::http {

struct HttpModule {
  // Raised whenever this table or the types it passes change.
  static constexpr std::uint32_t kVersion = 4;
  std::uint32_t version = kVersion;
  // The module's own Client, opaque to the programs; null when one cannot be made.
  void* (*client_new)(const ClientOptions& options) = nullptr;
  void (*client_delete)(void* client) = nullptr;
  Result<Response, Error> (*client_send)(const void* client, const Request& request) = nullptr;
  bool (*is_loopback_http)(std::string_view url) = nullptr;
  bool (*address_allowed)(std::string_view url, AddressPolicy policy) = nullptr;
  Result<std::string, Error> (*base_address)(std::optional<std::string_view> override_value,
                                             std::string_view default_address) = nullptr;
  Result<UrlParts, Error> (*parse_url_parts)(std::string_view text) = nullptr;
};

inline constexpr const char* kHttpModuleFile = "libvd-curl.so";
inline constexpr const char* kHttpModuleEntry = "vd_module_curl";

}  // namespace vd::platform::http
