#pragma once
// Calendar records: the account's calendars, events, the calendar origin of a run, scheduled
// transcriptions and the calendar state; and the conversation candidates that the desktop
// proposes, with the invitees and event details they carry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "domain/recording.hpp"
#include "domain/source.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::domain {

// One person invited to a calendar event.
struct Invitee {
  std::string name;
  std::string email;
  bool operator==(const Invitee&) const = default;
};

// The event details of a candidate, used to match attendees to registered speakers.
struct CandidateContext {
  std::vector<Invitee> attendees;
  std::string location;
  bool online_meeting = false;
  bool operator==(const CandidateContext&) const = default;
};

// The calendar event a run or a conversation candidate comes from.
struct CalendarEventOrigin {
  std::string key;
  std::string title;
  std::optional<std::vector<Invitee>> attendees;
  bool operator==(const CalendarEventOrigin&) const = default;
};

enum class CandidateBasis { Calendar, CalendarActivity, AudioActivity };

// A proposed conversation to transcribe; times are Unix milliseconds.
struct ConversationCandidate {
  std::string id;
  std::string title;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  CandidateBasis basis = CandidateBasis::Calendar;
  bool provisional = false;
  std::vector<RecordingSource> sources;
  std::optional<RecordingRange> scheduled_range;
  std::optional<CandidateContext> context;

  // The origin of a calendar-based candidate (key = the candidate's id); none for audio
  // activity alone.
  std::optional<CalendarEventOrigin> calendar_event_origin() const;

  bool operator==(const ConversationCandidate&) const = default;
};

struct Calendar {
  std::string id;
  std::string name;
  bool operator==(const Calendar&) const = default;
};

struct CalendarEvent {
  std::string key;
  std::string calendar_id;
  std::string event_id;
  std::string title;
  std::string url;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::vector<std::string> attendees;
  bool operator==(const CalendarEvent&) const = default;
};

// What the user has to do after the last calendar error.
enum class CalendarRecovery { Reconnect, Retry, SelectCalendars };

struct ScheduledTranscription {
  CalendarEvent event;
  std::optional<PresetSettings> settings;
  bool skipped = false;
  std::string state;
  std::optional<std::string> error;
  bool operator==(const ScheduledTranscription&) const = default;
};

// Connection and synchronisation state kept by the calendar store. `error` and `recovery`
// are set and cleared together.
struct CalendarState {
  std::optional<CalendarRecovery> recovery;
  bool connected = false;
  bool enabled = false;
  std::vector<Calendar> calendars;
  std::vector<std::string> selected;
  std::optional<PresetSettings> defaults;
  std::vector<ScheduledTranscription> schedules;
  std::optional<uint64_t> last_sync_ms;
  std::optional<std::string> error;
  bool operator==(const CalendarState&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<Invitee>);
const json::RecordDesc& json_describe(json::Tag<CandidateContext>);
const json::RecordDesc& json_describe(json::Tag<CalendarEventOrigin>);
const json::EnumDesc& json_describe(json::Tag<CandidateBasis>);
const json::RecordDesc& json_describe(json::Tag<ConversationCandidate>);
const json::RecordDesc& json_describe(json::Tag<Calendar>);
const json::RecordDesc& json_describe(json::Tag<CalendarEvent>);
const json::EnumDesc& json_describe(json::Tag<CalendarRecovery>);
const json::RecordDesc& json_describe(json::Tag<ScheduledTranscription>);
const json::RecordDesc& json_describe(json::Tag<CalendarState>);

}  // namespace vd::domain
