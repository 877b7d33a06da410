// The speaker name registry: strict reading, the id and display-name rules, edits and saving.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "adapters/conversation_library/speaker_names.hpp"
#include "library_fixture.hpp"

namespace {

using vd::adapters::RegistrationOrigin;
using vd::adapters::SpeakerNames;
using SpeakerKind = vd::ports::SpeakerStoreError::Kind;

class SpeakerNamesTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return lib_.root() / "speakers"; }
  void write(const std::string& text) { lib_.put("speakers/names.json", text); }
  std::string read() const {
    std::ifstream in(dir() / "names.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  vd::test::LibraryDir lib_;
};

TEST_F(SpeakerNamesTest, AMissingFileIsAnEmptyRegistryAndAnEmptyFileAnError) {
  auto missing = SpeakerNames::load(dir());
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->entries().empty());
  EXPECT_EQ(missing->display_name("alice"), "alice");

  write("");
  auto empty = SpeakerNames::load(dir());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, SpeakerKind::NameRegistry);
  EXPECT_EQ(empty.error().text().rfind("speaker name registry failed: ", 0), 0u);
}

TEST_F(SpeakerNamesTest, LoadRefusesWhatTheFileMayNotHold) {
  struct Case {
    const char* json;
    SpeakerKind kind;
    const char* text;  // expected whole text, or empty to check the kind only
  };
  const Case cases[] = {
      {R"({"speakers":{"UNKNOWN_2":{"display_name":"X"}}})", SpeakerKind::InvalidSpeakerId, "invalid speaker ID: UNKNOWN_2"},
      {R"({"speakers":{"a":{"display_name":"Tab\there"}}})", SpeakerKind::InvalidDisplayName, ""},
      {R"({"speakers":{"a":{"display_name":"Trailing "}}})", SpeakerKind::InvalidDisplayName,
       "invalid speaker display name: Trailing "},
      {R"({"speakers":{},"extra":1})", SpeakerKind::NameRegistry, ""},
      {R"({"speakers":{"a":{"display_name":"A","note":1}}})", SpeakerKind::NameRegistry, ""},
      {R"({"speakers":{"a":{"display_name":"A","origin":{"run_id":"r","source":"microphone","sample_start_in_run_ms":1}}}})",
       SpeakerKind::NameRegistry, ""},
      {R"({"speakers":{"a":{"display_name":"A","display_name":"B"}}})", SpeakerKind::NameRegistry, ""},
  };
  for (const auto& c : cases) {
    write(c.json);
    auto r = SpeakerNames::load(dir());
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().kind, c.kind) << c.json;
    if (*c.text) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
}

TEST_F(SpeakerNamesTest, ARepeatedIdKeepsTheLaterMemberAndANullOriginIsDroppedOnSave) {
  write(R"({"speakers":{"b":{"display_name":"First"},"a":{"display_name":"山田 太郎","origin":null},"b":{"display_name":"Second"}}})");
  auto names = SpeakerNames::load(dir());
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_EQ(names->display_name("b"), "Second");
  EXPECT_EQ(names->display_name("a"), "山田 太郎");
  ASSERT_TRUE(names->save(dir()).ok());
  EXPECT_EQ(read(),
            "{\n  \"speakers\": {\n    \"a\": {\n      \"display_name\": \"山田 太郎\"\n    },\n"
            "    \"b\": {\n      \"display_name\": \"Second\"\n    }\n  }\n}\n");
}

TEST_F(SpeakerNamesTest, EditsKeepOriginsAndSavingRoundTrips) {
  const RegistrationOrigin origin{"run-1", "microphone", 1500, 6000};
  SpeakerNames names;
  names.rename("zed", "Zed");
  names.rename("amy", "Amy");
  names.set_origin("amy", origin);
  names.set_origin("nobody", origin);
  names.rename("amy", "Amy Lee");
  names.rename("bea", "Bea");
  names.set_origin("bea", origin);
  std::filesystem::create_directories(dir());

  EXPECT_EQ(names.entries().count("nobody"), 0u);
  EXPECT_EQ(names.entries().at("amy").origin, origin);
  EXPECT_EQ(names.registration_for(origin), "amy");
  EXPECT_EQ(names.registration_for(RegistrationOrigin{"run-1", "microphone", 1500, 6001}), std::nullopt);

  ASSERT_TRUE(names.save(dir()).ok());
  const std::string saved = read();
  EXPECT_LT(saved.find("\"amy\""), saved.find("\"bea\""));
  EXPECT_LT(saved.find("\"bea\""), saved.find("\"zed\""));
  EXPECT_NE(saved.find("\"sample_start_in_run_ms\": 1500"), std::string::npos);
  auto loaded = SpeakerNames::load(dir());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, names);
}

TEST(SpeakerRules, IdsAndDisplayNames) {
  using vd::adapters::speaker_names::validate_display_name;
  using vd::adapters::speaker_names::validate_speaker_id;
  for (const char* id : {"alice", "UNKNOWN_0", "UNKNOWN_00", "UNKNOWN_", "UNKNOWN_x", "UNKNOWN_-3",
                         "UNKNOWN_99999999999999999999", "a b", "山田.taro"}) {
    EXPECT_TRUE(validate_speaker_id(id).ok()) << id;
  }
  for (const char* id : {"", " a", "a ", ".", "..", "a/b", "UNKNOWN", "UNKNOWN_1", "UNKNOWN_+7", "UNKNOWN_007"}) {
    auto r = validate_speaker_id(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().text(), std::string("invalid speaker ID: ") + id);
  }
  // A NUL would cut the file name short when the path reaches the system.
  EXPECT_FALSE(validate_speaker_id(std::string_view("a\0.wav", 6)).ok());
  for (const char* name : {"Alice", "山田 太郎"}) EXPECT_TRUE(validate_display_name(name).ok()) << name;
  for (const char* name : {"", " ", "Tab\tname", "x\x7f", "C1\xc2\x85", " lead"}) {
    EXPECT_FALSE(validate_display_name(name).ok()) << name;
  }
}

TEST_F(SpeakerNamesTest, TheLockCreatesTheFolderAndIsExclusiveAcrossHolders) {
  vd::test::TempDir locks;
  ASSERT_EQ(::setenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT", locks.path().c_str(), 1), 0);
  auto held = vd::adapters::speaker_names::lock(dir());
  ASSERT_TRUE(held.ok()) << held.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(dir()));
  // A second descriptor on the same lock file cannot take it while the first holds it.
  auto second = vd::FileLock::open(held->path());
  ASSERT_TRUE(second.ok());
  auto attempt = second->try_exclusive();
  ASSERT_TRUE(attempt.ok());
  EXPECT_EQ(*attempt, vd::FileLock::Attempt::Busy);
  ::unsetenv("VIDUZA_DAZO_RUNTIME_LOCK_ROOT");
}

}  // namespace
