// The first-run marker and the service-terms acceptance as the desktop reads and writes them.

#include <gtest/gtest.h>

#include "backend/setup/state_records.hpp"

namespace {

using desktop::backend::Acceptance;
using desktop::backend::InitialDiagnostics;

TEST(StateRecords, ReadRules) {
  const struct {
    const char* text;
    bool reads;
  } marker[] = {
      {R"({"profile":"/p","eligible":true,"initial_setup":true})", true},
      {R"({"profile":"/p","eligible":false})", true},              // initial_setup defaults to false
      {R"(["/p",true,true])", true},                               // the array form, in declaration order
      {R"({"profile":"/p","eligible":true,"extra":1})", true},     // unknown keys ignored
      {R"({"profile":"/p"})", false},                               // eligible is required
      {R"({"profile":"/p","eligible":true,"eligible":false})", false},  // a key given twice
      {R"({"profile":1,"eligible":true})", false},
  };
  for (const auto& c : marker) {
    EXPECT_EQ(vd::json::from_text<InitialDiagnostics>(c.text).ok(), c.reads) << c.text;
  }
  EXPECT_FALSE(vd::json::from_text<InitialDiagnostics>(R"({"profile":"/p","eligible":false})")->initial_setup);

  const struct {
    const char* text;
    bool reads;
  } acceptance[] = {
      {R"({"version":"2026-01","acceptedAt":1760000000})", true},
      {R"({"version":"2026-01","accepted_at":1760000000})", false},  // only the camel-case spelling
      {R"({"version":"2026-01","acceptedAt":-1})", false},
  };
  for (const auto& c : acceptance) EXPECT_EQ(vd::json::from_text<Acceptance>(c.text).ok(), c.reads) << c.text;
}

TEST(StateRecords, WrittenCompactInOrderAndJudged) {
  EXPECT_EQ(vd::json::to_compact(InitialDiagnostics{"/home/u/profile", true, true}),
            R"({"profile":"/home/u/profile","eligible":true,"initial_setup":true})");
  EXPECT_EQ(vd::json::to_compact(Acceptance{"2026.1", 1760000000}), R"({"version":"2026.1","acceptedAt":1760000000})");
  EXPECT_FALSE((Acceptance{"", 5}).counts());
  EXPECT_FALSE((Acceptance{"v1", 0}).counts());
  EXPECT_TRUE((Acceptance{"v1", 5}).counts());
  for (const auto& [version, valid] : std::vector<std::pair<std::string, bool>>{
           {"2026-01.a", true}, {"", false}, {std::string(80, 'a'), true}, {std::string(81, 'a'), false}, {"v 1", false},
           {"v/1", false}}) {
    EXPECT_EQ(desktop::backend::valid_terms_version(version), valid) << version;
  }
  EXPECT_TRUE(desktop::backend::initial_setup_applies({"/home/u/profile", true, true}, "/home/u/./profile/"));
  EXPECT_FALSE(desktop::backend::initial_setup_applies({"/home/u/profile", true, false}, "/home/u/profile"));
  EXPECT_FALSE(desktop::backend::initial_setup_applies({"/home/u/other", true, true}, "/home/u/profile"));
}

}  // namespace
