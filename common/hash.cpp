#include "common/hash.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace vd {

namespace {

// OpenSSL only fails here when memory runs out or the library is broken; neither can be
// handled meaningfully by a caller, so it ends the process with a message.
[[noreturn]] void digest_failure(const char* what) {
  std::fprintf(stderr, "fatal: OpenSSL digest failure: %s\n", what);
  std::abort();
}

// Fetched once; implicit fetching on every call costs a provider lookup.
const EVP_MD* md_for(HashAlgorithm algorithm) {
  static EVP_MD* const sha256_md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* const sha384_md = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  const EVP_MD* md = algorithm == HashAlgorithm::sha256 ? sha256_md : sha384_md;
  if (md == nullptr) digest_failure("fetch");
  return md;
}

std::string one_shot(HashAlgorithm algorithm, std::string_view bytes) {
  std::string out(digest_size(algorithm), '\0');
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 md_for(algorithm), nullptr) != 1 ||
      len != out.size()) {
    digest_failure("digest");
  }
  return out;
}

}  // namespace

std::size_t digest_size(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::sha256 ? 32 : 48;
}

std::string sha256(std::string_view bytes) { return one_shot(HashAlgorithm::sha256, bytes); }
std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }
std::string sha384(std::string_view bytes) { return one_shot(HashAlgorithm::sha384, bytes); }
std::string sha384_hex(std::string_view bytes) { return to_hex(sha384(bytes)); }

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0f];
  }
  return out;
}

struct Hasher::State {
  HashAlgorithm algorithm;
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashAlgorithm algorithm) : state_(std::make_unique<State>()) {
  state_->algorithm = algorithm;
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) digest_failure("context");
  if (EVP_DigestInit_ex2(state_->ctx, md_for(algorithm), nullptr) != 1) digest_failure("init");
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) digest_failure("update");
}

std::string Hasher::finish() {
  std::string out(digest_size(state_->algorithm), '\0');
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
      len != out.size()) {
    digest_failure("final");
  }
  if (EVP_DigestInit_ex2(state_->ctx, md_for(state_->algorithm), nullptr) != 1) digest_failure("init");
  return out;
}

std::string Hasher::finish_hex() { return to_hex(finish()); }

}  // namespace vd
