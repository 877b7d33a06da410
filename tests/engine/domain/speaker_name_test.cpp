#include "domain/speaker_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/person_proposal.hpp"

namespace vd::domain {
namespace {

TEST(NameInputValid, Table) {
  struct Case {
    std::string name;
    std::string email;
    bool want;
  };
  const std::vector<Case> cases = {
      {"Taro Yamada", "taro@example.com", true},
      {"  Taro  ", "", true},
      {"山田太郎", "", true},
      {"   ", "", false},
      {"\u3000", "", false},
      {"", "a@example.com", false},
      {"Ta\tro", "", false},
      {"Taro\n", "", false},
      {"Taro\u0085", "", false},
      {"Taro", "a\x7F@example.com", false},
      {"Taro", std::string(512, 'e'), true},
      {"Taro", std::string(513, 'e'), false},
      // Surrounding spaces count toward the 512 bytes.
      {"  " + std::string(508, 'n') + "  ", "", true},
      {"  " + std::string(509, 'n') + "  ", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((NameInput{c.name, c.email}.valid()), c.want) << "name=\"" << c.name << "\" email size " << c.email.size();
  }
}

NameComponents suggested(std::string first, std::string last, std::string japanese = "",
                         std::vector<NameWarning> warnings = {}) {
  return NameComponents{NameStatus::Suggested, std::move(first), std::move(last), std::move(japanese),
                        std::move(warnings)};
}

TEST(NameComponentsValid, NameParts) {
  const std::vector<std::pair<std::string, bool>> parts = {
      {"Mary-Jane", true}, {"O'Brien", true},  {"Van Dyke", true}, {"A", true},
      {"Jean--Luc", false}, {"Anne-", false},  {"-Anne", false},   {"José", false},
      {"J.", false},        {"R2", false},     {"", false},        {"Van  Dyke", false},
      {std::string(64, 'a'), true},            {std::string(65, 'a'), false},
  };
  for (const auto& [part, want] : parts) {
    EXPECT_EQ(suggested(part, "Smith").valid(), want) << "firstname " << part;
    EXPECT_EQ(suggested("John", part).valid(), want) << "lastname " << part;
  }
}

TEST(NameComponentsValid, JapaneseName) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"やまだ", true},
      {"ヤマダ", true},
      {"山田", true},
      {"山田 太郎", true},
      {"", true},
      {"Yamada", false},
      {"山田 (やまだ)", false},
      {"山田（やまだ）", false},
      {" 山田", false},
      {"山田\u3000", false},
      {"山\x01田", false},
      {[] { std::string s; for (int i = 0; i < 85; ++i) s += "山"; return s; }(), true},
      {[] { std::string s; for (int i = 0; i < 86; ++i) s += "山"; return s; }(), false},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(suggested("Taro", "Yamada", name).valid(), want) << name;
}

TEST(NameComponentsValid, StatusAndWarnings) {
  using W = NameWarning;
  const NameComponents insufficient{NameStatus::Insufficient, "", "", "", {W::IncompleteName}};
  EXPECT_TRUE(insufficient.valid());
  EXPECT_FALSE((NameComponents{NameStatus::Insufficient, "", "", "", {W::OrderUnconfirmed}}.valid()));
  EXPECT_FALSE((NameComponents{NameStatus::Insufficient, "Taro", "", "", {W::IncompleteName}}.valid()));
  EXPECT_FALSE((NameComponents{NameStatus::Insufficient, "", "", "山田", {W::IncompleteName}}.valid()));
  EXPECT_TRUE(suggested("Taro", "Yamada", "", {W::ReadingUnconfirmed, W::OrderUnconfirmed}).valid());
  EXPECT_FALSE(suggested("Taro", "Yamada", "", {W::OrderUnconfirmed, W::OrderUnconfirmed}).valid());
  EXPECT_FALSE(suggested("Taro", "Yamada", "",
                         {W::ReadingUnconfirmed, W::OrderUnconfirmed, W::IncompleteName, W::ReadingUnconfirmed})
                   .valid());
}

TEST(NameJson, InputReadsObjectOrArrayAndRejectsOthers) {
  auto ok = json::from_text<NameInput>(R"({"email":"","name":"Taro"})");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(*ok, (NameInput{"Taro", ""}));
  EXPECT_EQ(*json::from_text<NameInput>(R"(["Taro","t@example.com"])"), (NameInput{"Taro", "t@example.com"}));
  EXPECT_EQ(json::to_compact(NameInput{"Taro", "t"}), R"({"name":"Taro","email":"t"})");
  for (const char* bad : {R"({"name":"Taro"})", R"({"name":"Taro","email":"","x":1})",
                          R"({"name":"Taro","name":"Jiro","email":""})", R"(["Taro"])"}) {
    EXPECT_FALSE(json::from_text<NameInput>(bad).ok()) << bad;
  }
}

TEST(NameJson, ComponentsFromValueAndSortedValueForm) {
  const auto read = [](const char* text) { return json::from_value<NameComponents>(*json::parse(text)); };
  auto ok = read(R"({"status":"suggested","firstname":"Taro","lastname":"Yamada","japanese_name":"山田",)"
                 R"("warnings":["reading_unconfirmed"]})");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(*ok, suggested("Taro", "Yamada", "山田", {NameWarning::ReadingUnconfirmed}));
  EXPECT_TRUE(read(R"(["insufficient","","","",["incomplete_name"]])").ok());
  for (const char* bad : {
           R"({"status":"suggested","firstname":"T","lastname":"Y","japanese_name":""})",
           R"({"status":"suggested","firstname":"T","lastname":"Y","japanese_name":"","warnings":[],"x":1})",
           R"({"status":"Suggested","firstname":"T","lastname":"Y","japanese_name":"","warnings":[]})",
           R"({"status":"suggested","firstname":"T","lastname":"Y","japanese_name":"","warnings":["nope"]})",
           R"(["suggested","T","Y",""])",
       }) {
    EXPECT_FALSE(read(bad).ok()) << bad;
  }

  const NameProposal proposal{suggested("Taro", "Yamada", "山田", {NameWarning::ReadingUnconfirmed}), "山田 太郎",
                              "Taro Yamada", "taro-yamada"};
  EXPECT_EQ(json::to_value(proposal).to_compact(),
            R"({"components":{"firstname":"Taro","japanese_name":"山田","lastname":"Yamada","status":"suggested",)"
            R"("warnings":["reading_unconfirmed"]},"display_name_en":"Taro Yamada","display_name_ja":"山田 太郎",)"
            R"("suggested_id":"taro-yamada"})");
}

TEST(PersonProposalJson, InputAndAnswer) {
  auto no_confirmed = json::from_text<PersonProposalInput>(
      R"({"person":{"name":"Hanako","email":"h@example.com"},"match_existing":true})");
  ASSERT_TRUE(no_confirmed.ok()) << no_confirmed.error().message;
  EXPECT_EQ(*no_confirmed, (PersonProposalInput{{"Hanako", "h@example.com"}, std::nullopt, true}));
  auto as_array = json::from_text<PersonProposalInput>(R"([{"name":"H","email":""},"spk-1",false])");
  ASSERT_TRUE(as_array.ok()) << as_array.error().message;
  EXPECT_EQ(as_array->confirmed_speaker_id, "spk-1");
  EXPECT_TRUE(json::from_text<PersonProposalInput>(
                  R"({"person":{"name":"H","email":""},"confirmed_speaker_id":null,"match_existing":false})")
                  .ok());
  for (const char* bad : {
           R"({"person":{"name":"H","email":""},"confirmed_speaker_id":"s"})",
           R"({"person":{"name":"H","email":""},"match_existing":true,"extra":1})",
           R"({"person":{"name":"H","email":"","phone":"1"},"match_existing":true})",
           R"({"person":{"name":"H"},"match_existing":true})",
       }) {
    EXPECT_FALSE(json::from_text<PersonProposalInput>(bad).ok()) << bad;
  }

  EXPECT_EQ(json::to_value(PersonProposal{"Hanako", "hanako", PersonMatch::Unresolved, std::nullopt}).to_compact(),
            R"({"display_name":"Hanako","match_status":"unresolved","speaker_id":null,"suggested_id":"hanako"})");
  EXPECT_EQ(json::to_value(PersonProposal{"Hanako", "hanako", PersonMatch::Confirmed, "spk-1"}).to_compact(),
            R"({"display_name":"Hanako","match_status":"confirmed","speaker_id":"spk-1","suggested_id":"hanako"})");
}

}  // namespace
}  // namespace vd::domain
