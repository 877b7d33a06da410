#include "backend/jobs/contract.hpp"

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <variant>

#include "desktop_api/desktop_api.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace desktop::contract {

namespace {

namespace domain = vd::domain;
using vd::adapters::Input;

ContractError invalid(std::string text) { return {ContractError::Kind::Invalid, std::move(text)}; }
ContractError cli_error(const vd::cli::CliArgumentError& e) { return {ContractError::Kind::Cli, e.display()}; }

// A free value always travels joined to its option, so the parser never reads it as an option.
void push(Args& args, std::string_view option, std::string_view value) {
  args.push_back(std::string(option) + "=" + std::string(value));
}

bool is_absolute_m4a(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".m4a";
}

const char* location_text(domain::ProcessingLocation l) {
  switch (l) {
    case domain::ProcessingLocation::Local: return "local";
    case domain::ProcessingLocation::Cloud: return "cloud";
    case domain::ProcessingLocation::Default: break;
  }
  return "default";
}

bool blank(std::string_view text) { return vd::trim_white_space(text).empty(); }

}  // namespace

const vd::json::RecordDesc& json_describe(vd::json::Tag<RelabelRequest>) {
  static const auto d = vd::json::record<RelabelRequest>(
      "RelabelRequest", vd::json::Unknown::Ignore,
      {
          vd::json::field<&RelabelRequest::run_id>("run_id"),
          vd::json::field<&RelabelRequest::microphone>("microphone"),
          vd::json::field<&RelabelRequest::application>("application"),
      });
  return d;
}

vd::Result<void, ContractError> check_with_engine(const Args& args) {
  std::vector<std::string> full;
  full.reserve(args.size() + 1);
  full.emplace_back("viduza-dazo");
  full.insert(full.end(), args.begin(), args.end());
  auto parsed = vd::cli::parse_cli_request(full, "desktop");
  if (!parsed) return vd::fail(cli_error(parsed.error()));
  // Help, version and the manual parse to a text to print: not work the desktop can start.
  if (std::holds_alternative<vd::cli::CliAction::Print>(parsed->action.value))
    return vd::fail(invalid("The engine would print a text instead of running this request."));
  return {};
}

vd::Result<void, ContractError> append_source(Args& args, std::string_view source,
                                              const domain::PresetSource& spec) {
  const std::string prefix = "--" + std::string(source) + "-";
  return std::visit(
      [&](const auto& mode) -> vd::Result<void, ContractError> {
        using M = std::decay_t<decltype(mode)>;
        if constexpr (std::is_same_v<M, domain::PresetSource::Plain>) {
          args.push_back(prefix + "no-diarization");
        } else if constexpr (std::is_same_v<M, domain::PresetSource::Fixed>) {
          if (blank(mode.speaker_id)) return vd::fail(invalid("Select a fixed speaker."));
          push(args, prefix + "fixed-speaker", mode.speaker_id);
        } else {
          const auto* selected = std::get_if<domain::SpeakerCandidates::Selected>(&mode.identification.value);
          push(args, prefix + "candidate-scope", selected ? "selected" : "all");
          if (selected) {
            for (const std::string& name : selected->additional_speakers) push(args, prefix + "speaker", name);
          }
          if (mode.max_speakers) push(args, prefix + "max-speakers", std::to_string(*mode.max_speakers));
          const std::vector<std::string>* speakers = nullptr;
          const char* option = nullptr;
          if (const auto* inc = std::get_if<domain::SpeakerOutputFilter::Include>(&mode.output_filter.value)) {
            speakers = &inc->speakers;
            option = "--include-speaker";
          } else if (const auto* exc = std::get_if<domain::SpeakerOutputFilter::Exclude>(&mode.output_filter.value)) {
            speakers = &exc->speakers;
            option = "--exclude-speaker";
          }
          if (speakers) {
            if (speakers->empty()) return vd::fail(invalid("Select speakers for the output filter."));
            for (const std::string& id : *speakers) push(args, option, std::string(source) + "=" + id);
          }
        }
        return {};
      },
      spec.value);
}

