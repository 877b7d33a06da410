#include "adapters/cloud_audio/cloud_audio.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "adapters/account_auth/account_auth.hpp"
#include "adapters/audio_codec/audio_codec.hpp"
#include "application/ports/performance.hpp"
#include "common/base64.hpp"
#include "common/hash.hpp"
#include "diagnostics/diagnostic_event.hpp"
#include "diagnostics/report.hpp"
#include "platform/effects/effects.hpp"

namespace vd::adapters::cloud_audio {

namespace fs = std::filesystem;
namespace http = platform::http;
using cloud_audio_journal::Journal;
using K = TranscriberError::Kind;

namespace {

TranscriberError err(K kind) { return TranscriberError::of(kind); }

// The largest answers read. An admission holds a reservation; a submission's answer is the
// operation's result for the whole piece of audio (a capture's transcript or its speaker
// turns); a proof holds one hash per member.
constexpr std::size_t kMaxAdmissionAnswerBytes = 1024 * 1024;
constexpr std::size_t kMaxSubmissionAnswerBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxProofAnswerBytes = 16 * 1024 * 1024;

// --- clock -------------------------------------------------------------------------------

class SystemClock final : public Clock {
 public:
  std::uint64_t unix_ns() override { return platform::effects().wall_ns(); }
  std::uint64_t monotonic_ms() override { return platform::effects().monotonic_ms(); }
  void sleep_ms(std::uint64_t ms) override { platform::effects().sleep(std::chrono::milliseconds(ms)); }
};

std::atomic<Clock*> g_clock{nullptr};

// --- admission slots ---------------------------------------------------------------------

std::mutex g_slot_mutex;
std::condition_variable g_slot_cv;
std::size_t g_slots = 0;

std::atomic<std::uint64_t> g_sequence{0};

std::string bearer(const std::string& token) { return "Bearer " + token; }

json::Value body_json(const http::Response& response) {
  auto parsed = json::parse(response.body);
  return parsed ? std::move(*parsed) : json::Value();
}

const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m ? m->as_string() : nullptr;
}

bool bool_member_true(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->as_bool() && *m->as_bool();
}

bool retryable_not_submitted(const json::Value& body) {
  const std::string* phase = string_member(body, "phase");
  return bool_member_true(body, "retryable") && phase && *phase == "not_submitted";
}

performance::Reason reason_of(const TranscriberError& e) {
  using R = performance::Reason;
  switch (e.kind) {
    case K::LoginRequired: return R::login_required;
    case K::ResultUnknown: return R::result_unknown;
    case K::RateLimited: return R::rate_limited;
    case K::InvalidInput: return R::input_invalid;
    case K::AccessDenied: return R::access_denied;
    case K::AlreadyRequested: return R::already_requested;
    case K::ProviderRejected: return R::provider_rejected;
    default: return R::unavailable;
  }
}

performance::Fields audio_fields(const AudioFacts& facts) {
  performance::Fields f;
  f.audio_bytes = facts.audio_bytes;
  f.audio_ms = facts.audio_ms;
  f.sample_rate = facts.sample_rate;
  f.channels = facts.channels;
  return f;
}

performance::Fields http_fields(const http::Response& response) {
  performance::Fields f;
  f.http_status = static_cast<std::uint16_t>(response.status);
  return f;
}

// The request's state shared by the loop and its waits.
struct RequestRun {
  std::optional<Journal> journal;
  ports::TranscriptionProgressReporter* reporter = nullptr;
  std::uint64_t start_ms = 0;
  std::uint64_t jitter_ms = 0;
  std::optional<std::string> invocation_id;

  void take_invocation_id(const http::Response& response) {
    auto id = response.header("X-Zozovezor-Invocation-Id");
    if (id && http::visible_header_text(*id) && diagnostics::safe_request_id(*id)) invocation_id = std::move(*id);
  }

  // Waits `delay_ms`, recording the planned next attempt first; past the request's 600 s
  // budget it is "asr_rate_limited" instead.
  Result<void, TranscriberError> wait(std::uint64_t delay_ms) {
    return performance::measure(performance::Stage::cloud_retry_wait, [&]() -> Result<void, TranscriberError> {
      Clock& c = clock();
      if (journal) {
        const std::uint64_t now_ms = c.unix_ns() / 1'000'000;
        VD_TRY(journal->update("waiting", now_ms + delay_ms));
      }
      if (c.monotonic_ms() - start_ms + delay_ms > kMaxWaitMs) return fail(err(K::RateLimited));
      std::fprintf(stderr, "cloud_audio_waiting: retrying admission after %llu seconds\n",
                   static_cast<unsigned long long>(delay_ms / 1000));
      if (reporter) (void)reporter->cloud_wait_started();
      c.sleep_ms(delay_ms + jitter_ms);
      if (reporter) (void)reporter->cloud_wait_finished();
      return {};
    });
  }
};

}  // namespace

