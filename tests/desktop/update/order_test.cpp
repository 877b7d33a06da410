#include <gtest/gtest.h>

#include "build_info/order.hpp"

namespace vd::build_info {
namespace {

constexpr const char* kRev = "0123456789abcdef0123456789abcdef01234567";

TEST(VersionOrder, VersionTupleAcceptsOnlyThreeCanonicalParts) {
  struct Case { std::string text; bool ok; };
  const Case cases[] = {
      {"0.0.0", true}, {"1.2.3", true}, {"18446744073709551615.0.0", true},
      {"1.2", false}, {"1.2.3.4", false}, {"1..3", false}, {"01.2.3", false}, {"+1.2.3", false},
      {"1.2.-3", false}, {"", false}, {"18446744073709551616.0.0", false}, {std::string(62, '1') + ".0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tuple(c.text).ok(), c.ok) << c.text;
  EXPECT_EQ(tuple("3.20.7").value(), (std::array<uint64_t, 3>{3, 20, 7}));
}

TEST(VersionOrder, BuildsCompareNumericallyWithoutLimit) {
  using O = std::strong_ordering;
  struct Case { const char* a; const char* b; O order; };
  const Case cases[] = {
      {"7", "7.0.0", O::equal}, {"14", "014", O::equal}, {"14.0", "14", O::equal},
      {"10", "9", O::greater}, {"1.2", "1.1.9", O::greater}, {"1.0.1", "1", O::greater},
      {"99999999999999999999999", "99999999999999999999998", O::greater}, {"0009", "10", O::less},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_builds(c.a, c.b).value(), c.order) << c.a << " vs " << c.b;
  for (const char* bad : {"", "1..2", "1.2.3.4", "1.a", ".1", "1."})
    EXPECT_EQ(compare_builds(bad, "1").error(), "update_invalid_release") << bad;
}

BuildInfo info(std::string version, std::string build) { return {std::move(version), std::move(build), kRev, {}, {}}; }

Identity identity(std::string sha = std::string(64, 'a')) {
  return {1, "0123abcd-0123-4567-89ab-0123456789ab", std::move(sha), "standard"};
}

TEST(VersionOrder, BuildOrderReportsABadBuildEvenWhenVersionsDiffer) {
  EXPECT_EQ(compare(info("2.0.0", "1"), info("1.0.0", "x")).error(), "update_invalid_release");
  EXPECT_EQ(compare(info("2.0.0", "1"), info("1.0.0", "9")).value(), std::strong_ordering::greater);
}

TEST(VersionOrder, UpdateDecision) {
  auto verified = [](BuildInfo b) { b.verification = Verification{std::nullopt, 3}; return b; };
  auto with_id = [](BuildInfo b, Identity id) { b.identity = std::move(id); return b; };
  struct Case { const char* name; BuildInfo cand; BuildInfo installed; const char* env; std::string expect; };
  const Case cases[] = {
      {"higher version, lower build", info("1.1.0", "1"), info("1.0.0", "50"), "prd", "true"},
      {"higher version in stg", info("1.1.0", "1"), info("1.0.0", "50"), "stg", "true"},
      {"older", info("1.0.0", "1"), info("1.1.0", "1"), "stg", "false"},
      {"rebuild in prd", info("1.0.0", "2"), info("1.0.0", "1"), "prd", "false"},
      {"rebuild in stg without verification", info("1.0.0", "2"), info("1.0.0", "1"), "stg", "false"},
      {"verification rebuild in stg", verified(info("1.0.0", "2")), info("1.0.0", "1"), "stg", "true"},
      {"verification rebuild in prd", verified(info("1.0.0", "2")), info("1.0.0", "1"), "prd", "false"},
      {"same identity", with_id(info("1.0.0", "7"), identity()), with_id(info("1.0.0", "7.0"), identity()), "prd",
       "false"},
      {"other inputs hash", with_id(info("1.0.0", "7"), identity(std::string(64, 'b'))),
       with_id(info("1.0.0", "7"), identity()), "prd", "update_identity_conflict"},
      {"one side without identity", with_id(info("1.0.0", "7"), identity()), info("1.0.0", "7"), "prd",
       "update_identity_conflict"},
      {"other verification issue", verified(info("1.0.0", "7")),
       [] { auto b = info("1.0.0", "7"); b.verification = Verification{5, 3}; return b; }(), "stg",
       "update_identity_conflict"},
      {"no identity, other revision", info("1.0.0", "7"),
       [] { auto b = info("1.0.0", "7"); b.revision = std::string(40, 'f'); return b; }(), "prd", "false"},
      {"identity, other revision", with_id(info("1.0.0", "7"), identity()),
       [&] { auto b = with_id(info("1.0.0", "7"), identity()); b.revision = std::string(40, 'f'); return b; }(),
       "prd", "update_identity_conflict"},
  };
  for (const auto& c : cases) {
    auto r = is_update_for(c.cand, c.installed, c.env);
    EXPECT_EQ(r ? std::string(*r ? "true" : "false") : r.error(), c.expect) << c.name;
  }
}

TEST(VersionOrder, Validation) {
  auto standard = [](std::string build) {
    auto b = info("1.2.3", std::move(build));
    b.identity = identity();
    return b;
  };
  auto verification = [](std::optional<uint64_t> issue, uint32_t vbuild) {
    auto b = info("1.2.3", "9");
    b.identity = identity();
    b.identity->kind = "verification";
    b.verification = Verification{issue, vbuild};
    return b;
  };
  struct Case { const char* name; BuildInfo b; const char* env; bool ok; };
  const Case cases[] = {
      {"plain", info("1.2.3", "1.02"), "prd", true},
      {"plain with verification", [] { auto b = info("1.2.3", "1"); b.verification = Verification{1, 1}; return b; }(),
       "stg", false},
      {"short revision", [] { auto b = info("1.2.3", "1"); b.revision = "abc"; return b; }(), "prd", false},
      {"upper-case revision",
       [] { auto b = info("1.2.3", "1"); b.revision = "0123456789ABCDEF0123456789abcdef01234567"; return b; }(), "prd",
       false},
      {"identity", standard("2147483647"), "prd", true},
      {"identity build 0", standard("0"), "prd", false},
      {"identity build 012", standard("012"), "prd", false},
      {"identity build 3.1", standard("3.1"), "prd", false},
      {"identity build too big", standard("2147483648"), "prd", false},
      {"identity version beyond JSON", [&] { auto b = standard("1"); b.version = "9007199254740992.0.0"; return b; }(),
       "prd", false},
      {"upper-case candidate",
       [&] { auto b = standard("1"); b.identity->candidate_id = "0123ABCD-0123-4567-89ab-0123456789ab"; return b; }(),
       "prd", false},
      {"candidate groups",
       [&] { auto b = standard("1"); b.identity->candidate_id = "0123abcd0-123-4567-89ab-0123456789ab"; return b; }(),
       "prd", false},
      {"schema 2", [&] { auto b = standard("1"); b.identity->schema_version = 2; return b; }(), "prd", false},
      {"standard with verification",
       [&] { auto b = standard("1"); b.verification = Verification{1, 1}; return b; }(), "stg", false},
      {"verification in stg", verification(41, 1), "stg", true},
      {"verification without issue", verification(std::nullopt, 1), "stg", true},
      {"verification in prd", verification(41, 1), "prd", false},
      {"verification build 0", verification(41, 0), "stg", false},
      {"verification issue 0", verification(0, 1), "stg", false},
      {"unknown kind", [&] { auto b = standard("1"); b.identity->kind = "nightly"; return b; }(), "prd", false},
  };
  for (const auto& c : cases) {
    auto r = validate(c.b, c.env);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "update_invalid_release") << c.name;
    }
  }
}

}  // namespace
}  // namespace vd::build_info
