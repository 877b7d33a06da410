#include "backend/calendar/candidates.hpp"

#include <algorithm>
#include <limits>

#include "backend/calendar/calendar_error.hpp"
#include "backend/jobs/jobs_reader.hpp"
#include "backend/core/runner.hpp"
#include "desktop_api/desktop_api.hpp"
#include "common/files.hpp"

namespace desktop::backend {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace cal = vd::adapters::calendar;
using vd::domain::CandidateBasis;
using vd::domain::ConversationCandidate;
using vd::domain::RecordingRange;
using vd::domain::RecordingRangeSuggestion;
using vd::domain::RecordingRangeSuggestionReport;
using vd::domain::RecordingSource;

namespace {

constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kHourMs = 3'600'000;
constexpr std::uint64_t kSettlingMs = 120'000;  // activity this recent may still grow
constexpr std::uint64_t kCacheFreshMs = 300'000;

std::uint64_t sub0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }
std::uint64_t overlap(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  const std::uint64_t lo = std::max(a, c);
  const std::uint64_t hi = std::min(b, d);
  return hi > lo ? hi - lo : 0;
}

std::string source_label(const RecordingSource& s) {
  const std::string* id = s.bundle_id();
  return id ? "application:" + *id : "microphone";
}

bool is_application(const RecordingSource& s) { return s.bundle_id() != nullptr; }

// The activity span of a suggestion.
std::pair<std::uint64_t, std::uint64_t> span(const RecordingRangeSuggestion& s) {
  if (s.activity_range) return {s.activity_range->start_unix_ms, s.activity_range->end_unix_ms};
  return {s.start_unix_ms, s.end_unix_ms};
}

bool provisional_at(std::uint64_t end, std::uint64_t now) { return end > sub0(now, kSettlingMs); }

// Total length of the union of the non-empty intervals.
std::uint64_t union_length(std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces) {
  std::sort(pieces.begin(), pieces.end());
  std::uint64_t total = 0, cur_lo = 0, cur_hi = 0;
  bool open = false;
  for (const auto& [lo, hi] : pieces) {
    if (!open || lo > cur_hi) {
      if (open) total += cur_hi - cur_lo;
      cur_lo = lo, cur_hi = hi, open = true;
    } else {
      cur_hi = std::max(cur_hi, hi);
    }
  }
  if (open) total += cur_hi - cur_lo;
  return total;
}

// Moves a past calendar candidate onto the best matching recorded activity.
void move_onto_activity(ConversationCandidate& c, const std::vector<ConversationCandidate>& calendar,
                        const std::vector<const RecordingRangeSuggestion*>& active, std::uint64_t now) {
  const std::uint64_t d = c.end_ms - std::min(c.start_ms, c.end_ms);
  const RecordingRangeSuggestion* best = nullptr;
  std::uint64_t best_overlap = 0;
  for (const RecordingRangeSuggestion* s : active) {
    const auto [a, b] = span(*s);
    const std::uint64_t o = overlap(a, b, c.start_ms, c.end_ms);
    if (o == 0) continue;
    if (!is_application(s->source) && o < d / 2) continue;
    if (distance(a, c.start_ms) > kHourMs || distance(b, c.end_ms) > kHourMs) continue;
    // Greatest by (application, overlap, label); a later suggestion wins a full tie.
    if (best != nullptr) {
      const auto key = [](const RecordingRangeSuggestion& x, std::uint64_t ov) {
        return std::make_tuple(is_application(x.source), ov, source_label(x.source));
      };
      if (key(*s, o) < key(*best, best_overlap)) continue;
    }
    best = s;
    best_overlap = o;
  }
  if (best == nullptr) return;
  const auto [a, b] = span(*best);
  const bool app = is_application(best->source);
  bool earlier = false, later = false;
  for (const ConversationCandidate& other : calendar) {
    if (other.id == c.id || overlap(other.start_ms, other.end_ms, a, b) == 0) continue;
    if (other.start_ms < c.start_ms) earlier = true;
    if (other.start_ms > c.start_ms) later = true;
  }
  std::uint64_t x = 0, y = 0;
  if (earlier && later) {
    x = c.start_ms, y = c.end_ms;
  } else if (later) {
    x = app ? a : std::min(a, c.start_ms), y = c.end_ms;
  } else if (earlier) {
    x = c.start_ms, y = app ? b : std::max(b, c.end_ms);
  } else {
    x = app ? a : std::min(a, c.start_ms), y = app ? b : std::max(b, c.end_ms);
  }
  if (x >= y || y > now) return;
  c.provisional = provisional_at(b, now);
  c.sources = {best->source};
  if (x != c.start_ms || y != c.end_ms) {
    c.scheduled_range = RecordingRange{c.start_ms, c.end_ms};
    c.start_ms = x, c.end_ms = y;
    c.basis = CandidateBasis::CalendarActivity;
  }
}

}  // namespace

