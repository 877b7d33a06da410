// Reading the bridge's answers into records, and assigning audio processes to applications.
#include "adapters/application_audio/application_audio.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.hpp"

namespace vd::adapters::application_audio {
namespace {

using Kind = ApplicationAudioError::Kind;

TEST(ApplicationAudio, ReadsRecordsAsObjectsOrArrays) {
  auto app = read_answer<AudioApplication>(R"({"bundle_path":"/opt/m","bundle_id":"m","display_name":"M","x":1})");
  ASSERT_TRUE(app.ok()) << app.error().text();
  EXPECT_EQ(app.value(), (AudioApplication{"m", "M", "/opt/m"}));
  auto as_array = read_answer<AudioApplication>(R"(["m","M","/opt/m"])");
  ASSERT_TRUE(as_array.ok());
  EXPECT_EQ(as_array.value(), app.value());

  auto snapshot = read_answer<ApplicationAudioSnapshot>(
      R"({"applications":[],"processes":[{"object_id":7,"pid":7,"bundle_id":"","executable_path":"/x","running_output":true,"extra":null},[8,8,"b","",false]]})");
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
  ASSERT_EQ(snapshot.value().processes.size(), 2u);
  EXPECT_EQ(snapshot.value().processes[0], (AudioProcess{7, 7, "", "/x", true}));
  EXPECT_EQ(snapshot.value().processes[1], (AudioProcess{8, 8, "b", "", false}));
  auto empty = read_answer<ApplicationAudioSnapshot>(R"({"applications":[],"processes":[]})");
  ASSERT_TRUE(empty.ok());

  auto none = read_answer<ports::DefaultOutputDevice>("{}");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), ports::DefaultOutputDevice{});
  auto device = read_answer<ports::DefaultOutputDevice>(
      R"({"device_uid":"sink","device_name":"Speakers","transport_type":1651275118,"data_source":null})");
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(device.value(), (ports::DefaultOutputDevice{"sink", "Speakers", 1651275118, std::nullopt}));
}

TEST(ApplicationAudio, AnswerErrors) {
  const struct {
    const char* answer;
    Kind kind;
    const char* text;
  } cases[] = {
      {nullptr, Kind::DiscoveryFailed, "application discovery failed: no application information returned"},
      {R"({"error":"process enumeration: Connection refused"})", Kind::DiscoveryFailed,
       "application discovery failed: process enumeration: Connection refused"},
      {"{nope", Kind::InvalidSnapshot, nullptr},
      {"42", Kind::InvalidSnapshot, nullptr},
      {R"({"applications":[],"processes":[{"object_id":1,"pid":1,"bundle_id":"","executable_path":""}]})",
       Kind::InvalidSnapshot, nullptr},
      {R"({"applications":[],"applications":[],"processes":[]})", Kind::InvalidSnapshot, nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_answer<ApplicationAudioSnapshot>(c.answer);
    ASSERT_FALSE(r.ok()) << (c.answer ? c.answer : "null");
    EXPECT_EQ(r.error().kind, c.kind) << r.error().text();
    if (c.text) {
      EXPECT_EQ(r.error().text(), c.text);
    }
    if (c.kind == Kind::InvalidSnapshot) {
      EXPECT_TRUE(r.error().text().starts_with("invalid application snapshot: "));
    }
  }
  auto missing = read_answer<ApplicationAudioSnapshot>(
      R"({"applications":[],"processes":[{"object_id":1,"pid":1,"bundle_id":"","executable_path":""}]})");
  EXPECT_NE(missing.error().text().find("running_output"), std::string::npos) << missing.error().text();
}

TEST(ApplicationAudio, ApplicationTextWithNulCannotBeResolved) {
  auto r = inspect_audio_application(std::string_view("org.x\0y", 7));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::CannotResolve);
  EXPECT_EQ(r.error().text(), std::string("cannot resolve application: org.x\0y", 35));
}

TEST(ApplicationAudio, UnknownApplicationIsNotFound) {
  test::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  ::setenv("XDG_DATA_DIRS", dir.path().c_str(), 1);
  auto r = inspect_audio_application("org.example.NotInstalled");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "application discovery failed: no application information returned");
}

// The snapshot names each process by its application; a process named by none, or by an
// application not asked about, belongs to none, whatever its executable.
TEST(ApplicationAudio, ProcessesBelongToTheApplicationTheSnapshotNamesThemBy) {
  const std::vector<AudioApplication> apps = {
      {"meeting", "Meeting", "/opt/meeting"},
      {"web.one", "One", "/usr/bin/browser"},
      {"idle", "Idle", "/opt/idle"},
  };
  const std::vector<AudioProcess> processes = {
      {30, 30, "meeting", "/opt/meeting/helper/render", true},
      {10, 10, "meeting", "/app/bin/meeting", false},
      {20, 20, "", "/opt/meeting/meeting", false},
      {40, 40, "web.one", "/usr/bin/browser", true},
      {45, 45, "web.two", "/usr/bin/browser", true},
      {50, 50, "", "", true},
  };
  auto lists = resolve_application_processes(apps, processes);
  ASSERT_TRUE(lists.ok());
  ASSERT_EQ(lists.value().size(), 3u);
  ASSERT_EQ(lists.value()[0].size(), 2u);
  EXPECT_EQ(lists.value()[0][0].object_id, 10u);  // sorted by object id
  EXPECT_EQ(lists.value()[0][1].object_id, 30u);
  ASSERT_EQ(lists.value()[1].size(), 1u);
  EXPECT_EQ(lists.value()[1][0].pid, 40);
  EXPECT_TRUE(lists.value()[2].empty());

  auto both = resolve_application_processes({{"meeting", "A", "/opt/a"}, {"meeting", "B", "/opt/b"}}, processes);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().text(), "audio process belongs to multiple selected applications: pid=30");
}

}  // namespace
}  // namespace vd::adapters::application_audio