Clock* set_clock(Clock* c) { return g_clock.exchange(c); }

Clock& clock() {
  static SystemClock system;
  Clock* c = g_clock.load();
  return c ? *c : system;
}

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

Permit Permit::acquire() {
  std::unique_lock lock(g_slot_mutex);
  g_slot_cv.wait(lock, [] { return g_slots < kMaxInFlight; });
  ++g_slots;
  Permit p;
  p.held_ = true;
  return p;
}

void Permit::release() {
  if (!held_) return;
  held_ = false;
  {
    std::lock_guard lock(g_slot_mutex);
    --g_slots;
  }
  g_slot_cv.notify_one();
}

std::size_t slots_in_flight() {
  std::lock_guard lock(g_slot_mutex);
  return g_slots;
}

Result<AudioFacts, TranscriberError> audio_facts(std::span<const std::uint8_t> wav) {
  auto view = audio_codec::parse_wav(wav);
  if (!view || view->format.sample_rate == 0 || view->format.channels == 0) return fail(err(K::InvalidInput));
  AudioFacts facts;
  facts.audio_bytes = wav.size();
  facts.sample_rate = view->format.sample_rate;
  facts.channels = view->format.channels;
  const std::uint64_t frames = view->sample_count() / view->format.channels;
  facts.frames = frames;
  const unsigned __int128 ms =
      (static_cast<unsigned __int128>(frames) * 1000 + view->format.sample_rate - 1) / view->format.sample_rate;
  facts.audio_ms = ms > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ms);
  facts.sha256 = sha256_hex(std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
  return facts;
}

TranscriberError classify(const http::Response& response) {
  switch (response.status) {
    case 400:
    case 413: return err(K::InvalidInput);
    case 401: return err(K::LoginRequired);
    case 403: return err(K::AccessDenied);
    case 409: {
      const json::Value body = body_json(response);
      if (const std::string* status = string_member(body, "status");
          status && (*status == "succeeded" || *status == "running" || *status == "unknown")) {
        return err(K::ResultUnknown);
      }
      if (const std::string* code = string_member(body, "code"); code && code->ends_with("_request_conflict")) {
        return err(K::InvalidInput);
      }
      return err(K::AlreadyRequested);
    }
    case 429: return err(K::RateLimited);
    case 502: {
      const json::Value body = body_json(response);
      if (const std::string* code = string_member(body, "code"); code && code->ends_with("_provider_rejected")) {
        return err(K::ProviderRejected);
      }
      return err(K::ResultUnknown);
    }
    default: return err(K::Unavailable);
  }
}

std::optional<std::uint64_t> retry_delay(const http::Response& response, bool allow_capacity) {
  if (!allow_capacity && response.status != 429) return std::nullopt;
  constexpr std::uint64_t kDefault = 5;
  const auto value = response.header("Retry-After");
  if (!value || !http::visible_header_text(*value)) return kDefault;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  std::uint64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
    if (seconds > (UINT64_MAX - 9) / 10) return kDefault;
    seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return std::clamp<std::uint64_t>(seconds, 1, 60);
}

