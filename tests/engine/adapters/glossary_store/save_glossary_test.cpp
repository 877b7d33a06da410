// Saving glossaries through the use case into the real registry.

#include "application/usecase/glossary.hpp"
#include "glossary_fixture.hpp"

namespace vd::usecase::glossary {
namespace {

using adapters::test_support::GlossaryFixture;
using Strings = std::vector<std::string>;

using SaveGlossaryTest = GlossaryFixture;

TEST_F(SaveGlossaryTest, ChecksNameThenTermsBeforeTheStore) {
  auto blank = save_glossary(store, std::nullopt, "  ", {"a<b"});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "Glossary name is required.");

  auto bad = save_glossary(store, std::nullopt, "Team", {"fine", "line\nbreak"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ports::GlossaryError::Kind::Invalid);
  EXPECT_EQ(bad.error().text(), "transcription keyword must not contain forbidden character '\\n'");
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(SaveGlossaryTest, SavesTrimmedNameAndFirstOfEachTerm) {
  auto g = save_glossary(store, std::nullopt, " Team\t", {" Zozo", "Vezor", "Zozo ", "zozo"});
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(*g, (domain::Glossary{"glossary-1", "Team", {"Zozo", "Vezor", "zozo"}}));
  auto empty = save_glossary(store, g->id, "Team", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(store.list()->at(0).terms.empty());
  EXPECT_EQ(save_glossary(store, std::string("glossary-5"), "X", {}).error().text(), "Glossary not found: glossary-5");
}

}  // namespace
}  // namespace vd::usecase::glossary
