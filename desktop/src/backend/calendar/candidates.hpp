#pragma once
// Conversation candidates: past calendar events of the selected calendars, moved onto the time
// the user was actually talking or a call application was playing, and stretches of recorded
// activity that no event explains. The calendar half is read from the engine's calendar store
// under its lock; the activity half is the engine's range-suggestion report. The report adds
// the transcriptions already made from each candidate, from the desktop's job files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/context.hpp"
#include "common/json.hpp"

namespace desktop::backend {

// The transcriptions made from one candidate: ranges ascending, without duplicates.
struct CandidateUsage {
  std::vector<vd::domain::RecordingRange> completed;
  std::vector<vd::domain::RecordingRange> running;
  bool operator==(const CandidateUsage&) const = default;
};

struct CandidateReport {
  std::vector<vd::domain::ConversationCandidate> candidates;
  std::map<std::string, CandidateUsage> usage;  // by candidate id
  std::optional<std::string> warning;           // "calendar" or "recording": that half could not be read
  vd::domain::RecordingRangeSuggestionReport suggestions;  // kept for the caller, never sent with the report
};

// The report as the interface receives it: {"candidates", "usage", "warning"}, compact.
std::string report_json(const CandidateReport& report);

// The report that a connection without a calendar answers: nothing found in the day before `now`.
CandidateReport empty_report(std::uint64_t now);

// Whether a connection builds candidates from the calendar: a managed one without recording references.
bool calendar_capable(const Connection& c);

// Matches calendar candidates (latest end first) with the recorded activity of `report` at
// `now`, and adds candidates for activity no event explains. Pure.
std::vector<vd::domain::ConversationCandidate> match_candidates(
    const std::vector<vd::domain::ConversationCandidate>& calendar,
    const vd::domain::RecordingRangeSuggestionReport& report, std::uint64_t now);

// The calendar candidates of an open store at `now`: one per recent event of the selected calendars.
vd::Result<std::vector<vd::domain::ConversationCandidate>, vd::adapters::calendar::CalendarError> calendar_candidates(
    const vd::adapters::calendar::Store& store, std::uint64_t now);

// The file of the dismissed ids in the calendar store's folder.
inline constexpr const char* kDismissedFile = "dismissed-candidates.json";

// The ids the user dismissed (`dismissed-candidates.json` of the store's folder).
vd::Result<std::set<std::string>, vd::adapters::calendar::CalendarError> dismissed_candidates(
    const vd::adapters::calendar::Store& store);

// The engine's range suggestions for the retention window that ends at `now`, unread.
Result<vd::json::Value> recording_suggestions_inner(const Context& ctx, const Connection& c, std::uint64_t now);

// The candidate report of the calendar folder of the desktop state at `now`.
Result<CandidateReport> load_candidates(const Context& ctx, const Connection& c, std::uint64_t now);

// The same report from a store the caller already holds open (and so locked).
Result<CandidateReport> load_candidates_locked(const Context& ctx, const vd::adapters::calendar::Store& store,
                                               const Connection& c, std::uint64_t now);

// Whether a transcription of [start, end) may start from the candidate `id` of `report`: it must
// still be offered and unused, or, with `reuse`, have no running transcription overlapping the range.
Result<void> validate_start(const CandidateReport& report, const std::string& id, bool reuse, std::uint64_t start,
                            std::uint64_t end);

// What the engine's `candidate-settings` reads for `chosen`: the report's copy of the candidate
// (found by id) wins over the interface's.
Result<vd::domain::CandidateSettingsInput> candidate_settings_input(CandidateReport report,
                                                                    const vd::domain::ConversationCandidate& chosen,
                                                                    vd::domain::PresetSettings settings,
                                                                    std::optional<std::string> own_speaker_id);

// The sources of the engine's recorded-sources answer, in its order. A source may be written
// as its tagged object or as its key text ("microphone", "application:<bundle id>").
Result<std::vector<vd::domain::RecordingSource>> recorded_sources_of(const vd::json::Value& answer);

}  // namespace desktop::backend
