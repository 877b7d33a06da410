#include "build_info/build_info.hpp"

#include <gtest/gtest.h>

namespace vd::build_info {
namespace {

TEST(BuildInfo, EmbeddedIdentityParsesAndKeepsAlphabeticalKeys) {
  BuildInfo info = current();
  EXPECT_EQ(info.version, "0.1.0");
  EXPECT_FALSE(info.build.empty());
  // A full 40-digit revision, or the fallback of a build made outside a git checkout.
  EXPECT_TRUE(info.revision == "unknown" ||
              (info.revision.size() == 40 &&
               info.revision.find_first_not_of("0123456789abcdef") == std::string::npos))
      << info.revision;
  std::string text = embedded_json();
  ASSERT_EQ(text.rfind("{\"build\":", 0), 0u) << text;
  EXPECT_LT(text.find("\"revision\""), text.find("\"version\""));
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(BuildInfo, WritesKeysInFieldOrderAndOmitsAbsentBlocks) {
  auto r = json::from_text<BuildInfo>(
      R"({"build":"14","identity":{"candidateId":"0f8e1c2a-1111-4222-8333-944445555666","inputsSha256":")"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      R"(","kind":"standard","schemaVersion":1},"revision":"r","version":"0.6.0"})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(json::to_compact(*r),
            R"({"version":"0.6.0","build":"14","revision":"r","identity":{"schemaVersion":1,)"
            R"("candidateId":"0f8e1c2a-1111-4222-8333-944445555666","inputsSha256":")"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            R"(","kind":"standard"}})");

  BuildInfo with_verification{"0.6.0", "14", "r", Verification{0, 3}, std::nullopt};
  EXPECT_EQ(json::to_compact(with_verification),
            R"({"version":"0.6.0","build":"14","revision":"r","verification":{"issue":0,"build":3}})");
}

TEST(BuildInfo, DisplayVersion) {
  struct Case {
    std::optional<Verification> verification;
    const char* expected;
  } cases[] = {
      {std::nullopt, "0.6.0"},
      {Verification{128, 3}, "0.6.0.128-3"},
      {Verification{0, 3}, "0.6.0.0-3"},
      {Verification{std::nullopt, 3}, "0.6.0.dev-3"},
  };
  for (const auto& c : cases) {
    BuildInfo info{"0.6.0", "1", "r", c.verification, std::nullopt};
    EXPECT_EQ(info.display_version(), c.expected);
  }
}

TEST(BuildInfo, ReaderRejectsUnknownAndMissingKeys) {
  const char* ok_without_identity = R"({"revision":"r","build":"1","version":"1.0.0"})";
  auto ok = json::from_text<BuildInfo>(ok_without_identity);
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok->identity.has_value());

  struct Case {
    const char* text;
    const char* message_start;
  } cases[] = {
      {R"({"version":"1","build":"1","revision":"r","identity":{"schemaVersion":1,"candidateId":"c","inputsSha256":"s","kind":"standard","extra":1}})",
       "unknown field `extra`"},
      {R"({"version":"1","build":"1","revision":"r","identity":{"schemaVersion":1,"candidateId":"c","inputsSha256":"s"}})",
       "missing field `kind`"},
      {R"({"version":"1","build":"1"})", "missing field `revision`"},
      {R"({"version":"1","build":1,"revision":"r"})", "invalid type: integer `1`, expected a string"},
      {R"({"version":"1","build":"1","revision":"r","verification":{"issue":1}})", "missing field `build`"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<BuildInfo>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << r.error().message;
  }
}

}  // namespace
}  // namespace vd::build_info
