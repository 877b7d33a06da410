#pragma once
// Every error of the command line, with its fixed display text, and how the entry point
// reports it (failure code "invalid_input", exit code 2).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd::cli {

struct CliArgumentError {
  enum class Kind : uint8_t {
    MissingSubcommand,
    Message,
    RelativePath,
    NotPositive,
    OptionConflict,
    SpeakerFilterBothLists,
    SpeakerFilterWithFixedSpeaker,
    SpeakerFilterUnselectedSource,
    OptionsNotAccepted,
  };
  Kind kind = Kind::Message;
  std::string text;   // Message text, path, option or source or command name
  std::string second;  // OptionConflict: second option name
  std::string third;   // OptionConflict: third option name
  uint64_t value = 0;  // NotPositive

  static CliArgumentError missing_subcommand() { return {Kind::MissingSubcommand, {}, {}, {}, 0}; }
  static CliArgumentError message(std::string t) { return {Kind::Message, std::move(t), {}, {}, 0}; }
  static CliArgumentError relative_path(std::string p) { return {Kind::RelativePath, std::move(p), {}, {}, 0}; }
  static CliArgumentError not_positive(std::string option, uint64_t v) { return {Kind::NotPositive, std::move(option), {}, {}, v}; }
  static CliArgumentError option_conflict(std::string a, std::string b, std::string c) {
    return {Kind::OptionConflict, std::move(a), std::move(b), std::move(c), 0};
  }
  static CliArgumentError speaker_filter_both_lists(std::string source) {
    return {Kind::SpeakerFilterBothLists, std::move(source), {}, {}, 0};
  }
  static CliArgumentError speaker_filter_with_fixed_speaker(std::string source) {
    return {Kind::SpeakerFilterWithFixedSpeaker, std::move(source), {}, {}, 0};
  }
  static CliArgumentError speaker_filter_unselected_source(std::string source) {
    return {Kind::SpeakerFilterUnselectedSource, std::move(source), {}, {}, 0};
  }
  static CliArgumentError options_not_accepted(std::string command) {
    return {Kind::OptionsNotAccepted, std::move(command), {}, {}, 0};
  }

  std::string display() const;
  bool operator==(const CliArgumentError&) const = default;
};

// What the entry point writes for an argument error: exactly one of the two texts is set.
struct ArgumentErrorReport {
  std::string stdout_text;  // the JSON error line, when JSON output was asked for
  std::string stderr_text;  // the display text and a line end, otherwise
  int exit_code = 2;
};

// JSON output counts as asked for when the raw arguments hold `--json`, `--format=jsonl` or
// `--format` followed by `jsonl`, and also `transcribe` or `transcript` as a whole argument.
bool json_output_requested(const std::vector<std::string>& raw_arguments);

ArgumentErrorReport report_argument_error(const CliArgumentError& error, const std::vector<std::string>& raw_arguments);

}  // namespace vd::cli
