// The hand-over of segments to decoding workers: results keep stream order whichever worker
// decodes a segment, and a worker thread the system refuses to make neither stops the recognition
// (while another worker runs) nor leaves it waiting for ever (when none does).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>

#include "segment_workers.hpp"

namespace vd::ondevice {
namespace {

// Each segment is recognised as the text of its first sample.
SegmentWorkers::MakeDecode numbering(std::atomic<int>& made) {
  return [&made]() -> Result<SegmentWorkers::Decode, ModelError> {
    ++made;
    return SegmentWorkers::Decode([](const AudioSegment& segment) -> Result<SegmentWorkers::Results, ModelError> {
      RecognizedResult r;
      r.text = std::to_string(segment.first_sample);
      return SegmentWorkers::Results{r};
    });
  };
}

// Starts real threads until `allowed` are made, then refuses as the system does.
SegmentWorkers::StartThread refusing_after(size_t allowed, size_t& asked) {
  return [allowed, &asked](std::function<void()> body) {
    if (asked++ >= allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(body));
  };
}

TEST(SegmentWorkers, ThreadsTheSystemRefusesLeaveTheWorkToThoseRunningOrFailClearly) {
  constexpr size_t kSegments = 20;
  struct Case {
    size_t workers, allowed;
  };
  for (const Case c : {Case{4, 4}, Case{4, 1}, Case{4, 2}, Case{1, 1}}) {
    SCOPED_TRACE("workers " + std::to_string(c.workers) + ", threads allowed " + std::to_string(c.allowed));
    std::atomic<int> made{0};
    size_t asked = 0;
    SegmentWorkers workers(c.workers, numbering(made), refusing_after(c.allowed, asked));
    for (size_t i = 0; i < kSegments; ++i) ASSERT_TRUE(workers.hand_on(AudioSegment{i, {}}));
    auto results = workers.finish();
    ASSERT_TRUE(results.ok()) << results.error().message;
    ASSERT_EQ(results->size(), kSegments);
    for (size_t i = 0; i < kSegments; ++i) {
      ASSERT_EQ((*results)[i].size(), 1u);
      EXPECT_EQ((*results)[i][0].text, std::to_string(i));
    }
    EXPECT_EQ(size_t(made.load()), std::min(c.workers, c.allowed));
    EXPECT_LE(asked, std::min(c.workers, c.allowed) + 1) << "no new thread asked for after a refusal";
  }

  // No thread at all: the first segment is refused with the reason, and finishing does not wait.
  std::atomic<int> made{0};
  size_t asked = 0;
  SegmentWorkers none(3, numbering(made), refusing_after(0, asked));
  EXPECT_FALSE(none.hand_on(AudioSegment{0, {}}));
  auto results = none.finish();
  ASSERT_FALSE(results.ok());
  EXPECT_EQ(results.error().message,
            "The speech recognizer could not start a worker thread: " +
                std::make_error_code(std::errc::resource_unavailable_try_again).message() + ".");
  EXPECT_EQ(made.load(), 0);
}

TEST(SegmentWorkers, FailuresOfTheStreamAndOfTheDecodersEndTheRecognition) {
  // A decoder that cannot be made fails the recognition with its own error.
  {
    SegmentWorkers workers(2, []() -> Result<SegmentWorkers::Decode, ModelError> {
      return fail(ModelError::failed("no model"));
    });
    for (size_t i = 0; i < 50 && workers.hand_on(AudioSegment{i, {}}); ++i) {
    }
    auto results = workers.finish();
    ASSERT_FALSE(results.ok());
    EXPECT_EQ(results.error().message, "no model");
  }
  // A read error after some segments is the recognition's error.
  {
    std::atomic<int> made{0};
    SegmentWorkers workers(2, numbering(made));
    ASSERT_TRUE(workers.hand_on(AudioSegment{0, {}}));
    workers.fail_stream(ModelError::failed("read error"));
    EXPECT_FALSE(workers.hand_on(AudioSegment{1, {}}));
    auto results = workers.finish();
    ASSERT_FALSE(results.ok());
    EXPECT_EQ(results.error().message, "read error");
  }
  // Left without `finish` (an exception on the reading side): the workers end and are joined.
  {
    std::atomic<int> made{0};
    size_t asked = 0;
    auto workers = std::make_unique<SegmentWorkers>(3, numbering(made), refusing_after(3, asked));
    for (size_t i = 0; i < 5; ++i) ASSERT_TRUE(workers->hand_on(AudioSegment{i, {}}));
    workers.reset();
    EXPECT_GE(made.load(), 1);
  }
}

}  // namespace
}  // namespace vd::ondevice
