#include "domain/speaker_audio.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

namespace vd::domain {

std::map<std::string, std::vector<TimeRange>> speaker_embedding_ranges(
    const std::vector<DiarizationSegment>& segments, uint64_t limit_ms) {
  struct Event {
    const std::string* label;
    int delta;
  };
  std::map<std::string, std::vector<TimeRange>> result;
  std::map<uint64_t, std::vector<Event>> events;  // in insertion order within one time
  for (const DiarizationSegment& s : segments) {
    const uint64_t e = std::min(s.end_ms, limit_ms);
    if (s.start_ms >= e) continue;
    result.try_emplace(s.anonymous_speaker);
    events[s.start_ms].push_back({&s.anonymous_speaker, +1});
    events[e].push_back({&s.anonymous_speaker, -1});
  }

  std::map<std::string_view, int64_t> counts;
  std::set<std::string_view> active;
  uint64_t previous = 0;
  for (const auto& [t, at] : events) {
    if (previous < t && active.size() == 1) {
      auto& ranges = result.find(std::string(*active.begin()))->second;
      if (!ranges.empty() && ranges.back().end_ms == previous) {
        ranges.back().end_ms = t;
      } else {
        ranges.push_back({previous, t});
      }
    }
    for (const Event& ev : at) {
      int64_t& count = counts[*ev.label];
      count += ev.delta;
      if (count > 0) {
        active.insert(*ev.label);
      } else {
        active.erase(*ev.label);
      }
    }
    previous = t;
  }
  return result;
}

}  // namespace vd::domain
