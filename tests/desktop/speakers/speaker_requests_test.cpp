// The speaker screens' request checks and the engine argument lists built from them.

#include <gtest/gtest.h>

#include "backend/speakers/speaker_requests.hpp"

namespace {

using desktop::backend::speakers::SampleRequest;
using desktop::backend::speakers::sample_args;
using desktop::backend::speakers::validate_candidate_origin;

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : "|") + a;
  return out;
}

TEST(SampleArgs, RefusesInOrderOfItsChecks) {
  struct Case {
    SampleRequest request;
    const char* error;
  };
  const Case cases[] = {
      {{"id", "Name", "relative/a.wav", 0, 1000, false}, "Select an absolute WAV file path."},
      {{"id", "Name", "/a.mp3", 0, 1000, false}, "Select an absolute WAV file path."},
      {{"id", "Name", "/wav", 0, 1000, false}, "Select an absolute WAV file path."},
      // The path check comes before the duration check.
      {{"id", "Name", "/a.flac", 0, 0, false}, "Select an absolute WAV file path."},
      {{"id", "Name", "/a.wav", 0, 0, false}, "Sample duration must be between 0.001 and 60 seconds."},
      {{"id", "Name", "/a.wav", 0, 60001, false}, "Sample duration must be between 0.001 and 60 seconds."},
      {{" \t", "Name", "/a.wav", 0, 1000, true}, "Speaker ID and display name are required."},
      {{"id", " \u3000", "/a.wav", 0, 1000, false}, "Speaker ID and display name are required."},
  };
  for (const Case& c : cases) {
    auto r = sample_args(c.request);
    ASSERT_FALSE(r.ok()) << c.request.path;
    EXPECT_EQ(r.error().display(), c.error) << c.request.path << " " << c.request.duration_ms;
  }
}

TEST(SampleArgs, BuildsAddAndReplaceLines) {
  // Upper-case extension and both duration bounds pass; id and name go untrimmed, behind "--".
  auto add = sample_args({"-alice ", " Alice A ", "/s/A.WAV", 3, 60000, false});
  ASSERT_TRUE(add.ok()) << add.error().display();
  EXPECT_EQ(joined(*add), "speaker|add|--sample-duration-ms|60000|--display-name= Alice A |--|-alice |/s/A.WAV|3");
  // A replacement keeps the speaker's name: an empty one is fine and none is passed.
  auto replace = sample_args({"bob", "", "/s/b.wav", 0, 1, true});
  ASSERT_TRUE(replace.ok()) << replace.error().display();
  EXPECT_EQ(joined(*replace), "speaker|replace|--sample-duration-ms|1|--|bob|/s/b.wav|0");
}

TEST(CandidateOrigin, DurationThenSourceKey) {
  struct Case {
    std::string source;
    std::uint64_t duration_ms;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"microphone", 1, nullptr},
      {"application:com.example.App", 60000, nullptr},
      {"microphone", 0, "Sample duration must be between 0.001 and 60 seconds."},
      {"speaker", 60001, "Sample duration must be between 0.001 and 60 seconds."},
      {"application: ", 1000, "source must be microphone, file, or application:<bundle ID>"},
      {"speaker", 1000, "source must be microphone, file, or application:<bundle ID>"},
  };
  for (const Case& c : cases) {
    auto r = validate_candidate_origin({"run", c.source, 0, c.duration_ms});
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.source;
    } else {
      ASSERT_FALSE(r.ok()) << c.source;
      EXPECT_EQ(r.error().display(), c.error) << c.source;
    }
  }
}

}  // namespace
