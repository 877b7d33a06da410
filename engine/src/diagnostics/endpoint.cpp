#include "diagnostics/endpoint.hpp"
#include "platform/effects/effects.hpp"

#include <cstdlib>

#ifndef VD_DIAGNOSTICS_DSN
#define VD_DIAGNOSTICS_DSN ""
#endif

namespace vd::diagnostics {
namespace {

constexpr std::string_view kIngestSuffixes[] = {".ingest.sentry.io", ".ingest.us.sentry.io", ".ingest.de.sentry.io"};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// A host name of letters, digits, dots and hyphens (or a bracketed IPv6 loopback).
bool is_host(std::string_view host) {
  if (host.empty()) return false;
  if (host == "[::1]") return true;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<Endpoint> endpoint_of(std::string_view dsn, bool allow_loopback_http) {
  std::string_view scheme;
  if (dsn.starts_with("https://")) scheme = "https";
  else if (dsn.starts_with("http://")) scheme = "http";
  else return std::nullopt;
  std::string_view rest = dsn.substr(scheme.size() + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view key = authority.substr(0, at);
  std::string_view host = authority.substr(at + 1);
  if (key.find(':') != std::string_view::npos) return std::nullopt;  // a password
  std::string_view port;
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos && !host.ends_with(']')) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (!is_host(host)) return std::nullopt;

  if (scheme == "https") {
    if (!port.empty() || host.find(':') != std::string_view::npos) return std::nullopt;
    bool ingest = false;
    for (std::string_view suffix : kIngestSuffixes) ingest = ingest || host.ends_with(suffix);
    if (!ingest) return std::nullopt;
  } else {
    if (!allow_loopback_http || !is_loopback(host) || !is_digits(port)) return std::nullopt;
  }

  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (!is_digits(path)) return std::nullopt;
  if (key.size() != 32) return std::nullopt;
  for (char c : key) {
    if (!is_hex(c)) return std::nullopt;
  }
  std::string authority_out(host);
  if (!port.empty()) authority_out += ":" + std::string(port);
  return Endpoint{std::string(scheme) + "://" + authority_out + "/api/" + std::string(path) + "/envelope/",
                  std::string(key)};
}

std::string_view compiled_dsn() { return VD_DIAGNOSTICS_DSN; }

std::optional<Endpoint> endpoint() {
  if (const auto over = platform::effects().env("VIDUZA_DAZO_DIAGNOSTICS_DSN")) return endpoint_of(*over, true);
  return endpoint_of(compiled_dsn());
}

}  // namespace vd::diagnostics
