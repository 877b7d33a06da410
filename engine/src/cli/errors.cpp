#include "cli/errors.hpp"

#include "common/json/writer.hpp"
#include "common/text.hpp"

namespace vd::cli {

std::string CliArgumentError::display() const {
  switch (kind) {
    case Kind::MissingSubcommand: return "a subcommand is required; use --help";
    case Kind::Message: return text;
    case Kind::RelativePath: return "relative path is not allowed: " + text;
    case Kind::NotPositive: return text + " must be greater than zero: " + std::to_string(value);
    case Kind::OptionConflict: return text + " cannot be used with " + second + " or " + third;
    case Kind::SpeakerFilterBothLists: return "--include-speaker and --exclude-speaker cannot both target " + text;
    case Kind::SpeakerFilterWithFixedSpeaker:
      return "speaker include/exclude filter cannot be combined with fixed speaker for " + text;
    case Kind::SpeakerFilterUnselectedSource: return "speaker filter targets unselected source: " + text;
    case Kind::OptionsNotAccepted:
      return "audio, speaker, and transcription pipeline options are not accepted by `" + text + "`";
  }
  return text;
}

bool json_output_requested(const std::vector<std::string>& args) {
  bool json = false;
  bool family = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json" || a == "--format=jsonl" || (a == "--format" && i + 1 < args.size() && args[i + 1] == "jsonl"))
      json = true;
    if (a == "transcribe" || a == "transcript") family = true;
  }
  return json && family;
}

ArgumentErrorReport report_argument_error(const CliArgumentError& error, const std::vector<std::string>& raw) {
  ArgumentErrorReport r;
  // Error texts quote arguments, which may hold any bytes; what is printed is always UTF-8.
  const std::string text = to_valid_utf8(error.display());
  if (json_output_requested(raw)) {
    r.stdout_text = R"({"error":{"code":"invalid_input","message":)";
    json::append_quoted(r.stdout_text, text);
    r.stdout_text += "}}\n";
  } else {
    r.stderr_text = text + "\n";
  }
  return r;
}

}  // namespace vd::cli
