// Saving presets through the use case into the real registry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/preset_store/preset_store.hpp"
#include "application/usecase/preset.hpp"
#include "support/temp_dir.hpp"

namespace vd::usecase::preset {
namespace {

class SavePresetTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  adapters::FileSystemPresetStore store{tmp.path()};
  std::vector<std::string> speakers{"alice"};
};

domain::PresetSettings mic() {
  domain::PresetSettings s;
  s.microphone = domain::PresetSource::plain();
  return s;
}

TEST_F(SavePresetTest, NameIsCheckedFirstThenSettings) {
  domain::PresetSettings no_source;  // invalid too: no source selected
  auto blank = save_preset(store, std::nullopt, " \t\u3000", no_source, speakers);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "Preset name is required.");

  auto invalid = save_preset(store, std::nullopt, "Name", no_source, speakers);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, ports::PresetError::Kind::Invalid);
  EXPECT_EQ(invalid.error().text(), "Select at least one audio source.");

  auto unknown_speaker = mic();
  unknown_speaker.microphone = domain::PresetSource::fixed("bob");
  EXPECT_FALSE(save_preset(store, std::nullopt, "Name", unknown_speaker, speakers));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "presets")) << "refusals never reach the store";
}

TEST_F(SavePresetTest, SavesTrimmedNameAndResolvedSettings) {
  auto saved = save_preset(store, std::nullopt, "  Daily \n", mic(), speakers);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->name, "Daily");

  domain::PresetSettings situated;
  domain::PresetSituation situation;
  situation.version = 2;
  situation.kind = domain::SituationKind::Memo;
  situated.situation = situation;
  ASSERT_NE(situated.resolved_situation(), situated) << "fixture must change under resolution";
  auto resolved = save_preset(store, std::nullopt, "Memo", situated, speakers);
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_EQ(resolved->settings, situated.resolved_situation());
  EXPECT_EQ(store.list()->back(), *resolved);

  // Store refusals come back unchanged.
  auto dup = save_preset(store, std::nullopt, "Daily", mic(), speakers);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "Preset name already exists: Daily. Use update to replace it.");
}

}  // namespace
}  // namespace vd::usecase::preset
