#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vd {
namespace {

std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(Base64, EncodesAndDecodesKnownVectors) {
  struct Case {
    std::string bytes;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    auto d = base64_decode(c.standard);
    ASSERT_TRUE(d.ok()) << c.standard;
    EXPECT_EQ(*d, c.bytes);
    auto u = base64url_decode(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(*u, c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryLengthRemainder) {
  const std::string bytes = all_bytes();
  for (std::size_t len : {253u, 254u, 255u, 256u}) {
    const std::string input = bytes.substr(256 - len);
    auto d = base64_decode(base64_encode(input));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, input);
    auto u = base64url_decode(base64url_encode(input));
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(*u, input);
  }
}

TEST(Base64, StandardDecodeIsStrict) {
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // incomplete padding
      "Zm9",       // length not a multiple of 4
      "Zm9v=",     // stray padding
      "Zh==",      // non-zero trailing bits
      "Zm9=",      // non-zero trailing bits
      "Z===",      // too much padding
      "====",
      "Zg==Zg==",  // padding in the middle
      "Zm=v",
      "Zm9v\n",    // whitespace
      " Zm9v",
      "Zm9 v",
      "Zm-_",      // URL-safe alphabet
  };
  for (const char* text : bad) {
    EXPECT_FALSE(base64_decode(text).ok()) << text;
  }
  EXPECT_FALSE(base64_decode(std::string("Zm9v\0\0\0\0", 8)).ok());  // embedded NULs

  auto r = base64_decode("Zm9v!m9v");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().position, 4u);
}

TEST(Base64, UrlDecodeIsStrict) {
  const char* bad[] = {
      "Zg==",   // padding is not part of this form
      "Zm8=",
      "Z",      // 4n+1 characters cannot encode anything
      "Zm9vY",
      "Zh",     // non-zero trailing bits
      "Zm9",
      "+/+/",   // standard alphabet
      "Zm9v YmFy",
      "Zm9v\n",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(base64url_decode(text).ok()) << text;
  }
}

}  // namespace
}  // namespace vd
