#include "bootstrap/stop_signals.hpp"

#include <signal.h>

#include <variant>

#include "common/stop_request.hpp"

namespace vd::bootstrap {
namespace {

// Named apart from the other handlers of this library: a C name is shared across its files.
extern "C" void on_command_stop_signal(int) { vd::request_stop(); }

// What a stopped command says: while unfinished, and when it had finished all the same.
struct StopTexts {
  std::string unfinished;
  std::string finished;
};

std::optional<StopTexts> stop_texts(const cli::CliAction& action) {
  using T = cli::TranscriptCliCommand;
  using S = cli::SpeakerCliCommand;
  if (const auto* t = std::get_if<T>(&action.value)) {
    if (const auto* r = std::get_if<T::RetryFailed>(&t->value))
      return StopTexts{"The retry was cancelled; the parts it recovered are saved, and `zozovezor transcript "
                       "retry-failed " +
                           r->run_id + "` finishes the conversation.",
                       "The retry was cancelled after it had finished the conversation."};
    if (std::holds_alternative<T::RegenerateSummary>(t->value))
      return StopTexts{"The summary regeneration was cancelled; the conversation keeps its earlier summary.",
                       "The summary regeneration was cancelled after the new summary was saved."};
    if (std::holds_alternative<T::RelabelRegistered>(t->value))
      return StopTexts{"The relabel was cancelled; the conversation is unchanged.",
                       "The relabel was cancelled after it had finished."};
    return std::nullopt;
  }
  if (const auto* c = std::get_if<cli::ConfigCliCommand>(&action.value)) {
    // The desktop's model preparation: its staging folder goes, an installed runtime stays.
    if (const auto* m = std::get_if<cli::ConfigCliCommand::LocalModels>(&c->value))
      return m->prepare ? StopTexts{"The preparation was cancelled; what was already prepared stays, and nothing "
                                    "half-downloaded was kept.",
                                    "The preparation was cancelled after it had finished."}
                        : StopTexts{"The check was cancelled; nothing was changed.",
                                    "The check was cancelled; nothing was changed."};
    return std::nullopt;
  }
  if (std::holds_alternative<cli::RelabelCliCommand>(action.value))
    return StopTexts{"The relabel was cancelled; the transcript keeps its text, with the speakers relabelled as far "
                     "as the relabel got.",
                     "The relabel was cancelled after it had finished."};
  if (const auto* s = std::get_if<S>(&action.value)) {
    if (std::holds_alternative<S::Add>(s->value) || std::holds_alternative<S::Replace>(s->value))
      return StopTexts{"The speaker registration was cancelled; the registered speakers are unchanged.",
                       "The speaker registration was cancelled after the sample was saved."};
  }
  return std::nullopt;
}

}  // namespace

bool stops_in_order(const cli::CliAction& action) {
  // A transcription says itself what a stop kept.
  if (std::holds_alternative<cli::RetroactiveTranscribeCliCommand>(action.value)) return true;
  return stop_texts(action).has_value();
}

void catch_stop_signals(bool (*was_ignored)(int signal_number)) {
  arm_stop_requests();
  struct sigaction action {};
  action.sa_handler = on_command_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the process was started with ignored (a background job's SIGINT, nohup's SIGHUP)
    // stays ignored.
    if (was_ignored(signal_number)) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

StoppedCommand stopped_command(const cli::CliAction& action, int exit_code) {
  StoppedCommand stopped;
  if (const auto* t = std::get_if<cli::RetroactiveTranscribeCliCommand>(&action.value)) {
    // A transcription that reached its run says itself what it kept (and ends with 130); a
    // preview, or one that ended before its run began, kept nothing.
    if (t->dry_run || exit_code != 130) stopped.text = "The transcription was cancelled; nothing was saved.";
    return stopped;
  }
  if (auto texts = stop_texts(action)) stopped.text = exit_code == 0 ? texts->finished : texts->unfinished;
  return stopped;
}

}  // namespace vd::bootstrap
