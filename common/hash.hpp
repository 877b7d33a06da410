#pragma once
// SHA-256 and SHA-384 digests (OpenSSL), as raw bytes or lower-case hex.

#include <memory>
#include <string>
#include <string_view>

namespace vd {

enum class HashAlgorithm { sha256, sha384 };

// Digest size in bytes: 32 for SHA-256, 48 for SHA-384.
std::size_t digest_size(HashAlgorithm algorithm);

std::string sha256(std::string_view bytes);  // 32 raw bytes
std::string sha256_hex(std::string_view bytes);
std::string sha384(std::string_view bytes);  // 48 raw bytes
std::string sha384_hex(std::string_view bytes);

// Lower-case hex of arbitrary bytes.
std::string to_hex(std::string_view bytes);

// Incremental hashing for data that arrives in pieces (large files read in blocks).
// finish() returns the digest and resets the hasher for a new message. A moved-from hasher
// may only be assigned to or destroyed.
class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view bytes);
  std::string finish();      // raw digest
  std::string finish_hex();  // lower-case hex digest

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vd
