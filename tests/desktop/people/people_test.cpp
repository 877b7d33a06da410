// Calendar people: who they are across conversations, the registry file, the guarded update,
// and the two commands against a stub engine that lists the conversations.

#include <gtest/gtest.h>

#include <fstream>

#include "common/files.hpp"
#include "backend/jobs/jobs.hpp"
#include "desktop/stub_commands.hpp"
#include "backend/speakers/people.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace people = vd::adapters::speaker_people;
using desktop::speakers::PersonSource;

PersonSource source(std::string run, std::string key, std::optional<std::vector<vd::domain::Invitee>> attendees) {
  return PersonSource{std::move(run), vd::domain::CalendarEventOrigin{std::move(key), "Weekly", std::move(attendees)}};
}

std::string keys_and_runs(const std::vector<desktop::speakers::PersonCandidate>& found) {
  std::string out;
  for (const auto& p : found) {
    out += p.key + "=" + p.name + "<" + p.email + ">";
    for (const auto& r : p.run_ids) out += " " + r;
    out += p.deferred ? " deferred;" : ";";
  }
  return out;
}

TEST(CalendarPeople, OnePersonPerEmailOrPerEventPosition) {
  const std::vector<PersonSource> sources{
      source("r1", "E1", std::vector<vd::domain::Invitee>{{" Ann ", "Ann@Example.com "}, {" ", " "}, {"Bob", ""}}),
      source("r2", "E2", std::vector<vd::domain::Invitee>{{"Annie", "ann@example.COM"}, {"Bob", ""}}),
      source("r3", "E3", std::nullopt),  // an event without its invitee list
      PersonSource{"r4", std::nullopt},
  };
  EXPECT_EQ(keys_and_runs(desktop::speakers::candidates(sources, {})),
            R"(["email","ann@example.com"]=Ann<Ann@Example.com> r1 r2;)"
            R"(["occurrence","E1",2]=Bob<> r1;)"
            R"(["occurrence","E2",1]=Bob<> r2;)");
}

class PeopleFiles : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  fs::path registry() const { return root() / "speakers" / "calendar-identities.json"; }
  std::string registry_text() const {
    auto t = vd::read_file(registry());
    return t.ok() ? *t : std::string();
  }
  void register_speaker(const std::string& id) {
    fs::create_directories(root() / "speakers");
    std::ofstream(root() / "speakers" / (id + ".embedding.json")) << "{}";
  }
  desktop::speakers::PersonUpdate request(std::string key, people::PersonDecision expected,
                                          std::optional<std::string> speaker, bool defer) {
    return {std::move(key), std::move(expected), std::move(speaker), defer};
  }
  std::string update(const std::vector<PersonSource>& sources, const desktop::speakers::PersonUpdate& r) {
    auto done = desktop::speakers::update(root(), sources, r);
    return done.ok() ? "ok" : done.error().message;
  }

  vd::test::TempDir dir_;
  const std::string ann = R"(["email","ann@example.com"])";
  std::vector<PersonSource> two{source("r1", "E1", std::vector<vd::domain::Invitee>{{"Ann", "ann@example.com"}}),
                                source("r2", "E2", std::vector<vd::domain::Invitee>{{"Ann", "ann@example.com"}})};
};

TEST_F(PeopleFiles, LinkAndDeferAreGuardedByTheDecisionShown) {
  register_speaker("spk-1");
  EXPECT_EQ(update(two, request(ann, {}, "spk-1", true)), "ok");
  EXPECT_EQ(registry_text(),
            "{\n  \"identities\": {\n    \"[\\\"email\\\",\\\"ann@example.com\\\"]\": {\n      \"deferred_runs\": [\n"
            "        \"r1\",\n        \"r2\"\n      ],\n      \"speaker_id\": \"spk-1\"\n    }\n  }\n}");

  // Another window still shows the empty decision: refused, and nothing written.
  const std::string before = registry_text();
  EXPECT_EQ(update(two, request(ann, {}, std::nullopt, false)), "The link has changed. Refresh before saving.");
  EXPECT_EQ(registry_text(), before);

  // A new conversation with Ann brings her back while her deferred runs stay.
  auto three = two;
  three.push_back(source("r3", "E3", std::vector<vd::domain::Invitee>{{"Ann", "ANN@example.com"}}));
  auto listed = desktop::speakers::list(root(), three);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_FALSE((*listed)[0].deferred);
  EXPECT_EQ((*listed)[0].decision.deferred_runs, (std::set<std::string>{"r1", "r2"}));

  // The shown decision, in any order and with repeats, is the stored one.
  people::PersonDecision shown{"spk-1", std::vector<std::string>{"r2", "r1", "r2"}};
  EXPECT_EQ(update(three, request(ann, shown, std::nullopt, false)), "ok");
  auto after = people::load(root() / "speakers");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->identities.by_person.at(ann).speaker_id, std::nullopt);
}