std::vector<ConversationCandidate> match_candidates(const std::vector<ConversationCandidate>& calendar,
                                                    const RecordingRangeSuggestionReport& report, std::uint64_t now) {
  std::vector<const RecordingRangeSuggestion*> active;
  for (const RecordingRangeSuggestion& s : report.candidates) {
    const auto [a, b] = span(s);
    if (a < b && b <= now) active.push_back(&s);
  }
  std::vector<ConversationCandidate> out = calendar;
  for (ConversationCandidate& c : out) {
    if (c.end_ms <= now) move_onto_activity(c, calendar, active, now);
  }
  std::erase_if(out, [&](const ConversationCandidate& c) { return c.start_ms > now; });

  std::stable_sort(active.begin(), active.end(), [](const RecordingRangeSuggestion* l, const RecordingRangeSuggestion* r) {
    return std::make_tuple(!is_application(l->source), l->start_unix_ms, source_label(l->source)) <
           std::make_tuple(!is_application(r->source), r->start_unix_ms, source_label(r->source));
  });
  for (const RecordingRangeSuggestion* s : active) {
    const auto [a, b] = span(*s);
    if (a <= report.analyzed_range.start_unix_ms) continue;  // may have been cut off
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
    const auto clip = [&](std::uint64_t lo, std::uint64_t hi) {
      lo = std::max(lo, a), hi = std::min(hi, b);
      if (lo < hi) pieces.emplace_back(lo, hi);
    };
    for (const ConversationCandidate& c : out) {
      if (c.basis != CandidateBasis::AudioActivity) clip(c.start_ms, c.end_ms);
    }
    for (const ConversationCandidate& c : calendar) {
      if (c.end_ms > now) clip(c.start_ms, c.end_ms);
    }
    if (union_length(std::move(pieces)) >= (b - a) / 2) continue;
    bool joined = false;
    if (!is_application(s->source)) {
      for (ConversationCandidate& q : out) {
        if (q.basis != CandidateBasis::AudioActivity ||
            std::none_of(q.sources.begin(), q.sources.end(), is_application))
          continue;
        if (overlap(a, b, q.start_ms, q.end_ms) >= ((b - a) * 4) / 5) {
          q.provisional = q.provisional || provisional_at(b, now);
          q.sources.push_back(s->source);
          joined = true;
          break;
        }
      }
    }
    if (joined) continue;
    ConversationCandidate c;
    c.id = "audio:" + source_label(s->source) + ":" + std::to_string(a);
    c.start_ms = s->start_unix_ms;
    c.end_ms = s->end_unix_ms;
    c.basis = CandidateBasis::AudioActivity;
    c.provisional = provisional_at(b, now);
    c.sources = {s->source};
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const ConversationCandidate& l, const ConversationCandidate& r) {
    if (l.end_ms != r.end_ms) return l.end_ms > r.end_ms;
    return l.id < r.id;
  });
  return out;
}

// ---- the calendar half ------------------------------------------------------------------

namespace {

const std::string* text_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m ? m->as_string() : nullptr;
}

bool true_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_bool() && *m->as_bool();
}

// A `{"dateTime": ...}` member as Unix milliseconds; none for a missing or all-day time.
std::optional<std::uint64_t> date_time(const json::Value& event, std::string_view key) {
  const json::Value* at = event.find(key);
  const std::string* text = at ? text_at(*at, "dateTime") : nullptr;
  if (text == nullptr) return std::nullopt;
  auto ms = vd::cli::time_input::parse_datetime(*text);
  if (!ms) return std::nullopt;
  return *ms;
}

std::vector<vd::domain::Invitee> invitees(const json::Value& event) {
  std::vector<vd::domain::Invitee> out;
  const json::Value* list = event.find("attendees");
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& a : *list->as_array()) {
    if (true_at(a, "resource")) continue;
    const std::string* response = text_at(a, "responseStatus");
    if (response && *response == "declined") continue;
    const std::string* name = text_at(a, "displayName");
    const std::string* email = text_at(a, "email");
    vd::domain::Invitee i{name ? *name : "", email ? *email : ""};
    if (i.name.empty() && i.email.empty()) continue;
    out.push_back(std::move(i));
  }
  return out;
}

