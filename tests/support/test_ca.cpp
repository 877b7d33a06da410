#include "support/test_ca.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "support/files.hpp"

namespace vd::test {

namespace fs = std::filesystem;

namespace {

void openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  Subprocess run{.argv = std::move(args), .env = {"PATH=/usr/bin:/bin"}, .time_limit = std::chrono::seconds(60)};
  auto done = run.run();
  if (!done) throw std::runtime_error("test CA: cannot run openssl: " + done.error().text);
  if (!done->succeeded()) throw std::runtime_error("test CA: openssl failed: " + done->stderr_data);
}

}  // namespace

TestCertificateAuthority TestCertificateAuthority::create(const fs::path& directory) {
  TestCertificateAuthority ca;
  ca.ca_file_ = directory / "ca.pem";
  ca.server_ = {directory / "server.pem", directory / "server.key"};
  const fs::path ca_key = directory / "ca.key";
  const fs::path request = directory / "server.csr";
  const fs::path extensions = directory / "server.ext";
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

  std::vector<std::string> make_ca = {"req", "-x509"};
  make_ca.insert(make_ca.end(), ec_key.begin(), ec_key.end());
  make_ca.insert(make_ca.end(), {"-keyout", ca_key.string(), "-out", ca.ca_file_.string(), "-days", "2", "-subj",
                                 "/CN=Zozovezor Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
  openssl(make_ca);

  std::vector<std::string> make_request = {"req"};
  make_request.insert(make_request.end(), ec_key.begin(), ec_key.end());
  make_request.insert(make_request.end(), {"-keyout", ca.server_.key.string(), "-out", request.string(), "-subj",
                                           "/CN=127.0.0.1"});
  openssl(make_request);

  const std::string ext =
      "basicConstraints=CA:FALSE\n"
      "keyUsage=critical,digitalSignature,keyEncipherment\n"
      "extendedKeyUsage=serverAuth\n"
      "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
      "authorityKeyIdentifier=keyid\n";
  if (auto written = vd::test::write_file(extensions, ext); !written) {
    throw std::runtime_error("test CA: " + written.error().text);
  }
  openssl({"x509", "-req", "-in", request.string(), "-CA", ca.ca_file_.string(), "-CAkey", ca_key.string(),
           "-set_serial", "2", "-days", "2", "-extfile", extensions.string(), "-out", ca.server_.certificate.string()});
  return ca;
}

}  // namespace vd::test
