#include "bootstrap/commands_speaker.hpp"

#include <string>
#include <vector>

#include "adapters/audio_clipper/audio_clipper.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "adapters/speaker_embedder/speaker_embedder.hpp"
#include "bootstrap/output.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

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

int print(const std::string& text) {
  std::string error;
  if (output::write_stdout(text, &error)) return 0;
  output::write_stderr(error + "\n");
  return 1;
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
    output::write_stderr(result.error().text() + "\n");
    return 1;
  }
  if (!std::holds_alternative<usecase::SpeakerCommand::List>(command.value)) return 0;
  if (json) {
    JsonSpeakerList list;
    for (const auto& e : result->entries)
      list.entries.push_back({e.speaker_id, e.display_name, to_valid_utf8(e.sample_path.string())});
    return print(json::to_pretty(list) + "\n");
  }
  std::string text;
  for (const auto& e : result->entries) text += e.speaker_id + "\t" + e.display_name + "\n";
  return text.empty() ? 0 : print(text);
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

}  // namespace vd::bootstrap
