#pragma once
// A certificate authority made for one test: its own key and self-signed certificate, and a
// server certificate it signs for 127.0.0.1 and localhost. Clients trust it through
// ClientOptions::ca_file; a FakeServer serves HTTPS with server().

#include <filesystem>

#include "support/fake_server.hpp"

namespace vd::test {

class TestCertificateAuthority {
 public:
  // Writes the keys and certificates into `directory` with the openssl tool. Throws
  // std::runtime_error with openssl's output when a step fails.
  static TestCertificateAuthority create(const std::filesystem::path& directory);

  // The authority's certificate (PEM): the only one a test client trusts.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // The server certificate and key it signed.
  const TlsFiles& server() const { return server_; }

 private:
  std::filesystem::path ca_file_;
  TlsFiles server_;
};

}  // namespace vd::test
