#pragma once
// Where diagnostic events are delivered: an error-reporting service that speaks the Sentry
// envelope protocol, named by one DSN ("https://<public key>@<ingest host>/<project>").
// The DSN is fixed when the engine is built (cmake -DVD_DIAGNOSTICS_DSN=...); without an
// acceptable one nothing is delivered. VIDUZA_DAZO_DIAGNOSTICS_DSN replaces it at run time; a
// plain-http DSN (with a port) is accepted from there only for a loopback host.

#include <optional>
#include <string>
#include <string_view>

namespace vd::diagnostics {

struct Endpoint {
  std::string url;  // "<scheme>://<host>/api/<project>/envelope/"
  std::string key;

  bool operator==(const Endpoint&) const = default;
};

// The endpoint of a DSN under the built-in rules: https, an ingest-domain host, no password,
// port, query or fragment, a numeric project and a 32-digit hexadecimal key.
std::optional<Endpoint> endpoint_of(std::string_view dsn, bool allow_loopback_http = false);

// The endpoint of the run-time override when set, else of the compiled-in DSN.
std::optional<Endpoint> endpoint();

inline bool endpoint_configured() { return endpoint().has_value(); }

// The compiled-in DSN (empty when the build has none).
std::string_view compiled_dsn();

}  // namespace vd::diagnostics
