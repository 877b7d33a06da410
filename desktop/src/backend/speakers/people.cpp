#include "backend/speakers/people.hpp"

#include <algorithm>
#include <map>

#include "desktop_api/desktop_api.hpp"
#include "backend/core/args.hpp"
#include "backend/jobs/jobs_reader.hpp"
#include "backend/core/runner.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace desktop::speakers {

namespace fs = std::filesystem;
namespace json = vd::json;
namespace people = vd::adapters::speaker_people;
using desktop::backend::Answer;
using desktop::backend::Arg;
using desktop::backend::Command;
using desktop::backend::Context;
using desktop::backend::Error;
using vd::domain::CalendarEventOrigin;

namespace {

people::IoError io_error(std::string text) { return people::IoError{std::move(text)}; }

Decision decision_of(const people::PersonDecision& stored) {
  Decision d;
  d.speaker_id = stored.speaker_id;
  if (stored.deferred_runs) d.deferred_runs.insert(stored.deferred_runs->begin(), stored.deferred_runs->end());
  return d;
}

json::Value decision_value(const Decision& d) {
  json::Object o;
  o["speaker_id"] = d.speaker_id ? json::Value(*d.speaker_id) : json::Value();
  json::Array runs(d.deferred_runs.begin(), d.deferred_runs.end());
  o["deferred_runs"] = json::Value(std::move(runs));
  return json::Value(std::move(o));
}

// The whole registry as written: every decision with both keys, keys of every object ascending.
std::string registry_text(const std::map<std::string, Decision>& decisions) {
  json::Object identities;
  for (const auto& [key, decision] : decisions) identities[key] = decision_value(decision);
  json::Object root;
  root["identities"] = json::Value(std::move(identities));
  return json::Value(std::move(root)).to_pretty();
}

// The run a job produced, once its progress names one.
std::optional<std::string> produced_run(const desktop::desktop_job::Job& job) {
  if (job.progress && !job.progress->run_id.empty()) return job.progress->run_id;
  return std::nullopt;
}

// The event a job was started from, as its candidate recorded it.
std::optional<CalendarEventOrigin> job_event(const desktop::desktop_job::Job& job) {
  if (!job.calendar_event || !job.calendar_event->proposal) return std::nullopt;
  return job.calendar_event->proposal->calendar_event_origin();
}

void complete_from_jobs(std::vector<PersonSource>& sources, const std::vector<desktop::desktop_job::Job>& jobs) {
  for (PersonSource& source : sources) {
    for (const auto& job : jobs) {
      if (produced_run(job) != source.run_id) continue;
      auto event = job_event(job);
      if (!event) continue;
      if (!source.calendar_event) {
        source.calendar_event = std::move(event);
        break;
      }
      if (!source.calendar_event->attendees && event->key == source.calendar_event->key && event->attendees) {
        source.calendar_event->attendees = std::move(event->attendees);
        break;
      }
    }
  }
}

Result<Answer> speaker_people(Context& ctx, const json::Value&) {
  VD_TRY_ASSIGN(context, people_context(ctx));
  std::uint64_t missing = 0;
  for (const PersonSource& s : context.sources) {
    if (s.calendar_event && !s.calendar_event->attendees) ++missing;
  }
  auto listed = list(context.storage_root, context.sources);
  if (!listed) return vd::fail(Error::io(listed.error().message));
  json::Array entries;
  for (const PersonCandidate& c : *listed) entries.push_back(to_value(c));
  json::Object answer;
  answer["entries"] = json::Value(std::move(entries));
  answer["missing_invitees"] = json::Value(missing);
  return Answer(json::Value(std::move(answer)));
}

Result<Answer> update_speaker_person(Context& ctx, const json::Value& a) {
  VD_TRY_ASSIGN(value, desktop::backend::args::value(a, "request"));
  auto request = json::from_value<PersonUpdate>(value);
  if (!request) return vd::fail(Error::invalid("invalid args `request`: " + request.error().message));
  VD_TRY_ASSIGN(context, people_context(ctx));
  if (auto done = update(context.storage_root, context.sources, *request); !done) {
    return vd::fail(Error::io(done.error().message));
  }
  return Answer();
}

constexpr Command kPeopleCommands[] = {
    {"speaker_people", speaker_people},
    {"update_speaker_person", update_speaker_person, {{"request", Arg::Object}}},
};

}  // namespace

const json::RecordDesc& json_describe(json::Tag<PersonSource>) {
  static const auto d = json::record<PersonSource>("PersonSource", json::Unknown::Ignore,
                                                   {
                                                       json::field<&PersonSource::run_id>("run_id"),
                                                       json::field<&PersonSource::calendar_event>("calendar_event"),
                                                   });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<PersonUpdate>) {
  static const auto d = json::record<PersonUpdate>("PersonUpdate", json::Unknown::Ignore,
                                                   {
                                                       json::field<&PersonUpdate::key>("key"),
                                                       json::field<&PersonUpdate::expected>("expected"),
                                                       json::field<&PersonUpdate::speaker_id>("speaker_id"),
                                                       json::field<&PersonUpdate::defer>("defer"),
                                                   });
  return d;
}

json::Value to_value(const PersonCandidate& c) {
  json::Object o;
  o["key"] = json::Value(c.key);
  o["name"] = json::Value(c.name);
  o["email"] = json::Value(c.email);
  o["run_ids"] = json::Value(json::Array(c.run_ids.begin(), c.run_ids.end()));
  o["decision"] = decision_value(c.decision);
  o["deferred"] = json::Value(c.deferred);
  return json::Value(std::move(o));
}