TEST_F(PeopleFiles, RefusesGonePeopleAndSpeakers) {
  EXPECT_EQ(update(two, request(R"(["email","zed@example.com"])", {}, std::nullopt, false)),
            "Person is no longer available. Refresh the candidates.");
  EXPECT_EQ(update(two, request(ann, {}, "removed-speaker", false)), "Speaker is no longer available.");
  EXPECT_NE(update(two, request(ann, {}, "../escape", false)), "ok");
  EXPECT_FALSE(fs::exists(registry()));
}

// `config show` answers the storage root and `transcript list` the conversations, from files.
constexpr const char* kEngine = R"SH(case "$*" in
  *"config show"*) cat "$D/config.json" ;;
  *"transcript list"*) cat "$D/list.json" ;;
esac
)SH";

class PeopleCommands : public desktop::test::StubCommands {
 protected:
  PeopleCommands() : StubCommands(kEngine) {
    put("config.json", json::Value(json::Object{{"storage_root", json::Value((dir_.path() / "library").string())}}).to_compact());
    ctx_.set_connection(connection(true));
  }
};

TEST_F(PeopleCommands, ListCountsMissingInviteesAndUpdatesTheRegistry) {
  put("list.json", R"({"entries": [
      {"run_id": "r1", "title": "ignored", "calendar_event": {"key": "E1", "title": "Weekly",
        "attendees": [{"name": "Ann", "email": "ann@example.com"}]}},
      {"run_id": "r2", "calendar_event": {"key": "E2", "title": "No list"}},
      {"run_id": "r3", "calendar_event": {"key": "E3", "title": "Empty", "attendees": []}},
      {"run_id": "r4", "calendar_event": null}]})");
  auto listed = call("speaker_people");
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(listed->to_compact(),
            R"({"entries":[{"decision":{"deferred_runs":[],"speaker_id":null},"deferred":false,)"
            R"("email":"ann@example.com","key":"[\"email\",\"ann@example.com\"]","name":"Ann","run_ids":["r1"]}],)"
            R"("missing_invitees":1})");

  const std::string stale = R"({"request": {"key": "[\"email\",\"ann@example.com\"]",
      "expected": {"speaker_id": "someone"}, "defer": true}})";
  auto refused = call("update_speaker_person", stale);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "The link has changed. Refresh before saving.");

  auto deferred = call("update_speaker_person",
                       R"({"request": {"key": "[\"email\",\"ann@example.com\"]", "expected": {}, "defer": true}})");
  ASSERT_TRUE(deferred.ok()) << deferred.error().display();
  auto again = call("speaker_people");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->to_compact().find(R"("deferred":true)"), std::string::npos);

  auto malformed = call("update_speaker_person", R"({"request": {"key": "x", "expected": null, "defer": true}})");
  ASSERT_FALSE(malformed.ok());
  EXPECT_NE(malformed.error().display().find("invalid args `request`"), std::string::npos);
}

TEST_F(PeopleCommands, ConversationsStartedFromACandidateTakeTheJobsEvent) {
  put("list.json", R"({"entries": [{"run_id": "r5"}, {"run_id": "r6", "calendar_event": {"key": "E6", "title": "T"}}]})");
  const fs::path state = ctx_.state_directory();
  fs::create_directories(state / "jobs");
  auto job_for = [&](const std::string& id, const std::string& run, const std::string& key, const std::string& who) {
    vd::domain::ConversationCandidate candidate;
    candidate.id = key;
    candidate.title = "T";
    candidate.basis = vd::domain::CandidateBasis::Calendar;
    candidate.context = vd::domain::CandidateContext{{{who, ""}}, "", false};
    desktop::desktop_job::Job job;
    job.id = id;
    job.input.value = vd::adapters::Input::Recording{1, 2};
    job.calendar_event = desktop::desktop_job::CalendarJobOrigin{key, "T", candidate};
    job.log_path = (state / (id + ".log")).string();
    job.progress_path = (state / (id + "-progress.json")).string();
    job.state = "running";
    vd::adapters::TranscriptionProgressState progress;
    progress.run_id = run;
    ASSERT_TRUE(vd::test::write_file(job.progress_path, json::to_compact(progress)).ok());
    ASSERT_TRUE(desktop::desktop_job::write_json(desktop::desktop_job::record_path(state, id), job).ok());
    ASSERT_TRUE(desktop::desktop_job::write_exit(desktop::desktop_job::exit_path(state, id), 0).ok());
  };
  job_for("j5", "r5", "E5", "Cara");
  job_for("j6", "r6", "E6", "Dan");
  auto listed = call("speaker_people");
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  const std::string text = listed->to_compact();
  EXPECT_NE(text.find(R"("name":"Cara")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("name":"Dan")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("missing_invitees":0)"), std::string::npos) << text;
}

TEST_F(PeopleCommands, StorageRootMustBeAnAbsolutePath) {
  put("list.json", R"({"entries": []})");
  put("config.json", R"({"storage_root": "relative/library"})");
  auto r = call("speaker_people");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Conversation storage root must be absolute");
  put("config.json", R"({})");
  r = call("speaker_people");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Missing conversation storage root");
}

}  // namespace