bool online_meeting(const json::Value& event) {
  const std::string* hangout = text_at(event, "hangoutLink");
  if (hangout && !hangout->empty()) return true;
  const json::Value* conference = event.find("conferenceData");
  const json::Value* points = conference ? conference->find("entryPoints") : nullptr;
  if (points == nullptr || !points->is_array()) return false;
  return std::any_of(points->as_array()->begin(), points->as_array()->end(), [](const json::Value& p) {
    const std::string* type = text_at(p, "entryPointType");
    return type && *type == "video";
  });
}

bool declined_by_self(const json::Value& event) {
  const json::Value* list = event.find("attendees");
  if (list == nullptr || !list->is_array()) return false;
  return std::any_of(list->as_array()->begin(), list->as_array()->end(), [](const json::Value& a) {
    const std::string* response = text_at(a, "responseStatus");
    return true_at(a, "self") && response && *response == "declined";
  });
}

}  // namespace

vd::Result<std::vector<ConversationCandidate>, cal::CalendarError> calendar_candidates(const cal::Store& store,
                                                                                        std::uint64_t now) {
  VD_TRY_ASSIGN(state, store.read());
  if (!state.connected || state.selected.empty()) return std::vector<ConversationCandidate>{};
  if (state.error) return vd::fail(cal::CalendarError::message("Calendar sync failed; refresh in Settings"));
  VD_TRY_ASSIGN(cache, store.read_cache());
  if (!cache) return vd::fail(cal::CalendarError::message("Calendar has not synced yet"));
  const cal::CalendarCache& c = *cache;
  if (c.selected != state.selected || sub0(now, c.fetched_ms) > kCacheFreshMs) {
    return vd::fail(cal::CalendarError::message("Calendar sync is delayed; refresh in Settings"));
  }
  std::string account;
  for (const json::Value& entry : c.calendars) {
    const std::string* id = text_at(entry, "id");
    if (true_at(entry, "primary") && id) {
      account = *id;
      break;
    }
  }
  const std::uint64_t window_start = sub0(now, kDayMs);
  std::vector<ConversationCandidate> out;
  std::set<std::string> keys;
  for (const cal::CachedEvent& cached : c.events) {
    const json::Value& e = cached.payload;
    if (std::find(state.selected.begin(), state.selected.end(), cached.calendar_id) == state.selected.end()) continue;
    const std::string* status = text_at(e, "status");
    if (status && *status == "cancelled") continue;
    if (declined_by_self(e)) continue;
    const auto start = date_time(e, "start");
    const auto end = date_time(e, "end");
    const std::string* id = text_at(e, "id");
    if (!start || !end || id == nullptr) continue;
    if (*start >= *end || *end <= window_start) continue;
    const auto occurrence = date_time(e, "originalStartTime");
    const std::string* recurring = text_at(e, "recurringEventId");
    const std::string series = occurrence && recurring ? *recurring : *id;
    const json::Value key_value(json::Array{json::Value(account), json::Value(cached.calendar_id), json::Value(series),
                                            occurrence ? json::Value(*occurrence) : json::Value()});
    std::string key = key_value.to_compact();
    if (!keys.insert(key).second) continue;
    const std::string* title = text_at(e, "summary");
    const std::string* location = text_at(e, "location");
    ConversationCandidate candidate;
    candidate.id = std::move(key);
    candidate.title = title ? *title : "";
    candidate.start_ms = *start;
    candidate.end_ms = *end;
    candidate.basis = CandidateBasis::Calendar;
    candidate.context = vd::domain::CandidateContext{invitees(e), location ? *location : "", online_meeting(e)};
    out.push_back(std::move(candidate));
  }
  std::stable_sort(out.begin(), out.end(), [](const ConversationCandidate& l, const ConversationCandidate& r) {
    if (l.end_ms != r.end_ms) return l.end_ms > r.end_ms;
    return l.id < r.id;
  });
  return out;
}

vd::Result<std::set<std::string>, cal::CalendarError> dismissed_candidates(const cal::Store& store) {
  VD_TRY_ASSIGN(text, cal::read_optional_file(store.directory() / kDismissedFile));
  if (!text) return std::set<std::string>{};
  auto ids = json::from_text<std::vector<std::string>>(*text);
  if (!ids) return vd::fail(cal::CalendarError::invalid_data());
  return std::set<std::string>(ids->begin(), ids->end());
}

// ---- the activity half ------------------------------------------------------------------

