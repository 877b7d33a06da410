// The service terms commands as the desktop runs them, through the headless probe in a temporary
// home with the real engine: a brand-new installation asks the first-run question, accepts once,
// and asks again for an older edition; records that cannot be read are reported.

#include <gtest/gtest.h>

#include "desktop/probe_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vd::desktop_test::Probe;

using TermsProbe = Probe;

TEST_F(TermsProbe, FreshProfileAcceptsOnceAndAnOlderEditionAsksAgain) {
  // The first start: nothing accepted, the first-run question and the setup wizard outstanding.
  EXPECT_TRUE(ok("service_terms_acceptance").is_null());
  EXPECT_EQ(ok("initial_diagnostic_choice"), vd::json::Value(true));
  EXPECT_EQ(ok("initial_setup_state").to_compact(), "{}");
  EXPECT_EQ(failure("accept_service_terms", R"({"version":"2026-11-20"})"), "initial_diagnostics_required");
  EXPECT_EQ(failure("accept_service_terms", R"({"version":"2025-01-01","diagnostics":false})"),
            "Terms edition is not available");

  const vd::json::Value accepted = ok("accept_service_terms", R"({"version":"2026-11-20","diagnostics":false})");
  ASSERT_TRUE(accepted.is_object()) << accepted.to_compact();
  EXPECT_EQ(*accepted.find("version"), vd::json::Value("2026-11-20"));
  ASSERT_NE(accepted.find("acceptedAt")->as_u64(), nullptr);
  EXPECT_GT(*accepted.find("acceptedAt")->as_u64(), 1'700'000'000u);
  EXPECT_EQ(ok("service_terms_acceptance"), accepted);
  EXPECT_EQ(ok("initial_diagnostic_choice"), vd::json::Value(false));
  EXPECT_EQ(mode_of(state()), 0700u);
  EXPECT_EQ(mode_of(state() / "service-terms.json"), 0600u);
  EXPECT_EQ(mode_of(state() / "initial-diagnostics.json"), 0600u);
  // The choice went to the profile's settings: a saved "no".
  const auto settings = vd::json::parse(read(profile() / "settings.json"));
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(*settings->find("diagnostics_enabled"), vd::json::Value(false));
  EXPECT_EQ(*settings->find("diagnostics_generation"), vd::json::Value(std::uint64_t{1}));

  // A second acceptance changes nothing.
  const std::string file = read(state() / "service-terms.json");
  EXPECT_EQ(ok("accept_service_terms", R"({"version":"2026-11-20"})"), accepted);
  EXPECT_EQ(read(state() / "service-terms.json"), file);

  // An acceptance of an older edition is answered as stored, so the interface asks again; the
  // new acceptance keeps the old one in the history.
  const std::string older = R"({"version":"2025-06-01","acceptedAt":1750000000})";
  std::ofstream(state() / "service-terms.json", std::ios::trunc) << older;
  EXPECT_EQ(ok("service_terms_acceptance").to_compact(), R"({"acceptedAt":1750000000,"version":"2025-06-01"})");
  EXPECT_EQ(*ok("accept_service_terms", R"({"version":"2026-11-20"})").find("version"), vd::json::Value("2026-11-20"));
  EXPECT_EQ(read(state() / "service-terms-history" / "acceptance-323032352d30362d3031.json"), older);
}

TEST_F(TermsProbe, UnreadableRecords) {
  ASSERT_EQ(ok("initial_diagnostic_choice"), vd::json::Value(true));
  // Not a record: counts as no acceptance.
  std::ofstream(state() / "service-terms.json") << R"({"version":"2026-11-20","acceptedAt":0})";
  EXPECT_TRUE(ok("service_terms_acceptance").is_null());
  std::ofstream(state() / "service-terms.json", std::ios::trunc) << "{\"version\":";
  EXPECT_TRUE(ok("service_terms_acceptance").is_null());
  // Not readable at all: an input/output error, never "no acceptance".
  fs::remove(state() / "service-terms.json");
  fs::create_directories(state() / "service-terms.json");
  EXPECT_NE(failure("service_terms_acceptance").find("service-terms.json"), std::string::npos);
  // The settings of the profile unreadable: the question cannot be decided.
  std::ofstream(profile() / "settings.json", std::ios::trunc) << "[";
  EXPECT_FALSE(failure("initial_diagnostic_choice").empty());
}

}  // namespace
