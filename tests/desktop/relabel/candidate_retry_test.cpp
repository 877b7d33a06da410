// A retry of a conversation that came from a conversation candidate waits while a transcription
// of the same candidate over an overlapping range runs (its own included, or one whose run is
// being retried); other conversations, keys and ranges pass.

#include <gtest/gtest.h>

#include "backend/start/commands_relabel.hpp"

namespace {

namespace dj = desktop::desktop_job;

dj::Job transcription(std::string key, uint64_t start, uint64_t end, std::string run, bool running) {
  dj::Job job;
  job.id = run + "-job";
  job.input = dj::Input{dj::Input::Recording{start, end}};
  if (!key.empty()) job.calendar_event = dj::CalendarJobOrigin{std::move(key), "Weekly", std::nullopt};
  job.state = std::string(running ? dj::kRunning : dj::kExited);
  job.progress = dj::TranscriptionProgressState{};
  job.progress->run_id = std::move(run);
  return job;
}

dj::Job retry(std::string run, bool running) {
  dj::Job job;
  job.input = dj::Input{dj::Input::Retry{std::move(run)}};
  job.state = std::string(running ? dj::kRunning : dj::kExited);
  return job;
}

TEST(CandidateRetry, WaitsForAnOverlappingRunningTranscriptionOfTheSameCandidate) {
  const std::string refused = "This candidate already has a transcription running for an overlapping time range.";
  struct Case {
    const char* name;
    std::vector<dj::Job> jobs;
    bool allowed;
  };
  const Case cases[] = {
      {"no job made the run", {transcription("cal:1", 0, 100, "other", true)}, true},
      {"the run came from no candidate", {transcription("", 0, 100, "run-a", true)}, true},
      {"its own transcription still runs", {transcription("cal:1", 0, 100, "run-a", true)}, false},
      {"an overlapping one of the same candidate runs",
       {transcription("cal:1", 0, 100, "run-a", false), transcription("cal:1", 99, 200, "run-b", true)}, false},
      {"ranges that only touch", {transcription("cal:1", 0, 100, "run-a", false), transcription("cal:1", 100, 200, "run-b", true)}, true},
      {"another candidate", {transcription("cal:1", 0, 100, "run-a", false), transcription("cal:2", 0, 100, "run-b", true)}, true},
      {"a finished one being retried counts as running",
       {transcription("cal:1", 0, 100, "run-a", false), transcription("cal:1", 50, 150, "run-b", false), retry("run-b", true)},
       false},
      {"a finished retry does not",
       {transcription("cal:1", 0, 100, "run-a", false), transcription("cal:1", 50, 150, "run-b", false), retry("run-b", false)},
       true},
  };
  for (const Case& c : cases) {
    auto checked = desktop::backend::validate_candidate_retry(c.jobs, "run-a");
    EXPECT_EQ(checked.ok(), c.allowed) << c.name;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().display(), refused) << c.name;
    }
  }
}

}  // namespace