namespace {

// The operation hash names the journal entry. The attempt id differs on every attempt, so it
// is left out: a later attempt on the same capture finds the entry an interrupted one left.
std::string operation_hash_of(const std::string& endpoint, const std::string& token, const json::Object& description) {
  json::Object hashed = description;
  if (auto it = hashed.find("recovery"); it != hashed.end()) {
    if (json::Object* r = it->second.as_object()) r->erase("attempt_id");
  }
  return sha256_hex(endpoint + sha256_hex(token) + json::Value(std::move(hashed)).to_compact());
}

// The request's trace fields: its audio, and the hashes of its id and of its recovery's ids.
performance::Fields request_fields(const AudioFacts& facts, const std::string& request_id,
                                   const std::optional<RecoveryAttempt>& recovery) {
  performance::Fields f = audio_fields(facts);
  f.request_hash = sha256_hex(request_id);
  if (recovery) {
    f.scope_hash = sha256_hex(recovery->scope_id);
    f.attempt_hash = sha256_hex(recovery->attempt_id);
    if (recovery->previous_request_id) f.previous_request_hash = sha256_hex(*recovery->previous_request_id);
  }
  return f;
}

bool is_lite(const json::Object& description) {
  const auto it = description.find("cloud_asr_mode");
  return it != description.end() && it->second.as_string() && *it->second.as_string() == "lite_ja";
}

// One of the admission slots, the wait for it measured.
Permit acquire_slot() {
  performance::Fields f;
  f.parallelism = kMaxInFlight;
  auto slot_span = performance::Span::begin(performance::Stage::cloud_slot_wait, std::move(f));
  Permit permit = Permit::acquire();
  std::move(slot_span).finish(performance::Outcome::succeeded);
  return permit;
}

// Sends `request`, measured as `stage`; a transport failure is the error `transport_failure`.
Result<http::Response, TranscriberError> send_measured(const http::Client& client, const http::Request& request,
                                                       performance::Stage stage, K transport_failure,
                                                       RequestRun& run) {
  auto s = performance::Span::begin(stage);
  auto sent = client.send(request);
  if (!sent) {
    performance::Fields f;
    f.reason = performance::Reason::transport_failure;
    s.metadata(std::move(f));
    std::move(s).finish(performance::Outcome::failed);
    return fail(err(transport_failure));
  }
  s.metadata(http_fields(*sent));
  run.take_invocation_id(*sent);
  std::move(s).finish(performance::Outcome::succeeded);
  return std::move(*sent);
}

// Admission, then submission of the audio with the reservation the admission gave, both again
// after each wait the service asks for; first the wait an interrupted request's journal plans.
Result<http::Response, TranscriberError> admit_and_submit(const http::Client& client, const std::string& endpoint,
                                                          const std::string& token,
                                                          std::span<const std::uint8_t> audio,
                                                          const json::Object& description, RequestRun& run) {
  Clock& c = clock();
  const bool lite = is_lite(description);
  if (run.journal && run.journal->state().next_attempt_unix_ms != 0) {
    const std::uint64_t now_ms = c.unix_ns() / 1'000'000;
    const std::uint64_t next = run.journal->state().next_attempt_unix_ms;
    if (next > now_ms) VD_TRY(run.wait(std::min(next - now_ms, kMaxResumeWaitMs)));
  }
  const std::string admission_body = json::Value(description).to_compact();
  const std::string audio_input = base64_encode(admission_body);
  const std::string_view wav(reinterpret_cast<const char*>(audio.data()), audio.size());

  for (;;) {
    Permit permit = acquire_slot();

    http::Request admission;
    admission.method = "POST";
    admission.url = endpoint + "/admission";
    admission.headers = {{"Authorization", bearer(token)}, {"Content-Type", "application/json"}};
    admission.body = admission_body;
    admission.timeout = std::chrono::seconds(30);
    admission.max_body_bytes = kMaxAdmissionAnswerBytes;
    auto admitted = send_measured(client, admission, performance::Stage::cloud_admission_response, K::Unavailable, run);
    if (!admitted) return fail(admitted.error());

    const bool capacity = lite && admitted->status == 503;
    if (auto delay = retry_delay(*admitted, capacity)) {
      const json::Value answer = body_json(*admitted);
      if (capacity) {
        const std::string* code = string_member(answer, "code");
        const std::string* reason = string_member(answer, "reason");
        if (!code || *code != "asr_lite_capacity" || !reason || *reason != "capacity") {
          return fail(err(K::Unavailable));
        }
      }
      if (!retryable_not_submitted(answer)) return fail(err(K::RateLimited));
      permit.release();
      VD_TRY(run.wait(*delay * 1000));
      continue;
    }
    if (!admitted->success()) return fail(classify(*admitted));

    auto answer = json::parse(admitted->body);
    if (!answer) return fail(err(K::Unavailable));
    if (lite) {
      const std::string* mode = string_member(*answer, "cloud_asr_mode");
      if (!mode || *mode != "lite_ja") return fail(err(K::Unavailable));
    }
    const std::string* reservation = string_member(*answer, "reservation");
    if (!reservation) return fail(err(K::Unavailable));
    if (run.journal) VD_TRY(run.journal->update("submitted", 0));

    http::Request submission;
    submission.method = "POST";
    submission.url = endpoint;
    submission.headers = {{"Authorization", bearer(token)},
                          {"Content-Type", "audio/wav"},
                          {"x-audio-input", audio_input},
                          {"x-audio-reservation", *reservation}};
    submission.borrowed_body = wav;
    submission.max_body_bytes = kMaxSubmissionAnswerBytes;
    // A transport failure leaves the result unknown: the audio may have arrived.
    auto submitted =
        send_measured(client, submission, performance::Stage::cloud_external_response, K::ResultUnknown, run);
    if (!submitted) return fail(submitted.error());

    if (auto delay = retry_delay(*submitted, false)) {
      if (!retryable_not_submitted(body_json(*submitted))) return fail(err(K::RateLimited));
      permit.release();
      VD_TRY(run.wait(*delay * 1000));
      continue;
    }
    if (!submitted->success()) return fail(classify(*submitted));
    return std::move(*submitted);
  }
}

// The user's or the service's ordinary answers: an attempt that ends with one is no failure to
// report.
bool is_ordinary_answer(K kind) {
  switch (kind) {
    case K::LoginRequired:
    case K::RateLimited:
    case K::InvalidInput:
    case K::AccessDenied:
    case K::AlreadyRequested: return true;
    default: return false;
  }
}

}  // namespace

