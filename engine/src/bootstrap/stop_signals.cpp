#include "bootstrap/stop_signals.hpp"

#include <signal.h>

#include <variant>

#include "bootstrap/transcribe_notices.hpp"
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

StopTexts unchanged(const std::string& text) { return {text, text}; }

// Each command's texts, found in one pass over its family: a command with texts of its own names
// what it was; the others say only whether they changed anything.
StopTexts stop_texts(const cli::CliAction& action) {
  using T = cli::TranscriptCliCommand;
  using S = cli::SpeakerCliCommand;
  // The commands that only read (and may print): a stop at any instant leaves everything as it was.
  // A command that writes and was not told apart: only whether it finished is known.
  const auto generic = [](bool only_reads) {
    return only_reads ? unchanged("The command was cancelled; nothing was changed.")
                      : StopTexts{"The command was cancelled before it finished.",
                                  "The command was cancelled after it had finished."};
  };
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
    if (std::holds_alternative<T::CorrectSpeaker>(t->value))
      return StopTexts{"The speaker correction was cancelled; the conversation is unchanged.",
                       "The speaker correction was cancelled after the correction was saved."};
    if (std::holds_alternative<T::SpeakerMatches>(t->value))
      return unchanged("The speaker matching was cancelled; nothing was changed.");
    if (std::holds_alternative<T::Retime>(t->value)) return unchanged("The retiming was cancelled; nothing was changed.");
    return generic(std::holds_alternative<T::List>(t->value) || std::holds_alternative<T::Show>(t->value) ||
                   std::holds_alternative<T::Search>(t->value) || std::holds_alternative<T::Path>(t->value) ||
                   std::holds_alternative<T::Inspect>(t->value));
  }
  if (const auto* s = std::get_if<S>(&action.value)) {
    if (std::holds_alternative<S::Add>(s->value) || std::holds_alternative<S::Replace>(s->value) ||
        std::holds_alternative<S::RegisterCandidate>(s->value))
      return StopTexts{"The speaker registration was cancelled; the registered speakers are unchanged.",
                       "The speaker registration was cancelled after the sample was saved."};
    if (std::holds_alternative<S::Candidates>(s->value))
      return unchanged("The candidate search was cancelled; nothing was changed.");
    return generic(std::holds_alternative<S::List>(s->value) || std::holds_alternative<S::Registrations>(s->value));
  }
  if (const auto* c = std::get_if<cli::ConfigCliCommand>(&action.value)) {
    // The desktop's model preparation: its staging folder goes, an installed runtime stays.
    if (const auto* m = std::get_if<cli::ConfigCliCommand::LocalModels>(&c->value))
      return m->prepare ? StopTexts{"The preparation was cancelled; what was already prepared stays, and nothing "
                                    "half-downloaded was kept.",
                                    "The preparation was cancelled after it had finished."}
                        : unchanged("The check was cancelled; nothing was changed.");
    return generic(std::holds_alternative<cli::ConfigCliCommand::Show>(c->value) ||
                   std::holds_alternative<cli::ConfigCliCommand::StorageStatus>(c->value));
  }
  if (std::holds_alternative<cli::CliAction::Doctor>(action.value))
    return unchanged("The check was cancelled; nothing was changed.");
  if (std::holds_alternative<cli::RelabelCliCommand>(action.value))
    return StopTexts{"The relabel was cancelled; the transcript keeps its text, with the speakers relabelled as far "
                     "as the relabel got.",
                     "The relabel was cancelled after it had finished."};
  if (const auto* p = std::get_if<cli::PresetCliCommand>(&action.value))
    return generic(!std::holds_alternative<cli::PresetCliCommand::Create>(p->value) &&
                   !std::holds_alternative<cli::PresetCliCommand::Update>(p->value) &&
                   !std::holds_alternative<cli::PresetCliCommand::Delete>(p->value));
  if (const auto* g = std::get_if<cli::GlossaryCliCommand>(&action.value))
    return generic(std::holds_alternative<cli::GlossaryCliCommand::List>(g->value) ||
                   std::holds_alternative<cli::GlossaryCliCommand::Show>(g->value) ||
                   std::holds_alternative<cli::GlossaryCliCommand::Validate>(g->value));
  if (const auto* r = std::get_if<cli::RecorderCommand>(&action.value))
    return generic(std::holds_alternative<cli::RecorderCommand::Status>(r->value));
  if (const auto* d = std::get_if<cli::DraftCliCommand>(&action.value))
    return generic(std::holds_alternative<cli::DraftCliCommand::Status>(d->value) ||
                   std::holds_alternative<cli::DraftCliCommand::List>(d->value));
  if (const auto* src = std::get_if<cli::SourcesCliCommand>(&action.value)) {
    using Src = cli::SourcesCliCommand;
    return generic(!std::holds_alternative<Src::Waveforms>(src->value) &&
                   !std::holds_alternative<Src::Preview>(src->value) &&
                   !std::holds_alternative<Src::Snapshot>(src->value) && !std::holds_alternative<Src::Save>(src->value));
  }
  if (const auto* r = std::get_if<cli::RecordingCommand>(&action.value)) {
    const auto* coverage = std::get_if<cli::RecordingCommand::Coverage>(&r->value);
    return generic(coverage == nullptr || !coverage->finalize_open_chunks);
  }
  if (const auto* d = std::get_if<cli::CliAction::Diagnostics>(&action.value)) return generic(d->status);
  return generic(std::holds_alternative<cli::CliAction::CandidateSettings>(action.value) ||
                 std::holds_alternative<cli::CliAction::PersonProposal>(action.value) ||
                 std::holds_alternative<cli::CliAction::NameProposal>(action.value) ||
                 std::holds_alternative<cli::CliAction::TermSuggestions>(action.value));
}

}  // namespace

bool stops_in_order(const cli::CliAction& action) {
  // Help and the manual only print, and the root lookup answers before any job starts: the
  // signal ends them as usual. The background services stop on their own terms: the recorder
  // and the draft worker catch the signals themselves, and a calendar watcher is ended by the
  // signal (the next watcher relies on that).
  if (std::holds_alternative<cli::CliAction::Print>(action.value) ||
      std::holds_alternative<cli::CliAction::CalendarWatch>(action.value))
    return false;
  if (const auto* c = std::get_if<cli::ConfigCliCommand>(&action.value))
    return !std::holds_alternative<cli::ConfigCliCommand::ResolveRoot>(c->value);
  if (const auto* r = std::get_if<cli::RecorderCommand>(&action.value))
    return !std::holds_alternative<cli::RecorderCommand::Run>(r->value);
  if (const auto* d = std::get_if<cli::DraftCliCommand>(&action.value))
    return !std::holds_alternative<cli::DraftCliCommand::Watch>(d->value);
  return true;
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
    if (t->dry_run || exit_code != 130) stopped.text = transcription_cancelled_text(std::nullopt, false);
    return stopped;
  }
  const StopTexts texts = stop_texts(action);
  stopped.text = exit_code == 0 ? texts.finished : texts.unfinished;
  return stopped;
}

}  // namespace vd::bootstrap