namespace {

// A source written as its key text becomes the tagged object the records read.
void normalise_source(json::Value& source) {
  const std::string* key = source.as_string();
  if (key == nullptr) return;
  auto parsed = vd::domain::TranscriptSource::from_key(*key);
  if (!parsed) return;
  if (const std::string* bundle = parsed->bundle_id()) {
    source = json::Value(json::Object{{"source", json::Value("application")}, {"bundle_id", json::Value(*bundle)}});
  } else if (*key == "microphone") {
    source = json::Value(json::Object{{"source", json::Value("microphone")}});
  }
}

void normalise_sources_in(json::Value& list) {
  json::Array* items = list.as_array();
  if (items == nullptr) return;
  for (json::Value& item : *items) {
    json::Object* o = item.as_object();
    if (o == nullptr) continue;
    if (auto it = o->find("source"); it != o->end()) normalise_source(it->second);
  }
}

Result<RecordingRangeSuggestionReport> read_suggestions(json::Value answer) {
  if (json::Object* o = answer.as_object()) {
    if (auto it = o->find("candidates"); it != o->end()) normalise_sources_in(it->second);
  }
  auto report = json::from_value<RecordingRangeSuggestionReport>(answer);
  if (!report) return vd::fail(Error::json(report.error()));
  return std::move(report).value();
}

}  // namespace

Result<json::Value> recording_suggestions_inner(const Context& ctx, const Connection& c, std::uint64_t now) {
  VD_TRY_ASSIGN(config, json_run(ctx, c, {"config", "show", "--json"}));
  const json::Value* hours = config.find("recording_retention_hours");
  const std::uint64_t* h = hours ? hours->as_u64() : nullptr;
  if (h == nullptr) return vd::fail(Error::invalid("Missing recording_retention_hours in CLI config."));
  if (*h > std::numeric_limits<std::uint64_t>::max() / kHourMs) {
    return vd::fail(Error::invalid("Recording retention is too large."));
  }
  const std::uint64_t from = sub0(now, *h * kHourMs);
  if (c.recording_reference_root) {
    return json_run(ctx, c,
                    {"sources", "suggestions", "--root=" + *c.recording_reference_root,
                     "--from-unix-ms=" + std::to_string(from), "--to-unix-ms=" + std::to_string(now)});
  }
  return json_run(ctx, c,
                  {"recording", "suggestions", "--from-unix-ms=" + std::to_string(from),
                   "--to-unix-ms=" + std::to_string(now), "--json"});
}

// ---- the report -------------------------------------------------------------------------

