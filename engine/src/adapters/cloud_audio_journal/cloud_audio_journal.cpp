#include "adapters/cloud_audio_journal/cloud_audio_journal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include "common/hash.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::cloud_audio_journal {

namespace fs = std::filesystem;
using ports::TranscriberError;

namespace {

TranscriberError unavailable() { return TranscriberError::of(TranscriberError::Kind::Unavailable); }

std::string new_attempt_id() { return platform::process_time_id("attempt"); }

std::string sha256_of(std::span<const std::uint8_t> bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The request ids of every readable journal in the directory, lowest order key first.
Result<std::optional<std::string>, TranscriberError> lowest_request_id(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(unavailable());
  std::vector<std::string> ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".json") continue;
    auto text = read_file(p);
    if (!text) continue;
    auto state = json::from_text<State>(*text);
    if (!state) continue;
    ids.push_back(std::move(state->request_id));
  }
  if (ec) return fail(unavailable());
  std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    return request_order_key(a) < request_order_key(b);
  });
  if (ids.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(ids.front());
}

}  // namespace

unsigned __int128 request_order_key(std::string_view id) {
  constexpr unsigned __int128 kLast = ~static_cast<unsigned __int128>(0);
  std::string_view rest = id;
  for (int skip = 0; skip < 2; ++skip) {
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return kLast;
    rest.remove_prefix(dash + 1);
  }
  const std::string_view field = rest.substr(0, rest.find('-'));
  std::string_view digits = field;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kLast;
  unsigned __int128 value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kLast;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (value > (kLast - d) / 10) return kLast;
    value = value * 10 + d;
  }
  return value;
}

const json::RecordDesc& json_describe(json::Tag<RecoveryAttempt>) {
  using R = RecoveryAttempt;
  static const auto d = json::record<R>(
      "RecoveryAttempt", json::Unknown::Ignore,
      {
          json::field<&R::cloud_asr_mode>("cloud_asr_mode", {.defaulted = true, .skip = json::Skip::IfDefault}),
          json::field<&R::scope_id>("scope_id"),
          json::field<&R::attempt_id>("attempt_id"),
          json::field<&R::capture_sha256>("capture_sha256"),
          json::field<&R::previous_request_id>("previous_request_id", {.skip = json::Skip::IfAbsent}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<State>) {
  static const auto d = json::record<State>("State", json::Unknown::Ignore,
                                            {
                                                json::field<&State::request_id>("request_id"),
                                                json::field<&State::phase>("phase"),
                                                json::field<&State::next_attempt_unix_ms>("next_attempt_unix_ms"),
                                            });
  return d;
}

Result<std::optional<RecoveryAttempt>, TranscriberError> RecoveryAttempt::begin(
    const std::optional<fs::path>& state_directory, std::span<const std::uint8_t> wav,
    domain::CloudAsrMode cloud_asr_mode) {
  if (!state_directory) return std::optional<RecoveryAttempt>{};
  const fs::path& dir = *state_directory;
  if (!create_private_dirs(dir)) return fail(unavailable());
  auto lock = FileLock::open(dir / kScopeLockFile);
  if (!lock || !lock->lock_exclusive()) return fail(unavailable());

  const std::string attempt_id = new_attempt_id();
  const fs::path scope_path = dir / kScopeFile;
  auto stored_text = read_file(scope_path);
  if (stored_text) {
    auto stored = json::from_text<RecoveryAttempt>(*stored_text);
    if (!stored) return fail(unavailable());
    // Another mode or other audio ("Recovery audio changed") cannot join this scope.
    if (stored->cloud_asr_mode != cloud_asr_mode || stored->capture_sha256 != sha256_of(wav)) {
      return fail(unavailable());
    }
    stored->attempt_id = attempt_id;
    return std::optional<RecoveryAttempt>(std::move(*stored));
  }
  if (stored_text.error().code != ENOENT) return fail(unavailable());

  RecoveryAttempt record;
  record.cloud_asr_mode = cloud_asr_mode;
  record.scope_id = "capture-" + attempt_id;
  record.attempt_id = attempt_id;
  record.capture_sha256 = sha256_of(wav);
  auto previous = lowest_request_id(dir);
  if (!previous) return fail(std::move(previous).error());
  record.previous_request_id = std::move(*previous);
  if (!platform::effects().replace_file(scope_path, json::to_compact(record))) return fail(unavailable());
  return std::optional<RecoveryAttempt>(std::move(record));
}

Result<Journal, TranscriberError> Journal::open(const fs::path& state_directory, const std::string& key,
                                                const std::string& request_id) {
  if (!create_private_dirs(state_directory)) return fail(unavailable());
  auto lock = FileLock::open(state_directory / (key + ".lock"));
  if (!lock || !lock->lock_exclusive()) return fail(unavailable());
  const fs::path path = state_directory / (key + ".json");

  State state{request_id, "waiting", 0};
  auto text = read_file(path);
  if (text) {
    auto stored = json::from_text<State>(*text);
    if (!stored) return fail(unavailable());
    if (stored->phase == "waiting") state = std::move(*stored);
  } else if (text.error().code != ENOENT) {
    return fail(unavailable());
  }
  Journal journal(path, std::move(*lock), std::move(state));
  if (!journal.save()) return fail(unavailable());
  return journal;
}

Result<void, FileError> Journal::save() const {
  return platform::effects().replace_file(path_, json::to_compact(state_) + "\n");
}

Result<void, TranscriberError> Journal::update(const std::string& phase, std::uint64_t next_attempt_unix_ms) {
  state_.phase = phase;
  state_.next_attempt_unix_ms = next_attempt_unix_ms;
  if (!save()) return fail(unavailable());
  return {};
}

}  // namespace vd::adapters::cloud_audio_journal
