// The delivery endpoint derived from a DSN.

#include "diagnostics/endpoint.hpp"

#include <gtest/gtest.h>

namespace vd::diagnostics {
namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

TEST(Endpoint, AcceptsOnlyWellFormedIngestDsns) {
  struct Case {
    std::string dsn;
    bool accepted;
  };
  const Case cases[] = {
      {"https://" + kKey + "@o1.ingest.sentry.io/42", true},
      {"https://" + kKey + "@o1.ingest.us.sentry.io//42//", true},
      {"https://0123456789ABCDEF0123456789ABCDEF@o1.ingest.de.sentry.io/42", true},
      {"https://" + kKey.substr(1) + "@o1.ingest.sentry.io/42", false},
      {"http://" + kKey + "@o1.ingest.sentry.io/42", false},
      {"https://" + kKey + "@o1.ingest.sentry.io/abc", false},
      {"https://" + kKey + "@o1.ingest.sentry.io:443/42", false},
      {"https://" + kKey + "@o1.ingest.sentry.io/42?x=1", false},
      {"https://" + kKey + "@o1.ingest.sentry.io/42#f", false},
      {"https://" + kKey + ":secret@o1.ingest.sentry.io/42", false},
      {"https://" + kKey + "@example.com/42", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(endpoint_of(c.dsn).has_value(), c.accepted) << c.dsn;
}

TEST(Endpoint, BuildsTheEnvelopeUrlAndKeepsTheKeyAsWritten) {
  auto e = endpoint_of("https://0123456789ABCDEF0123456789ABCDEF@o1.ingest.sentry.io///42/");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->url, "https://o1.ingest.sentry.io/api/42/envelope/");
  EXPECT_EQ(e->key, "0123456789ABCDEF0123456789ABCDEF");
}

TEST(Endpoint, PlainHttpOnlyForALoopbackOverride) {
  EXPECT_EQ(endpoint_of("http://" + kKey + "@127.0.0.1:8123/7", true)->url, "http://127.0.0.1:8123/api/7/envelope/");
  EXPECT_FALSE(endpoint_of("http://" + kKey + "@127.0.0.1:8123/7", false).has_value());
  EXPECT_FALSE(endpoint_of("http://" + kKey + "@10.0.0.1:8123/7", true).has_value());
  EXPECT_FALSE(endpoint_of("http://" + kKey + "@127.0.0.1.evil.example:80/7", true).has_value());
}

}  // namespace
}  // namespace vd::diagnostics
