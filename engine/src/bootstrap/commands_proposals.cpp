#include "bootstrap/commands_proposals.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "adapters/candidate_classifier/candidate_classifier.hpp"
#include "adapters/conversation_library/speaker_people.hpp"
#include "adapters/conversation_library/speaker_store.hpp"
#include "adapters/name_generator/name_generator.hpp"
#include "adapters/term_suggestions/term_suggestions.hpp"
#include "common/files.hpp"
#include "common/stop_request.hpp"
#include "application/usecase/candidate_settings.hpp"
#include "application/usecase/person_proposal.hpp"
#include "application/usecase/speaker_name.hpp"
#include "bootstrap/output.hpp"
#include "config/config.hpp"

namespace vd::bootstrap {

namespace {

constexpr std::size_t kNameInputLimit = 4096;
constexpr std::size_t kPersonInputLimit = 256000;
constexpr std::size_t kCandidateInputLimit = 256000;
constexpr std::size_t kTermInputLimit = 361024;

constexpr const char* kInvalidNameInput = "Invalid or unavailable name input";

// The registered speakers offered for matching, in the voice library's order.
Result<std::vector<domain::CandidateSpeaker>, Error> candidate_speakers(const config::StorageRoots& roots) {
  adapters::FileSystemSpeakerStore store(roots.storage_root, roots.audio_storage_root);
  auto entries = store.list_sample_entries();
  if (!entries) return fail(entries.error().text());
  std::vector<domain::CandidateSpeaker> speakers;
  for (auto& e : *entries) speakers.push_back({std::move(e.speaker_id), std::move(e.display_name)});
  return speakers;
}

// The classifier the configuration asks for; the classification error's text when none can
// be built.
Result<std::unique_ptr<adapters::candidate_classifier::ConfiguredCandidateClassifier>, Error> classifier_for(
    const std::filesystem::path& settings_path, const platform::Environment& env) {
  auto provider = config::Config::candidate_provider_from_path(settings_path, env);
  if (!provider) return fail(provider.error().text());
  auto classifier = adapters::candidate_classifier::ConfiguredCandidateClassifier::create(
      provider->mode == config::ProcessingMode::Byok, provider->api_key);
  if (!classifier) return fail(std::string(ports::CandidateClassificationError{}.text()));
  return classifier;
}

}  // namespace

std::optional<std::string> read_stdin_bounded(std::size_t limit) {
  std::string data;
  char buffer[16384];
  while (data.size() <= limit) {
    // A stop request ends the wait for input that may never come (a terminal left open).
    if (stop_requested()) return std::nullopt;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    const int polled = ::poll(&ready, 1, stop_requests_armed() ? 50 : -1);
    if (polled < 0 && errno != EINTR) return std::nullopt;
    if (polled <= 0) continue;
    const std::size_t want = std::min(sizeof buffer, limit + 1 - data.size());
    const ssize_t n = ::read(STDIN_FILENO, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

int name_proposal_action(const std::filesystem::path& settings_path, const platform::Environment& env) {
  constexpr const char* kCode = "name_proposal_error";
  auto bytes = read_stdin_bounded(kNameInputLimit);
  if (!bytes && stop_requested()) return 1;  // the stop says the rest
  if (!bytes || bytes->size() > kNameInputLimit) return output::failure(true, kCode, kInvalidNameInput, 1);
  auto input = json::from_text<domain::NameInput>(*bytes);
  if (!input || !input->valid()) return output::failure(true, kCode, kInvalidNameInput, 1);
  auto roots = config::Config::storage_roots_from_path(settings_path, env);
  if (!roots) return output::failure(true, kCode, roots.error().text(), 1);
  auto reserved = adapters::speaker_people::reserved_ids(roots->storage_root, roots->audio_storage_root);
  if (!reserved) return output::failure(true, kCode, kInvalidNameInput, 1);
  auto provider = config::Config::name_provider_from_path(settings_path, env);
  if (!provider) return output::failure(true, kCode, provider.error().text(), 1);
  adapters::name_generator::ConfiguredNameGenerator generator(provider->api_key,
                                                              provider->mode == config::ProcessingMode::Byok);
  auto proposal = usecase::speaker_name::propose(*input, *reserved, generator);
  if (!proposal) return output::failure(true, kCode, ports::NameGenerationError{}.text(), 1);
  return output::value(json::to_value(*proposal));
}

int person_proposal_action(const std::filesystem::path& settings_path, const platform::Environment& env) {
  constexpr const char* kCode = "person_proposal_error";
  auto bytes = read_stdin_bounded(kPersonInputLimit);
  if (!bytes && stop_requested()) return 1;  // the stop says the rest
  if (!bytes) return output::failure(true, kCode, errno_text(errno), 1);
  if (bytes->size() > kPersonInputLimit) return output::failure(true, kCode, "Person input too large", 1);
  auto input = json::from_text<domain::PersonProposalInput>(*bytes);
  if (!input) return output::failure(true, kCode, input.error().message, 1);
  auto roots = config::Config::storage_roots_from_path(settings_path, env);
  if (!roots) return output::failure(true, kCode, roots.error().text(), 1);
  auto reserved = adapters::speaker_people::reserved_ids(roots->storage_root, roots->audio_storage_root);
  if (!reserved) return output::failure(true, kCode, reserved.error().text(), 1);
  if (!input->match_existing || input->confirmed_speaker_id) {
    return output::value(json::to_value(usecase::person_proposal::defaults(*input, *reserved)));
  }
  auto speakers = candidate_speakers(*roots);
  if (!speakers) return output::failure(true, kCode, speakers.error().text, 1);
  auto classifier = classifier_for(settings_path, env);
  if (!classifier) return output::failure(true, kCode, classifier.error().text, 1);
  auto proposal = usecase::person_proposal::suggest(*input, *reserved, std::move(*speakers), **classifier);
  if (!proposal) return output::failure(true, kCode, proposal.error().text(), 1);
  return output::value(json::to_value(*proposal));
}

int candidate_settings_action(const std::filesystem::path& settings_path, const platform::Environment& env) {
  constexpr const char* kCode = "candidate_settings_error";
  auto bytes = read_stdin_bounded(kCandidateInputLimit);
  if (!bytes && stop_requested()) return 1;  // the stop says the rest
  if (!bytes) return output::failure(true, kCode, errno_text(errno), 1);
  if (bytes->size() > kCandidateInputLimit) return output::failure(true, kCode, "Candidate input too large", 1);
  auto input = json::from_text<domain::CandidateSettingsInput>(*bytes);
  if (!input) return output::failure(true, kCode, input.error().message, 1);
  auto roots = config::Config::storage_roots_from_path(settings_path, env);
  if (!roots) return output::failure(true, kCode, roots.error().text(), 1);
  auto speakers = candidate_speakers(*roots);
  if (!speakers) return output::failure(true, kCode, speakers.error().text, 1);
  auto classifier = classifier_for(settings_path, env);
  if (!classifier) return output::failure(true, kCode, classifier.error().text, 1);
  auto proposal = usecase::candidate_settings::propose(*input, std::move(*speakers), **classifier);
  if (!proposal) return output::failure(true, kCode, proposal.error().text(), 1);
  return output::value(json::to_value(*proposal));
}

int term_suggestions_action(const std::filesystem::path& settings_path, const platform::Environment& env) {
  namespace ts = adapters::term_suggestions;
  constexpr const char* kCode = "term_suggestions_error";
  auto bytes = read_stdin_bounded(kTermInputLimit);
  if (!bytes && stop_requested()) return 1;  // the stop says the rest
  if (!bytes) return output::failure(true, kCode, "Could not read term input", 1);
  if (bytes->size() > kTermInputLimit) return output::failure(true, kCode, "Term input is too large", 1);
  auto input = json::from_text<ts::TermInput>(*bytes);
  if (!input) return output::failure(true, kCode, "Invalid term input", 1);
  auto provider = config::Config::name_provider_from_path(settings_path, env);
  if (!provider) return output::failure(true, kCode, "Term suggestions unavailable", 1);
  auto result = ts::suggest(*input, provider->mode == config::ProcessingMode::Byok, provider->api_key);
  if (!result) return output::failure(true, kCode, result.error().text, 1);
  return output::value(json::to_value(*result));
}

}  // namespace vd::bootstrap
