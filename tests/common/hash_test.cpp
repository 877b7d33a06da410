#include "common/hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vd {
namespace {

const std::string kMillionA(1000000, 'a');

TEST(Hash, KnownDigests) {
  struct Case {
    std::string input;
    const char* sha256;
    const char* sha384;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.sha256);
    EXPECT_EQ(sha384_hex(c.input), c.sha384);
    EXPECT_EQ(sha256(c.input).size(), 32u);
    EXPECT_EQ(sha384(c.input).size(), 48u);
    EXPECT_EQ(to_hex(sha256(c.input)), c.sha256);
  }
  EXPECT_EQ(sha256(std::string("a\0b", 3)), sha256(std::string("a\0b", 3)));
  EXPECT_NE(sha256(std::string("a\0b", 3)), sha256("a"));
}

TEST(Hash, ToHexIsLowerCaseAndCoversAllBytes) {
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(to_hex(""), "");
}

TEST(Hasher, StreamingMatchesOneShotAndResetsAfterFinish) {
  for (HashAlgorithm algorithm : {HashAlgorithm::sha256, HashAlgorithm::sha384}) {
    Hasher h(algorithm);
    // Uneven block sizes, including empty updates.
    std::size_t pos = 0;
    std::size_t step = 1;
    while (pos < kMillionA.size()) {
      std::size_t n = std::min(step, kMillionA.size() - pos);
      h.update(std::string_view(kMillionA).substr(pos, n));
      h.update("");
      pos += n;
      step = step * 3 + 1;
    }
    const std::string expected = algorithm == HashAlgorithm::sha256 ? sha256(kMillionA) : sha384(kMillionA);
    EXPECT_EQ(h.finish(), expected);
    EXPECT_EQ(expected.size(), digest_size(algorithm));

    h.update("ab");
    h.update("c");
    Hasher moved = std::move(h);
    EXPECT_EQ(moved.finish_hex(),
              algorithm == HashAlgorithm::sha256 ? sha256_hex("abc") : sha384_hex("abc"));
  }
}

}  // namespace
}  // namespace vd