Result<http::Response, TranscriberError> request(const http::Client& client, const std::string& endpoint,
                                                 const std::string& token, std::span<const std::uint8_t> audio,
                                                 json::Object description,
                                                 const std::optional<fs::path>& journal_directory,
                                                 ports::TranscriptionProgressReporter* reporter,
                                                 const std::optional<RecoveryAttempt>& recovery) {
  auto span = performance::Span::begin(performance::Stage::cloud_request);
  performance::Restore entered(span.context());
  const auto finish = [&](auto result) {
    std::move(span).finish(result.ok() ? performance::Outcome::succeeded : performance::Outcome::failed);
    return result;
  };
  using Out = Result<http::Response, TranscriberError>;

  // A token that could break a header never reaches one.
  if (http::has_control_characters(token)) return finish(Out(fail(err(K::Unavailable))));

  auto facts = audio_facts(audio);
  if (!facts) return finish(Out(fail(facts.error())));
  Clock& c = clock();
  const std::uint64_t sequence = g_sequence.fetch_add(1);
  const std::uint64_t first_ns = c.unix_ns();
  const std::string fresh_id =
      "audio-" + std::to_string(::getpid()) + "-" + std::to_string(c.unix_ns()) + "-" + std::to_string(sequence);
  RequestRun run;
  run.reporter = reporter;
  run.jitter_ms = (sequence + first_ns % 1'000'000'000ULL) % 1000;

  description["audio_bytes"] = json::Value(facts->audio_bytes);
  description["audio_ms"] = json::Value(facts->audio_ms);
  description["sha256"] = json::Value(facts->sha256);
  if (recovery) description["recovery"] = json::to_value(*recovery);
  const std::string operation_hash = operation_hash_of(endpoint, token, description);

  if (journal_directory) {
    auto opened = performance::measure(performance::Stage::recovery_preparation, [&] {
      return Journal::open(*journal_directory, operation_hash, fresh_id);
    });
    if (!opened) {
      diagnostics::DiagnosticAttempt::make().failed(diagnostics::DiagnosticCode::RecoveryPreparationFailed);
      return finish(Out(fail(err(K::Unavailable))));
    }
    run.journal.emplace(std::move(*opened));
  }
  const std::string request_id = run.journal ? run.journal->state().request_id : fresh_id;
  description["request_id"] = json::Value(request_id);
  span.metadata(request_fields(*facts, request_id, recovery));

  // Reports the request's failure when it ends still pending; cleared below for outcomes that
  // are the user's or the service's ordinary answers.
  diagnostics::CloudAttempt attempt(endpoint.ends_with("/diarization") ? diagnostics::DiagnosticCode::CloudDiarizationFailed
                                                                       : diagnostics::DiagnosticCode::CloudAsrFailed,
                                    request_id);
  if (recovery && journal_directory) attempt.attempt = attempt.attempt.capture(*journal_directory);

  run.start_ms = c.monotonic_ms();
  Out result = admit_and_submit(client, endpoint, token, audio, description, run);
  if (!result) {
    performance::Fields f;
    f.reason = reason_of(result.error());
    span.metadata(std::move(f));
  }
  if (run.journal) {
    const bool keep = !result && (result.error().kind == K::Unavailable || result.error().kind == K::RateLimited);
    if (!keep && !run.journal->update("finished", 0)) result = fail(err(K::Unavailable));
  }
  if (run.invocation_id) attempt.attempt.set_invocation_id(run.invocation_id);
  if (result.ok() || is_ordinary_answer(result.error().kind)) attempt.pending = false;
  run.journal.reset();
  return finish(std::move(result));
}

std::vector<Member> members_from_turns(
    const std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& turns, std::uint32_t sample_rate,
    std::uint64_t total_frames) {
  const auto frames = [&](std::uint64_t ms) {
    const unsigned __int128 product = static_cast<unsigned __int128>(ms) * sample_rate;
    const unsigned __int128 saturated = product > UINT64_MAX ? UINT64_MAX : product;
    return static_cast<std::uint64_t>(saturated / 1000);
  };
  std::vector<Member> members;
  for (const auto& turn : turns) {
    Member m;
    for (const auto& [start, end] : turn) m.emplace_back(frames(start), std::min(frames(end), total_frames));
    members.push_back(std::move(m));
  }
  return members;
}

Result<std::vector<std::string>, TranscriberError> prove_members_at(const http::Client& client,
                                                                    const std::string& endpoint,
                                                                    const std::string& token,
                                                                    std::span<const std::uint8_t> audio,
                                                                    const std::vector<Member>& members,
                                                                    const RecoveryAttempt& recovery) {
  if (http::has_control_characters(token)) return fail(err(K::Unavailable));
  auto facts = audio_facts(audio);
  if (!facts) return fail(facts.error());

  json::Object description;
  description["request_id"] = json::Value(recovery.attempt_id);
  description["audio_bytes"] = json::Value(facts->audio_bytes);
  description["audio_ms"] = json::Value(facts->audio_ms);
  description["sha256"] = json::Value(facts->sha256);
  description["context"] = json::Value("capture");
  description["keywords"] = json::Value(json::Array{});
  description["recovery"] = json::to_value(recovery);
  if (recovery.cloud_asr_mode == domain::CloudAsrMode::LiteJa) {
    description["language"] = json::Value("ja");
    description["cloud_asr_mode"] = json::Value("lite_ja");
  }
  json::Array member_list;
  for (const Member& m : members) {
    json::Array ranges;
    for (const auto& [start, end] : m) ranges.emplace_back(json::Array{json::Value(start), json::Value(end)});
    member_list.emplace_back(std::move(ranges));
  }

  http::Request req;
  req.method = "POST";
  req.url = endpoint + "/recovery-proof";
  req.headers = {{"Authorization", bearer(token)},
                 {"content-type", "audio/wav"},
                 {"x-audio-input", base64_encode(json::Value(std::move(description)).to_compact())},
                 {"x-audio-members", base64_encode(json::Value(std::move(member_list)).to_compact())}};
  req.borrowed_body = std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size());
  req.max_body_bytes = kMaxProofAnswerBytes;
  auto sent = client.send(req);
  // An answer too large to read is as unreadable as one that does not parse.
  if (!sent && sent.error().kind == http::Error::Kind::TooLarge) return fail(err(K::ResultUnknown));
  if (!sent) return fail(err(K::Unavailable));
  if (!sent->success()) return fail(classify(*sent));

  auto answer = json::parse(sent->body);
  if (!answer) return fail(err(K::ResultUnknown));
  const json::Value* hashes = answer->find("hashes");
  const json::Array* list = hashes ? hashes->as_array() : nullptr;
  if (!list || list->size() != members.size()) return fail(err(K::ResultUnknown));
  std::vector<std::string> out;
  for (const json::Value& h : *list) {
    if (!h.as_string()) return fail(err(K::ResultUnknown));
    out.push_back(*h.as_string());
  }
  return out;
}

Result<std::vector<std::string>, TranscriberError> prove_members(const http::Client& client,
                                                                 std::span<const std::uint8_t> audio,
                                                                 const std::vector<Member>& members,
                                                                 const RecoveryAttempt& recovery,
                                                                 ports::TranscriptionProgressReporter* reporter) {
  auto credentials = cloud_api::credentials_with_progress(reporter, "asr");
  if (!credentials) return fail(cloud_api::to_transcriber_error(credentials.error()));
  return prove_members_at(client, credentials->endpoint, credentials->token, audio, members, recovery);
}

}  // namespace vd::adapters::cloud_audio