namespace {

bool finished_well(const desktop_job::Job& job) {
  if (job.state != desktop_job::kExited || !job.outcome) return false;
  return *job.outcome == "succeeded" || (*job.outcome == "unknown" && job.exit_code && *job.exit_code == 0);
}

std::optional<std::string> produced_run(const desktop_job::Job& job) {
  if (job.progress && !job.progress->run_id.empty()) return job.progress->run_id;
  return std::nullopt;
}

std::map<std::string, CandidateUsage> usage_of(const std::vector<desktop_job::Job>& jobs,
                                               const std::vector<ConversationCandidate>& candidates) {
  std::set<std::string> running_retries, finished_retries;
  for (const auto& job : jobs) {
    const auto* retry = std::get_if<vd::adapters::Input::Retry>(&job.input.value);
    if (retry == nullptr) continue;
    if (job.state == desktop_job::kRunning) running_retries.insert(retry->run_id);
    if (finished_well(job)) finished_retries.insert(retry->run_id);
  }
  std::set<std::string> ids;
  for (const auto& c : candidates) ids.insert(c.id);
  std::map<std::string, CandidateUsage> usage;
  for (const auto& job : jobs) {
    const auto* range = std::get_if<vd::adapters::Input::Recording>(&job.input.value);
    if (!job.calendar_event || !ids.contains(job.calendar_event->key) || range == nullptr ||
        range->start_ms >= range->end_ms)
      continue;
    CandidateUsage& u = usage[job.calendar_event->key];
    const RecordingRange r{range->start_ms, range->end_ms};
    const auto run = produced_run(job);
    if (job.state == desktop_job::kRunning || (run && running_retries.contains(*run))) {
      u.running.push_back(r);
    } else if (finished_well(job) || (run && finished_retries.contains(*run))) {
      u.completed.push_back(r);
    }
  }
  const auto tidy = [](std::vector<RecordingRange>& v) {
    const auto key = [](const RecordingRange& r) { return std::make_pair(r.start_unix_ms, r.end_unix_ms); };
    std::sort(v.begin(), v.end(), [&](const auto& l, const auto& r) { return key(l) < key(r); });
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  for (auto& [id, u] : usage) tidy(u.completed), tidy(u.running);
  return usage;
}

}  // namespace

bool calendar_capable(const Connection& c) { return c.managed && !c.recording_reference_root; }

CandidateReport empty_report(std::uint64_t now) {
  CandidateReport r;
  r.suggestions.analyzed_range = RecordingRange{sub0(now, kDayMs), now};
  return r;
}

Result<CandidateReport> load_candidates(const Context& ctx, const Connection& c, std::uint64_t now) {
  auto store = cal::Store::open(ctx.state_directory() / "calendar");
  if (!store) return vd::fail(calendar_error(store.error()));
  return load_candidates_locked(ctx, *store, c, now);
}

Result<CandidateReport> load_candidates_locked(const Context& ctx, const cal::Store& store, const Connection& c,
                                               std::uint64_t now) {
  auto calendar = calendar_candidates(store, now);
  std::optional<RecordingRangeSuggestionReport> activity;
  if (auto answer = recording_suggestions_inner(ctx, c, now)) {
    if (auto report = read_suggestions(std::move(answer).value())) activity = std::move(report).value();
  }
  if (!calendar && !activity) return vd::fail(Error::invalid("Could not load conversation candidates"));
  CandidateReport report;
  if (!calendar) report.warning = "calendar";
  if (!activity) {
    report.warning = "recording";
    activity = empty_report(now).suggestions;
  }
  report.suggestions = std::move(*activity);
  report.candidates =
      match_candidates(calendar ? *calendar : std::vector<ConversationCandidate>{}, report.suggestions, now);
  auto dismissed = dismissed_candidates(store);
  if (!dismissed) return vd::fail(calendar_error(dismissed.error()));
  std::erase_if(report.candidates, [&](const ConversationCandidate& x) { return dismissed->contains(x.id); });
  auto jobs = desktop_job::job_snapshots(ctx.state_directory());
  if (!jobs) return vd::fail(Error::io(jobs.error().text));
  report.usage = usage_of(jobs->jobs, report.candidates);
  return report;
}

Result<void> validate_start(const CandidateReport& report, const std::string& id, bool reuse, std::uint64_t start,
                            std::uint64_t end) {
  const Error gone = Error::invalid("Conversation candidate is no longer available. Reopen New Transcription.");
  if (std::none_of(report.candidates.begin(), report.candidates.end(),
                   [&](const ConversationCandidate& c) { return c.id == id; }))
    return vd::fail(gone);
  const auto used = report.usage.find(id);
  if (used == report.usage.end()) return {};
  if (!reuse) return vd::fail(gone);
  for (const RecordingRange& r : used->second.running) {
    if (r.start_unix_ms < end && start < r.end_unix_ms) {
      return vd::fail(
          Error::invalid("This candidate already has a transcription running for an overlapping time range."));
    }
  }
  return {};
}

std::string report_json(const CandidateReport& report) {
  std::string out = "{\"candidates\":[";
  for (std::size_t i = 0; i < report.candidates.size(); ++i) {
    if (i > 0) out += ',';
    json::append_compact(out, report.candidates[i]);
  }
  out += "],\"usage\":{";
  bool first = true;
  for (const auto& [id, u] : report.usage) {
    if (!first) out += ',';
    first = false;
    json::append_compact(out, id);
    out += ":{\"completed\":";
    json::append_compact(out, u.completed);
    out += ",\"running\":";
    json::append_compact(out, u.running);
    out += '}';
  }
  out += "},\"warning\":";
  if (report.warning) {
    json::append_compact(out, *report.warning);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

Result<vd::domain::CandidateSettingsInput> candidate_settings_input(CandidateReport report,
                                                                    const ConversationCandidate& chosen,
                                                                    vd::domain::PresetSettings settings,
                                                                    std::optional<std::string> own_speaker_id) {
  auto it = std::find_if(report.candidates.begin(), report.candidates.end(),
                         [&](const ConversationCandidate& c) { return c.id == chosen.id; });
  if (it == report.candidates.end()) return vd::fail(Error::invalid("Conversation candidate is no longer available"));
  return vd::domain::CandidateSettingsInput{std::move(*it), std::move(settings), std::move(own_speaker_id)};
}

Result<std::vector<RecordingSource>> recorded_sources_of(const json::Value& answer) {
  json::Value copy = answer;
  normalise_sources_in(copy);
  const json::Array* items = copy.as_array();
  if (items == nullptr) return vd::fail(Error::json("invalid type: expected an array of recorded sources"));
  std::vector<RecordingSource> out;
  for (const json::Value& item : *items) {
    const json::Value* source = item.find("source");
    if (source == nullptr) return vd::fail(Error::json("missing field `source`"));
    auto s = json::from_value<RecordingSource>(*source);
    if (!s) return vd::fail(Error::json(s.error()));
    out.push_back(std::move(s).value());
  }
  return out;
}

}  // namespace desktop::backend
