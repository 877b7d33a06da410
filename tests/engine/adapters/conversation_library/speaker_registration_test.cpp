// Registering an unidentified speaker of a saved conversation: the sample must still be one
// unknown speaker's, a repeated request gives the first id again, and allocated person ids
// never reuse an id that a registered, retired, stray or calendar-linked person holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/conversation_library/speaker_registration.hpp"
#include "edit_fixture.hpp"
#include "platform/locks/runtime_locks.hpp"
#include "support/fake_embedder.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using speaker_registration::register_candidate;
using test::put;

using test::kRun;

class SpeakerRegistrationTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    embedder_.single = {1, 0};
    voices_.emplace(text_root_, audio_root_);
    // A run started at 1 000 000 whose microphone says one unknown thing from 0 to 10 s.
    make_run(kRun, R"({"started_at_unix_ms":1000000})",
             R"({"source":"microphone","speaker_id":"UNKNOWN_1","start_ms":1000000,"end_ms":1010000,"text":"t"})"
             "\n");
    clip_ = [this](const std::string& run, const domain::TranscriptSource& source, std::uint64_t start,
                   std::uint64_t duration, const std::optional<SpeakerSampleAnchor>&)
        -> Result<std::optional<std::vector<std::uint8_t>>, Error> {
      clips_.push_back(run + " " + source.key() + " " + std::to_string(start) + "+" + std::to_string(duration));
      return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'R', 'I', 'F', 'F'});
    };
  }

  static RegistrationRequest request(std::optional<std::string> id, std::uint64_t start = 2000,
                                     std::uint64_t duration = 6000) {
    return {std::nullopt, std::move(id), "Guest", {kRun, "microphone", start, duration}};
  }
  Result<std::string, Error> reg(const RegistrationRequest& r) {
    return register_candidate(*voices_, r, clip_, embedder_);
  }

  std::optional<FileSystemSpeakerStore> voices_;
  UnknownSampleClipper clip_;
  std::vector<std::string> clips_;
  test::FakeEmbedder embedder_;
};

TEST_F(SpeakerRegistrationTest, PersonIdsSkipEveryIdThatWasEverHeld) {
  // person_1 registered and person_3 retired in names.json, a stray person_2 sample, and
  // person_4 linked to a calendar person without any sample.
  put(text_root_ / "speakers/names.json",
      R"({"speakers":{"person_1":{"display_name":"One"},"person_3":{"display_name":"Three"}}})");
  put(audio_root_ / "speakers/person_2.wav", "RIFF");
  put(text_root_ / "speakers/calendar-identities.json",
      R"({"identities":{"cal:ann":{"speaker_id":"person_4","deferred_runs":["x"]},"cal:bo":{"speaker_id":null}}})");

  auto id = reg(request("   "));
  ASSERT_TRUE(id.ok()) << id.error().text;
  EXPECT_EQ(*id, "person_5");
  EXPECT_EQ(embedder_.labels, (std::vector<std::string>{"person_1"}));
  EXPECT_EQ(clips_, (std::vector<std::string>{"run-1 microphone 2000+6000"}));
  auto embedding = voices_->read_embedding("person_5");
  ASSERT_TRUE(embedding.ok()) << embedding.error().text();
  EXPECT_EQ(embedding->speaker_id, "person_5");

  // The same sample again: the same id, nothing clipped or written.
  auto again = reg(request(std::nullopt));
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(*again, "person_5");
  auto same_id = reg(request("person_5"));
  ASSERT_TRUE(same_id.ok());
  EXPECT_EQ(clips_.size(), 1u);
  auto other_id = reg(request("ann"));
  ASSERT_FALSE(other_id.ok());
  EXPECT_EQ(other_id.error().text, "This audio is already registered. Reload registrations before continuing.");

  auto listed = speaker_registration::registrations(*voices_, kRun);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], (SpeakerRegistration{"person_5", "Guest", {kRun, "microphone", 2000, 6000}, true}));
  EXPECT_EQ(json::to_compact((*listed)[0]),
            R"({"available":true,"display_name":"Guest","origin":{"run_id":"run-1","source":"microphone",)"
            R"("sample_start_in_run_ms":2000,"sample_duration_ms":6000},"speaker_id":"person_5"})");
  EXPECT_TRUE(speaker_registration::registrations(*voices_, "run-2")->empty());

  // Once its files are gone the registration is refused rather than repeated.
  fs::remove(audio_root_ / "speakers/person_5.wav");
  EXPECT_EQ(reg(request(std::nullopt)).error().text,
            "This audio is already registered. Reload registrations before continuing.");
  EXPECT_FALSE(speaker_registration::registrations(*voices_, kRun)->at(0).available);
}

TEST_F(SpeakerRegistrationTest, RefusalsBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    RegistrationRequest request;
    std::string transcript;  // replaces the run's transcript when not empty
    std::string error;
  } cases[] = {
      {"five point nine seconds", request(std::nullopt, 2000, 5999), "",
       "Registration requires an isolated six-second sample."},
      {"an unknown label as id", request("UNKNOWN_3"), "", "invalid speaker ID: UNKNOWN_3"},
      {"a blank display name", {std::nullopt, "x", " ", {kRun, "microphone", 2000, 6000}}, "",
       "invalid speaker display name:  "},
      {"past the utterance", request(std::nullopt, 4001), "", "The selected utterance has changed. Reload candidates."},
      {"two unknown voices overlap",
       request(std::nullopt),
       R"({"source":"microphone","speaker_id":"UNKNOWN_1","start_ms":1000000,"end_ms":1010000,"text":"t"})"
       "\n"
       R"({"source":"microphone","speaker_id":"UNKNOWN_2","start_ms":1001000,"end_ms":1009000,"text":"t"})"
       "\n",
       "The selected utterance has changed. Reload candidates."},
      {"corrected by the user",
       request(std::nullopt),
       R"({"source":"microphone","speaker_id":"UNKNOWN_1","speaker_assignment":"manual","start_ms":1000000,)"
       R"("end_ms":1010000,"text":"t"})"
       "\n",
       "The selected utterance has changed. Reload candidates."},
      {"times from the run start",
       request(std::nullopt),
       R"({"source":"microphone","speaker_id":"UNKNOWN_1","start_ms":0,"end_ms":10000,"text":"t"})"
       "\n",
       "The selected utterance has changed. Reload candidates."},
  };
  for (const auto& c : cases) {
    if (!c.transcript.empty()) put(run_dir(kRun) / "transcript.jsonl", c.transcript);
    auto r = reg(c.request);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
  }
  EXPECT_TRUE(clips_.empty());
  EXPECT_TRUE(voices_->list_samples()->empty());

  // A rename or correction holding the conversation exclusively.
  auto lock = platform::open_run_lock(text_root_, kRun);
  ASSERT_TRUE(lock->lock_exclusive().ok());
  EXPECT_EQ(reg(request(std::nullopt)).error().text, "The conversation is busy. Try again.");
}

}  // namespace
}  // namespace vd::adapters
