#include "adapters/conversation_library/execution_history.hpp"

#include <algorithm>
#include <utility>

#include "domain/speaker_candidates.hpp"
#include "domain/transcription_preset.hpp"

namespace vd::adapters::execution_history {
namespace {

json::Value member_or_null(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v ? *v : json::Value();
}

bool is_integer(const json::Value* v, std::uint64_t expected) {
  return v && v->as_u64() && *v->as_u64() == expected;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

json::Value speaker_settings(const json::Value& settings) {
  json::Object view;
  const json::Value* fixed = settings.find("fixed_speaker");
  if (fixed && fixed->is_string()) {
    view["fixed_speaker"] = *fixed;
    view["speaker_output_filter"] = member_or_null(settings, "speaker_output_filter");
    return view;
  }
  for (const char* key : {"fixed_speaker", "known_speakers", "speaker_identification", "diarization_max_speakers",
                          "speaker_output_filter"}) {
    view[key] = member_or_null(settings, key);
  }
  return view;
}

std::optional<std::string> candidate_field(const json::Value& situation, const domain::TranscriptSource& source) {
  if (!is_integer(situation.find("version"), 2)) return std::nullopt;
  auto read = json::from_value<domain::PresetSituation>(situation);
  if (!read) return std::nullopt;
  const domain::PresetSituation& s = *read;
  using Kind = domain::SituationKind;
  if (std::holds_alternative<domain::TranscriptSource::Microphone>(source.value)) {
    if (contains(s.customized_sources, "microphone")) return std::nullopt;
    const bool online_shared = s.kind == Kind::Online && (s.local_presence != domain::SituationPresence::Alone ||
                                                          s.listening == domain::SituationListening::Unknown);
    if (s.kind == Kind::InPerson || online_shared) return std::string("local_speakers");
    return std::nullopt;
  }
  if (const std::string* bundle = source.bundle_id()) {
    if ((s.kind == Kind::Online || s.kind == Kind::Media) && contains(s.applications, *bundle) &&
        !contains(s.customized_sources, *bundle)) {
      return std::string("remote_speakers");
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> scene_candidates(const json::Value& view) {
  const json::Value* fixed = view.find("fixed_speaker");
  if (fixed && !fixed->is_null()) return std::nullopt;
  const json::Value* identification = view.find("speaker_identification");
  if (!identification) return std::nullopt;
  auto candidates = json::from_value<domain::SpeakerCandidates>(*identification);
  if (!candidates) return std::nullopt;
  const std::vector<std::string>* names = candidates->selected_names();
  if (!names) return std::vector<std::string>{};
  if (names->empty()) return std::nullopt;
  const domain::ResolvedSpeakerCandidates resolved = candidates->resolve({});
  return resolved.selected_names() ? *resolved.selected_names() : *names;
}

Result<void, ports::RelabelRunStoreError> record_correction(json::Value& metadata,
                                                            const domain::TranscriptSource& source,
                                                            const json::Value& before, const json::Value& after,
                                                            std::uint64_t at_unix_ms) {
  if (before == after) return {};
  json::Object applied;
  applied["source"] = json::to_value(source);
  applied["from"] = before;
  applied["to"] = after;

  json::Object entry;
  entry["version"] = json::Value(1);
  entry["at_unix_ms"] = json::Value(at_unix_ms);
  entry["operation"] = json::Value("relabel");
  json::Array applied_to;
  applied_to.emplace_back(std::move(applied));
  entry["applied_to"] = std::move(applied_to);

  if (const json::Value* conditions = metadata.find("start_conditions");
      conditions && is_integer(conditions->find("version"), 1) && is_integer(conditions->find("resolution_version"), 1)) {
    if (const json::Value* situation = conditions->find("situation")) {
      if (auto field = candidate_field(*situation, source)) {
        auto from = scene_candidates(before);
        auto to = scene_candidates(after);
        if (from && to && *from != *to) {
          entry["situation_version"] = member_or_null(*situation, "version");
          json::Array from_list(from->begin(), from->end());
          json::Array to_list(to->begin(), to->end());
          json::Object lists;
          lists["from"] = std::move(from_list);
          lists["to"] = std::move(to_list);
          json::Object change;
          change[*field] = std::move(lists);
          entry["change"] = std::move(change);
        }
      }
    }
  }

  json::Object* object = metadata.as_object();
  const auto invalid = ports::RelabelRunStoreError::of(ports::RelabelRunStoreError::Kind::ParseMetadata,
                                                       "Invalid corrections array");
  if (!object) return fail(invalid);
  auto [it, inserted] = object->try_emplace("corrections", json::Array{});
  json::Array* corrections = it->second.as_array();
  if (!corrections) return fail(invalid);
  corrections->emplace_back(std::move(entry));
  return {};
}

}  // namespace vd::adapters::execution_history
