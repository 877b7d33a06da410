// Person ids already taken: registered and retired names, sample and embedding files of both
// speaker folders, and the calendar persons the desktop linked to speakers.

#include "adapters/conversation_library/speaker_people.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace {

namespace people = vd::adapters::speaker_people;

TEST(SpeakerPeople, ReservedIdsJoinNamesFilesAndCalendarIdentities) {
  vd::test::LibraryDir text_root;
  vd::test::LibraryDir audio_root;
  text_root.put("speakers/names.json", R"({"speakers":{"retired":{"display_name":"Old"}}})");
  text_root.put("speakers/ann.embedding.json", "{}");
  text_root.put("speakers/notes.txt", "");
  text_root.put("speakers/ann.replacement.json", "{}");
  audio_root.put("speakers/bo.wav", "");
  audio_root.put("speakers/.wav", "");
  text_root.put("speakers/calendar-identities.json",
                R"({"identities":{"k1":{"speaker_id":"cal_linked","deferred_runs":["r1"],"x":1},"k2":{"speaker_id":null},"k3":{}},"v":2})");
  auto ids = people::reserved_ids(text_root.root(), audio_root.root());
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, (std::set<std::string>{"", "ann", "bo", "cal_linked", "retired"}));
}

TEST(SpeakerPeople, MissingFilesAreEmptyAndBrokenOnesFail) {
  vd::test::LibraryDir root;
  auto none = people::reserved_ids(root.root(), root.root() / "elsewhere");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  root.put("speakers/calendar-identities.json", R"({"identities":{"k":{"speaker_id":"a"},"k":{"speaker_id":"b"}}})");
  auto repeated = people::reserved_ids(root.root(), root.root());
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().text().find("duplicate field `k`"), std::string::npos) << repeated.error().text();

  root.put("speakers/calendar-identities.json", R"({"identities":{"k":{"speaker_id":5}}})");
  EXPECT_FALSE(people::reserved_ids(root.root(), root.root()));

  root.put("speakers/calendar-identities.json", "{}");
  root.put("speakers/names.json", "[");
  auto broken_names = people::reserved_ids(root.root(), root.root());
  ASSERT_FALSE(broken_names);
  EXPECT_EQ(broken_names.error().text().rfind("speaker name registry failed: ", 0), 0u);
}

}  // namespace
