// Recognition ranges of a speech turn and single-speaker embedding ranges.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "domain/asr_audio.hpp"
#include "domain/speaker_audio.hpp"

namespace vd::domain {
namespace {

using Ranges = std::vector<TimeRange>;

DiarizationSegment seg(std::string speaker, uint64_t start, uint64_t end) {
  return DiarizationSegment{std::move(speaker), start, end};
}

TEST(AsrAudioRanges, CutsOnlyInnerSilencesOfAtLeastTwoSeconds) {
  struct Case {
    const char* name;
    std::vector<DiarizationSegment> segments;
    uint64_t start, end;
    Ranges expected;
  };
  const std::vector<Case> cases = {
      {"no segments", {}, 0, 6000, {{0, 6000}}},
      {"none inside the turn", {seg("A", 7000, 8000)}, 0, 6000, {{0, 6000}}},
      {"inverted turn stays as given", {seg("A", 100, 200)}, 500, 400, {{500, 400}}},
      {"gap of exactly 2000 after padding", {seg("A", 1000, 2000), seg("A", 4300, 5000)}, 0, 6000,
       {{0, 2150}, {4150, 6000}}},
      {"gap of 1999 kept", {seg("A", 1000, 2000), seg("A", 4299, 5000)}, 0, 6000, {{0, 6000}}},
      {"speakers count alike", {seg("B", 4300, 5000), seg("A", 1000, 2000)}, 0, 6000,
       {{0, 2150}, {4150, 6000}}},
      {"touching padded ranges merge",
       {seg("A", 1000, 2000), seg("B", 2300, 2500), seg("A", 10000, 11000)}, 0, 12000,
       {{0, 2650}, {9850, 12000}}},
      {"empty and inverted segments are skipped",
       {seg("A", 3000, 3000), seg("A", 5000, 4000), seg("A", 1000, 2000), seg("A", 8000, 9000)}, 0,
       10000, {{0, 2150}, {7850, 10000}}},
      {"three pieces, leading and trailing silence kept",
       {seg("A", 5000, 6000), seg("A", 9000, 9500), seg("B", 20000, 21000)}, 0, 30000,
       {{0, 6150}, {8850, 9650}, {19850, 30000}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asr_audio_ranges(c.segments, c.start, c.end), c.expected) << c.name;
  }
}

TEST(AsrAudioRanges, PaddingStopsAtZeroAndAtTheLargestValue) {
  constexpr uint64_t kMax = UINT64_MAX;
  // Padding below zero stops at 0; the turn is one range.
  EXPECT_EQ(asr_audio_ranges({seg("A", 100, 200), seg("A", 5000, 5100)}, 0, 6000),
            (Ranges{{0, 350}, {4850, 6000}}));
  // A segment ending at the largest value does not wrap to a small end.
  EXPECT_EQ(asr_audio_ranges({seg("A", kMax - 10000, kMax - 9000), seg("A", kMax - 100, kMax)},
                             kMax - 20000, kMax),
            (Ranges{{kMax - 20000, kMax - 8850}, {kMax - 250, kMax}}));
}

TEST(SpeakerEmbeddingRanges, GivesEachLabelOnlyItsSoloStretches) {
  using Map = std::map<std::string, Ranges>;
  struct Case {
    const char* name;
    std::vector<DiarizationSegment> segments;
    uint64_t limit;
    Map expected;
  };
  const std::vector<Case> cases = {
      {"overlap goes to nobody", {seg("A", 0, 5000), seg("B", 3000, 8000)}, 10000,
       {{"A", {{0, 3000}}}, {"B", {{5000, 8000}}}}},
      {"touching segments join", {seg("A", 0, 1000), seg("A", 1000, 2000)}, 10000, {{"A", {{0, 2000}}}}},
      {"silence splits", {seg("A", 0, 1000), seg("A", 1500, 2000)}, 10000,
       {{"A", {{0, 1000}, {1500, 2000}}}}},
      {"clipped at the limit", {seg("A", 9000, 12000)}, 10000, {{"A", {{9000, 10000}}}}},
      {"at the limit: no entry", {seg("A", 10000, 12000)}, 10000, {}},
      {"always overlapped keeps an empty list", {seg("A", 0, 5000), seg("B", 1000, 2000)}, 10000,
       {{"A", {{0, 1000}, {2000, 5000}}}, {"B", {}}}},
      {"own overlaps count as one", {seg("A", 0, 3000), seg("A", 1000, 2000), seg("B", 4000, 5000)}, 10000,
       {{"A", {{0, 3000}}}, {"B", {{4000, 5000}}}}},
      {"late start leaves silence out", {seg("A", 500, 900)}, 10000, {{"A", {{500, 900}}}}},
      {"inverted segment skipped", {seg("A", 900, 500)}, 10000, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speaker_embedding_ranges(c.segments, c.limit), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vd::domain
