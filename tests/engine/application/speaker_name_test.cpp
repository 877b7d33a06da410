#include "application/usecase/speaker_name.hpp"

#include <gtest/gtest.h>

#include "support/fake_name_generator.hpp"

namespace vd::usecase {
namespace {

using domain::NameComponents;
using domain::NameInput;
using domain::NameProposal;
using domain::NameStatus;
using domain::NameWarning;

NameComponents suggested(std::string first, std::string last, std::string japanese = "",
                         std::vector<NameWarning> warnings = {}) {
  return NameComponents{NameStatus::Suggested, std::move(first), std::move(last), std::move(japanese),
                        std::move(warnings)};
}

// 山田 太郎 and 山田太郎
const std::string kKanjiSpaced = "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E";
const std::string kKanji = "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E";

TEST(SpeakerNamePropose, BuildsIdentifierAndDisplayNames) {
  test::FakeNameGenerator generator;
  generator.components = suggested("Mary-Ann", "O'Neil");
  auto p = speaker_name::propose({"Mary-Ann O'Neil", "mo@example.com"}, {"MARY_ANN_O_NEIL"}, generator);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (NameProposal{suggested("Mary-Ann", "O'Neil"), "Mary-Ann O'Neil", "Mary-Ann O'Neil",
                              "mary_ann_o_neil_2"}));
  ASSERT_EQ(generator.asked.size(), 1u);
  EXPECT_EQ(generator.asked[0].email, "mo@example.com");
}

TEST(SpeakerNamePropose, JapaneseNameIsMatchedIgnoringSpacesAndReadingIsFlaggedOnce) {
  for (const auto& warnings : {std::vector<NameWarning>{}, std::vector<NameWarning>{NameWarning::ReadingUnconfirmed}}) {
    test::FakeNameGenerator generator;
    generator.components = suggested("Taro", "Yamada", kKanji, warnings);
    auto p = speaker_name::propose({"Yamada Taro " + kKanjiSpaced, ""}, {}, generator);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->components.warnings, std::vector<NameWarning>{NameWarning::ReadingUnconfirmed});
    EXPECT_EQ(p->display_name_ja, kKanji + "(yamada)");
    EXPECT_EQ(p->display_name_en, "Taro Yamada");
    EXPECT_EQ(p->suggested_id, "taro_yamada");
  }
}

TEST(SpeakerNamePropose, InsufficientComesBackWithoutNames) {
  test::FakeNameGenerator generator;
  generator.components = NameComponents{NameStatus::Insufficient, "", "", "", {NameWarning::IncompleteName}};
  auto p = speaker_name::propose({kKanji, ""}, {""}, generator);
  ASSERT_TRUE(p);
  // No reading warning is added to an insufficient answer.
  EXPECT_EQ(*p, (NameProposal{*generator.components, "", "", ""}));
}

TEST(SpeakerNamePropose, NoProposal) {
  struct Case {
    const char* what;
    NameInput input;
    std::optional<NameComponents> generated;
    bool asked;
  };
  const Case cases[] = {
      {"blank name", {" \t", ""}, suggested("A", "B"), false},
      {"control in name", {"Ann\x01", ""}, suggested("A", "B"), false},
      {"generator failed", {"Ann Lee", ""}, std::nullopt, true},
      {"invalid components", {"Ann Lee", ""}, suggested("Ann2", "Lee"), true},
      {"insufficient with names", {"Ann Lee", ""},
       NameComponents{NameStatus::Insufficient, "Ann", "", "", {NameWarning::IncompleteName}}, true},
      {"japanese name not in the input", {"Yamada " + kKanji, ""},
       suggested("Taro", "Yamada", "\xE5\xB1\xB1\xE7\x94\xB0\xE8\x8A\xB1\xE5\xAD\x90"), true},
      {"unknown label", {"Unknown X", ""}, suggested("Unknown", "X"), true},
      {"unknown label, other case", {"unknown", ""}, suggested("UNKNOWN", "x"), true},
      {"identifier over 96 bytes", {"long", ""}, suggested(std::string(64, 'a'), std::string(32, 'b')), true},
  };
  for (const auto& c : cases) {
    test::FakeNameGenerator generator;
    generator.components = c.generated;
    EXPECT_FALSE(speaker_name::propose(c.input, {}, generator)) << c.what;
    EXPECT_EQ(generator.asked.size(), c.asked ? 1u : 0u) << c.what;
  }
  // 64 + "_" + 31 bytes is 96: still accepted.
  test::FakeNameGenerator generator;
  generator.components = suggested(std::string(64, 'a'), std::string(31, 'b'));
  EXPECT_TRUE(speaker_name::propose({"long", ""}, {}, generator));
}

}  // namespace
}  // namespace vd::usecase