std::string person_key(const vd::domain::Invitee& invitee, const std::string& event_key, std::size_t position) {
  const std::string_view email = vd::trim_white_space(invitee.email);
  if (!email.empty()) return json::Value(json::Array{json::Value("email"), json::Value(vd::ascii_lower(email))}).to_compact();
  return json::Value(json::Array{json::Value("occurrence"), json::Value(event_key),
                                 json::Value(static_cast<std::uint64_t>(position))})
      .to_compact();
}

std::vector<PersonCandidate> candidates(const std::vector<PersonSource>& sources, const people::Registry& registry) {
  std::map<std::string, PersonCandidate> found;
  for (const PersonSource& source : sources) {
    if (!source.calendar_event || !source.calendar_event->attendees) continue;
    const auto& attendees = *source.calendar_event->attendees;
    for (std::size_t i = 0; i < attendees.size(); ++i) {
      const std::string_view name = vd::trim_white_space(attendees[i].name);
      const std::string_view email = vd::trim_white_space(attendees[i].email);
      if (name.empty() && email.empty()) continue;  // still counts for the positions after it
      const std::string key = person_key(attendees[i], source.calendar_event->key, i);
      auto [it, fresh] = found.try_emplace(key);
      PersonCandidate& person = it->second;
      if (fresh) {
        person.key = key;
        person.name = std::string(name.empty() ? email : name);
        person.email = std::string(email);
        const auto stored = registry.identities.by_person.find(key);
        if (stored != registry.identities.by_person.end()) person.decision = decision_of(stored->second);
      }
      person.run_ids.insert(source.run_id);
    }
  }
  std::vector<PersonCandidate> out;
  out.reserve(found.size());
  for (auto& [key, person] : found) {
    person.deferred = std::includes(person.decision.deferred_runs.begin(), person.decision.deferred_runs.end(),
                                    person.run_ids.begin(), person.run_ids.end());
    out.push_back(std::move(person));
  }
  return out;
}

vd::Result<std::vector<PersonCandidate>, people::IoError> list(const fs::path& storage_root,
                                                               const std::vector<PersonSource>& sources) {
  VD_TRY_ASSIGN(registry, people::load(storage_root / "speakers"));
  return candidates(sources, registry);
}

vd::Result<void, people::IoError> update(const fs::path& storage_root, const std::vector<PersonSource>& sources,
                                         const PersonUpdate& request) {
  const fs::path speakers = storage_root / "speakers";
  auto lock = vd::adapters::speaker_names::lock(speakers);  // held until the registry is written
  if (!lock) return vd::fail(io_error(lock.error().text()));
  VD_TRY_ASSIGN(registry, people::load(speakers));
  const std::vector<PersonCandidate> persons = candidates(sources, registry);
  const auto person = std::find_if(persons.begin(), persons.end(),
                                   [&](const PersonCandidate& p) { return p.key == request.key; });
  if (person == persons.end()) return vd::fail(io_error("Person is no longer available. Refresh the candidates."));
  if (person->decision != decision_of(request.expected)) {
    return vd::fail(io_error("The link has changed. Refresh before saving."));
  }
  if (request.speaker_id) {
    if (auto valid = vd::adapters::speaker_names::validate_speaker_id(*request.speaker_id); !valid) {
      return vd::fail(io_error(valid.error().text()));
    }
    auto names = vd::adapters::SpeakerNames::load(speakers);
    if (!names) return vd::fail(io_error(names.error().text()));
    std::error_code ec;
    const bool known = names->entries().contains(*request.speaker_id) ||
                       fs::is_regular_file(speakers / (*request.speaker_id + ".embedding.json"), ec);
    if (!known) return vd::fail(io_error("Speaker is no longer available."));
  }
  std::map<std::string, Decision> decisions;
  for (const auto& [key, stored] : registry.identities.by_person) decisions[key] = decision_of(stored);
  Decision next;
  next.speaker_id = request.speaker_id;
  if (request.defer) next.deferred_runs = person->run_ids;
  decisions[request.key] = std::move(next);
  if (auto written = vd::platform::effects().replace_file(speakers / people::kIdentitiesFile, registry_text(decisions)); !written) {
    return vd::fail(io_error(written.error().text));
  }
  return {};
}

Result<PeopleContext> people_context(const Context& ctx) {
  VD_TRY_ASSIGN(c, ctx.configured());
  VD_TRY_ASSIGN(config, desktop::backend::json_run(ctx, c, {"config", "show", "--json"}));
  const json::Value* root = config.find("storage_root");
  if (root == nullptr || !root->is_string()) return vd::fail(Error::invalid("Missing conversation storage root"));
  const fs::path storage_root(*root->as_string());
  if (!storage_root.is_absolute()) return vd::fail(Error::invalid("Conversation storage root must be absolute"));

  VD_TRY_ASSIGN(listing, desktop::backend::json_run(ctx, c, {"transcript", "list", "--json"}));
  const json::Value* entries = listing.find("entries");
  if (entries == nullptr) return vd::fail(Error::json("missing field `entries`"));
  auto read = json::from_value<std::vector<PersonSource>>(*entries);
  if (!read) return vd::fail(Error::json(read.error()));
  std::vector<PersonSource> sources = std::move(read).value();
  auto jobs = desktop::desktop_job::job_snapshots(ctx.state_directory());
  if (!jobs) return vd::fail(Error::io(jobs.error().text));
  complete_from_jobs(sources, jobs->jobs);
  return PeopleContext{storage_root, std::move(sources)};
}

std::span<const Command> people_commands() { return kPeopleCommands; }

}  // namespace desktop::speakers