vd::Result<Args, ContractError> transcription_args(const vd::adapters::StartRequest& request) {
  const domain::PresetSettings& settings = request.settings;
  Args args{"transcribe", "--from-desktop"};
  push(args, "--processing-location", location_text(settings.processing_location));
  if (settings.processing_location != domain::ProcessingLocation::Local &&
      settings.cloud_asr_mode == domain::CloudAsrMode::LiteJa)
    push(args, "--cloud-asr-mode", "lite_ja");

  if (std::holds_alternative<Input::Relabel>(request.input.value) ||
      std::holds_alternative<Input::Retry>(request.input.value))
    return vd::fail(invalid("Use the Relabel command for a saved conversation."));

  if (const auto* range = std::get_if<Input::Recording>(&request.input.value)) {
    if (range->start_ms >= range->end_ms) return vd::fail(invalid("End must be after start."));
    const vd::cli::AudioInputConfig input = vd::cli::audio_input(settings);
    if (auto valid = input.validate(); !valid) return vd::fail(cli_error(valid.error()));
    push(args, "--from-unix-ms", std::to_string(range->start_ms));
    push(args, "--to-unix-ms", std::to_string(range->end_ms));
    // The speaker handling of a range travels inside the JSON; no per-source options.
    if (!settings.situation) {
      push(args, "--audio-input-json", vd::json::to_compact(input));
    } else {
      push(args, "--desktop-settings-json", vd::json::to_compact(settings));
    }
  } else {
    const auto& file = std::get<Input::File>(request.input.value);
    if (!is_absolute_m4a(file.path)) return vd::fail(invalid("Choose an absolute M4A file path."));
    if (!settings.microphone) return vd::fail(invalid("Audio file speaker settings are required."));
    push(args, "--audio-file", file.path);
    push(args, "--recorded-at", file.recorded_at);
    // The imported file is transcribed as the microphone source.
    if (auto appended = append_source(args, "microphone", *settings.microphone); !appended)
      return vd::fail(appended.error());
  }

  if (const auto& t = request.language_overrides.transcription_language) {
    push(args, "--transcription-language",
         *t == domain::RecognitionLanguage::Ja ? "ja" : *t == domain::RecognitionLanguage::En ? "en" : "auto");
  }
  if (const auto& g = request.language_overrides.generation_language)
    push(args, "--generation-language", *g == domain::Language::Ja ? "ja" : "en");
  for (const std::string& keyword : settings.keywords) {
    const std::string_view trimmed = vd::trim_white_space(keyword);
    if (!trimmed.empty()) push(args, "--keyword", trimmed);
  }

  VD_TRY(check_with_engine(args));
  return args;
}

vd::Result<Args, ContractError> relabel_args(const RelabelRequest& request,
                                             const std::vector<std::string>& saved_sources) {
  const ContractError unavailable = invalid("Saved audio is unavailable for Relabel.");
  if (saved_sources.empty()) return vd::fail(unavailable);
  bool has_microphone = false;
  bool has_application = false;
  for (const std::string& s : saved_sources) {
    if (s == "microphone" || s == "file") has_microphone = true;
    if (s == "application" || s.starts_with("application:")) has_application = true;
  }
  if (!has_microphone && !has_application) return vd::fail(unavailable);
  if (request.microphone.has_value() != has_microphone || request.application.has_value() != has_application)
    return vd::fail(invalid("Saved audio sources changed. Reopen Relabel and try again."));

  // The run id is a free value: behind "--" so that it is never read as an option.
  Args args{"relabel"};
  if (request.microphone) {
    VD_TRY(append_source(args, "microphone", *request.microphone));
  }
  if (request.application) {
    VD_TRY(append_source(args, "application", *request.application));
  }
  args.emplace_back("--");
  args.push_back(request.run_id);
  VD_TRY(check_with_engine(args));
  return args;
}

}  // namespace desktop::contract
