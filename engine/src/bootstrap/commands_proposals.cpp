#include "bootstrap/commands_proposals.hpp"

#include <unistd.h>

#include <cerrno>

#include "adapters/term_suggestions/term_suggestions.hpp"
#include "bootstrap/output.hpp"
#include "config/config.hpp"

namespace vd::bootstrap {

namespace {
constexpr std::size_t kTermInputLimit = 361024;
}  // namespace

std::optional<std::string> read_stdin_bounded(std::size_t limit) {
  std::string data;
  char buffer[16384];
  while (data.size() <= limit) {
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

int term_suggestions_action(const std::filesystem::path& settings_path, const platform::Environment& env) {
  namespace ts = adapters::term_suggestions;
  constexpr const char* kCode = "term_suggestions_error";
  auto bytes = read_stdin_bounded(kTermInputLimit);
  if (!bytes) return output::failure(true, kCode, "Could not read term input", 1);
  if (bytes->size() > kTermInputLimit) return output::failure(true, kCode, "Term input is too large", 1);
  auto input = json::from_text<ts::TermInput>(*bytes);
  if (!input) return output::failure(true, kCode, "Invalid term input", 1);
  auto provider = config::Config::name_provider_from_path(settings_path, env);
  if (!provider) return output::failure(true, kCode, "Term suggestions unavailable", 1);
  auto result = ts::suggest(*input, provider->mode == config::ProcessingMode::Byok, provider->api_key);
  if (!result) return output::failure(true, kCode, result.error(), 1);
  return output::value(json::to_value(*result));
}

}  // namespace vd::bootstrap
