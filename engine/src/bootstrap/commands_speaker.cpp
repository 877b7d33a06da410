#include "bootstrap/commands_speaker.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/audio_clipper/audio_clipper.hpp"
#include "adapters/conversation_library/speaker_candidate_store.hpp"
#include "adapters/conversation_library/speaker_registration.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/playback_audio/playback_audio.hpp"
#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "application/usecase/speaker_candidates.hpp"
#include "bootstrap/output.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "domain/fixed_speech.hpp"

namespace vd::bootstrap {
namespace {

// One listed sample of `speaker list --json`.
struct JsonSpeakerEntry {
  std::string id;
  std::string display_name;
  std::string sample_path;
  bool operator==(const JsonSpeakerEntry&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<JsonSpeakerEntry>) {
  static const auto d = json::record<JsonSpeakerEntry>("JsonSpeakerEntry", json::Unknown::Ignore,
                                                       {
                                                           json::field<&JsonSpeakerEntry::id>("id"),
                                                           json::field<&JsonSpeakerEntry::display_name>("display_name"),
                                                           json::field<&JsonSpeakerEntry::sample_path>("sample_path"),
                                                       });
  return d;
}

struct JsonSpeakerList {
  std::vector<JsonSpeakerEntry> entries;
  bool operator==(const JsonSpeakerList&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<JsonSpeakerList>) {
  static const auto d = json::record<JsonSpeakerList>("JsonSpeakerList", json::Unknown::Ignore,
                                                      {json::field<&JsonSpeakerList::entries>("entries")});
  return d;
}

std::chrono::nanoseconds duration_of_ms(std::uint64_t ms) {
  return std::chrono::seconds(ms / 1000) + std::chrono::milliseconds(ms % 1000);
}

// The registration sample, cut only where it lies in an isolated stretch of an unknown voice
// of the run (of the anchor's capture, at its default start, when one is given).
adapters::UnknownSampleClipper isolated_sample_clipper(const config::Config& cfg, const platform::Environment& env) {
  return [&cfg, &env](const std::string& run_id, const domain::TranscriptSource& source, std::uint64_t start_in_run_ms,
                      std::uint64_t duration_ms, const std::optional<adapters::SpeakerSampleAnchor>& anchor)
             -> Result<std::optional<std::vector<std::uint8_t>>, Error> {
    adapters::FileSystemSpeakerCandidateStore candidates(cfg.storage_root, cfg.audio_storage_root,
                                                         adapters::FileSystemSpeakerCandidateStore::preview_directory(env));
    adapters::WavAudioClipper clipper;
    std::optional<usecase::SampleAnchor> at;
    if (anchor) at = usecase::SampleAnchor{anchor->capture_index, anchor->default_start_in_run_ms};
    auto clip = usecase::clip_unknown_speaker_sample(run_id, source, start_in_run_ms, duration_of_ms(duration_ms), at,
                                                     candidates, clipper);
    if (!clip) return fail(clip.error().text());
    if (!clip->has_value()) return std::optional<std::vector<std::uint8_t>>{};
    return std::optional<std::vector<std::uint8_t>>(std::move((*clip)->clip.bytes));
  };
}

}  // namespace

usecase::SpeakerCommand map_speaker_command(const cli::SpeakerCliCommand& command) {
  using C = cli::SpeakerCliCommand;
  using S = usecase::SpeakerCommand;
  if (const auto* a = std::get_if<C::Add>(&command.value))
    return S{S::Add{a->speaker_id, a->display_name, a->wav_path, a->start_second}};
  if (const auto* r = std::get_if<C::Replace>(&command.value))
    return S{S::Replace{r->speaker_id, r->wav_path, r->start_second}};
  if (const auto* n = std::get_if<C::Rename>(&command.value)) return S{S::Rename{n->speaker_id, n->display_name}};
  if (const auto* m = std::get_if<C::Remove>(&command.value)) return S{S::Remove{m->speaker_id}};
  return S{S::List{}};
}

int run_speaker_action(const config::Config& cfg, const usecase::SpeakerCommand& command,
                       std::chrono::nanoseconds sample_duration, bool json, const platform::Environment& env) {
  auto embedder = adapters::PythonSpeakerEmbedder::from_environment(env);
  adapters::FileSystemSpeakerStore store(cfg.storage_root, cfg.audio_storage_root);
  adapters::WavAudioClipper clipper;
  auto result = usecase::run_speaker_command(command, sample_duration, clipper, embedder, store);
  if (!result) {
    output::error_line(result.error().text());
    return 1;
  }
  if (!std::holds_alternative<usecase::SpeakerCommand::List>(command.value)) return 0;
  if (json) {
    JsonSpeakerList list;
    for (const auto& e : result->entries)
      list.entries.push_back({e.speaker_id, e.display_name, to_valid_utf8(e.sample_path.string())});
    return output::text(json::to_pretty(list) + "\n");
  }
  std::string text;
  for (const auto& e : result->entries) text += e.speaker_id + "\t" + e.display_name + "\n";
  return text.empty() ? 0 : output::text(text);
}

int run_speaker_registry_command(const config::Config& cfg, const cli::SpeakerCliCommand& command,
                                 const platform::Environment& env) {
  using C = cli::SpeakerCliCommand;
  std::chrono::nanoseconds duration = std::chrono::seconds(cfg.speaker_sample_duration_seconds);
  bool json = false;
  if (const auto* a = std::get_if<C::Add>(&command.value); a && a->sample_duration_ms)
    duration = duration_of_ms(*a->sample_duration_ms);
  if (const auto* r = std::get_if<C::Replace>(&command.value); r && r->sample_duration_ms)
    duration = duration_of_ms(*r->sample_duration_ms);
  if (const auto* l = std::get_if<C::List>(&command.value)) json = l->json;
  return run_speaker_action(cfg, map_speaker_command(command), duration, json, env);
}

int run_speaker_registration_action(const config::Config& cfg, const std::optional<std::string>& run_id,
                                    const std::optional<std::string>& request_json, const platform::Environment& env) {
  constexpr const char* kCode = "speaker_registration_failed";
  adapters::FileSystemSpeakerStore store(cfg.storage_root, cfg.audio_storage_root);
  if (run_id) {
    auto listed = adapters::speaker_registration::registrations(store, *run_id);
    if (!listed) return output::failure(true, kCode, listed.error().text(), 1);
    return output::value(json::to_value(*listed));
  }
  if (!request_json) return output::failure(true, kCode, "Missing registration request", 1);
  auto request = json::from_text<adapters::RegistrationRequest>(*request_json);
  if (!request) return output::failure(true, kCode, request.error().message, 1);
  auto embedder = adapters::PythonSpeakerEmbedder::from_environment(env);
  auto id = adapters::speaker_registration::register_candidate(store, *request, isolated_sample_clipper(cfg, env), embedder);
  if (!id) return output::failure(true, kCode, id.error().text, 1);
  json::Object saved;
  saved["saved"] = json::Value(true);
  saved["speaker_id"] = json::Value(*id);
  return output::value(json::Value(std::move(saved)));
}

namespace {

// One candidate as `speaker candidates --json` prints it.
struct JsonSpeakerCandidate {
  std::string source;
  std::string unknown_speaker;
  std::uint64_t capture_index = 0;
  std::uint64_t capture_start_ms = 0;
  std::uint64_t sample_start_ms = 0;
  std::uint64_t sample_start_in_run_ms = 0;
  std::uint64_t sample_duration_ms = 0;
  std::uint64_t adjustable_start_in_run_ms = 0;
  std::uint64_t adjustable_end_in_run_ms = 0;
  std::string text;
  std::string preview_path;
  bool operator==(const JsonSpeakerCandidate&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<JsonSpeakerCandidate>) {
  using J = JsonSpeakerCandidate;
  static const auto d = json::record<J>("JsonSpeakerCandidate", json::Unknown::Ignore,
                                        {
                                            json::field<&J::source>("source"),
                                            json::field<&J::unknown_speaker>("unknown_speaker"),
                                            json::field<&J::capture_index>("capture_index"),
                                            json::field<&J::capture_start_ms>("capture_start_ms"),
                                            json::field<&J::sample_start_ms>("sample_start_ms"),
                                            json::field<&J::sample_start_in_run_ms>("sample_start_in_run_ms"),
                                            json::field<&J::sample_duration_ms>("sample_duration_ms"),
                                            json::field<&J::adjustable_start_in_run_ms>("adjustable_start_in_run_ms"),
                                            json::field<&J::adjustable_end_in_run_ms>("adjustable_end_in_run_ms"),
                                            json::field<&J::text>("text"),
                                            json::field<&J::preview_path>("preview_path"),
                                        });
  return d;
}

struct JsonSpeakerCandidates {
  std::uint64_t sample_duration_ms = 0;
  std::vector<JsonSpeakerCandidate> entries;
  bool operator==(const JsonSpeakerCandidates&) const = default;
};

const json::RecordDesc& json_describe(json::Tag<JsonSpeakerCandidates>) {
  using J = JsonSpeakerCandidates;
  static const auto d = json::record<J>("JsonSpeakerCandidates", json::Unknown::Ignore,
                                        {
                                            json::field<&J::sample_duration_ms>("sample_duration_ms"),
                                            json::field<&J::entries>("entries"),
                                        });
  return d;
}

std::uint64_t in_run(std::uint64_t capture_start, std::uint64_t in_capture) {
  return domain::saturating_add(capture_start, in_capture);
}

}  // namespace

int run_speaker_candidate_action(const config::Config& cfg, const std::string& run_id,
                                 std::optional<std::uint64_t> near_ms, bool json, const platform::Environment& env) {
  adapters::FileSystemSpeakerCandidateStore store(cfg.storage_root, cfg.audio_storage_root,
                                                  adapters::FileSystemSpeakerCandidateStore::preview_directory(env));
  adapters::WavAudioClipper clipper;
  const std::chrono::nanoseconds duration = std::chrono::seconds(cfg.speaker_sample_duration_seconds);
  auto candidates = usecase::suggest_unknown_speaker_samples_near(run_id, near_ms, duration, store, clipper);
  if (!candidates) {
    output::error_line(candidates.error().text());
    return 1;
  }
  std::string out;
  if (json) {
    JsonSpeakerCandidates list;
    list.sample_duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    for (const auto& c : *candidates) {
      list.entries.push_back(JsonSpeakerCandidate{
          c.source.key(), c.unknown_speaker, c.capture_index, c.capture_start_ms, c.sample_start_ms,
          in_run(c.capture_start_ms, c.sample_start_ms), c.sample_duration_ms,
          in_run(c.capture_start_ms, c.adjustable_start_ms), in_run(c.capture_start_ms, c.adjustable_end_ms), c.text,
          c.preview_path.string()});
    }
    out = json::to_pretty(list) + "\n";
  } else {
    for (const auto& c : *candidates) {
      out += c.source.as_storage_dir_name() + "\t" + c.unknown_speaker + "\t" + std::to_string(c.capture_index) +
             "\t" + std::to_string(c.sample_start_ms) + "\t" + c.preview_path.string() + "\n";
    }
  }
  return output::text(out);
}

}  // namespace vd::bootstrap
