#include "application/usecase/candidate_settings.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace vd::usecase::candidate_settings {

namespace {

using domain::PresetSettings;
using domain::PresetSource;
using domain::SituationKind;

constexpr std::size_t kChunk = 10;

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A diarized source whose speakers to identify were never narrowed gets the matched ones.
// In our settings an identification that was never set reads as "all".
void identify(PresetSource& source, const std::vector<std::string>& matched) {
  auto* d = std::get_if<PresetSource::Diarize>(&source.value);
  if (d && d->identification.is_all()) d->identification = domain::SpeakerCandidates::selected(matched);
}

bool at_default(const PresetSource& source) {
  const auto* d = std::get_if<PresetSource::Diarize>(&source.value);
  return d && !d->max_speakers && d->identification.is_all() &&
         std::holds_alternative<domain::PresetFilter::All>(d->output_filter.value);
}

}  // namespace

Result<domain::CandidateSettingsProposal, ports::CandidateClassificationError> propose(
    const domain::CandidateSettingsInput& input, std::vector<domain::CandidateSpeaker> registered,
    ports::CandidateClassifier& classifier) {
  using Error = ports::CandidateClassificationError;
  domain::CandidateSettingsProposal proposal;
  proposal.settings = input.settings;
  const auto& candidate = input.candidate;
  if (!candidate.context || registered.empty()) return proposal;

  std::vector<std::string> bundle_ids;
  for (const auto& source : candidate.sources) {
    if (const auto* app = std::get_if<domain::RecordingSource::Application>(&source.value)) {
      bundle_ids.push_back(app->bundle_id);
    }
  }
  domain::CandidateBatch batch;
  batch.title = candidate.title;
  batch.location = candidate.context->location;
  batch.online_meeting = candidate.context->online_meeting;
  batch.applications = bundle_ids;
  batch.speakers = registered;

  const auto& attendees = candidate.context->attendees;
  const std::size_t n = attendees.size();
  std::size_t start = 0;
  std::size_t size = std::min(n, kChunk);
  std::optional<std::string> scene;
  for (;;) {
    batch.attendees.assign(attendees.begin() + static_cast<std::ptrdiff_t>(start),
                           attendees.begin() + static_cast<std::ptrdiff_t>(start + size));
    if (!classifier.fits(batch)) {
      if (size < 2) return fail(Error{});
      size /= 2;
      continue;
    }
    auto decisions = classifier.classify(batch);
    if (!decisions) return fail(std::move(decisions).error());
    if (decisions->speaker_ids.size() != size) return fail(Error{});
    if (start == 0) scene = decisions->scene;
    for (const auto& id : decisions->speaker_ids) {
      if (!id) {
        ++proposal.unresolved;
        continue;
      }
      const bool registered_id = std::any_of(registered.begin(), registered.end(),
                                              [&](const domain::CandidateSpeaker& s) { return s.id == *id; });
      if (!registered_id) return fail(Error{});
      if (!contains(proposal.matched_speakers, *id)) proposal.matched_speakers.push_back(*id);
    }
    start += size;
    if (start >= n) break;
    size = std::min(n - start, kChunk);
  }

  std::optional<std::string> own = input.own_speaker_id;
  if (own && std::none_of(registered.begin(), registered.end(),
                          [&](const domain::CandidateSpeaker& s) { return s.id == *own; })) {
    own.reset();
  }
  std::vector<std::string> others;
  for (const auto& id : proposal.matched_speakers) {
    if (!own || id != *own) others.push_back(id);
  }

  std::optional<SituationKind> kind;
  if (input.settings.situation) {
    kind = input.settings.situation->kind;
  } else if (scene == "in_person") {
    kind = SituationKind::InPerson;
  } else if (scene == "online" && !bundle_ids.empty()) {
    kind = SituationKind::Online;
  }

  PresetSettings& settings = proposal.settings;
  if (!kind) {
    if (!proposal.matched_speakers.empty()) {
      if (settings.microphone) identify(*settings.microphone, proposal.matched_speakers);
      for (auto& app : settings.applications) identify(app.speaker, proposal.matched_speakers);
    }
  } else {
    domain::PresetSituation situation;
    if (input.settings.situation) {
      situation = *input.settings.situation;
    } else {
      situation.version = 2;
      situation.kind = *kind;
      situation.listening = domain::SituationListening::Unknown;
      situation.local_presence = domain::SituationPresence::Unknown;
      situation.applications = bundle_ids;
    }
    if (situation.remote_speakers.empty()) situation.remote_speakers = others;
    if (situation.local_speakers.empty()) {
      if (situation.kind == SituationKind::Online && situation.local_presence == domain::SituationPresence::Alone &&
          situation.listening != domain::SituationListening::Unknown) {
        if (own) situation.local_speakers = {*own};
      } else {
        situation.local_speakers = proposal.matched_speakers;
        if (own && !contains(situation.local_speakers, *own)) situation.local_speakers.push_back(*own);
      }
    }
    const auto mark = [&](const PresetSource* source, const std::string& key) {
      if ((!source || !at_default(*source)) && !contains(situation.customized_sources, key)) {
        situation.customized_sources.push_back(key);
      }
    };
    mark(settings.microphone ? &*settings.microphone : nullptr, "microphone");
    for (const auto& app : settings.applications) mark(&app.speaker, app.bundle_id);
    settings.situation = std::move(situation);
    settings = settings.resolved_situation();
  }
  proposal.applied = proposal.settings != input.settings;
  return proposal;
}

}  // namespace vd::usecase::candidate_settings
