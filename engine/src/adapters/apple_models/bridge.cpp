#include "adapters/apple_models/bridge.hpp"

#include <cstring>
#include <limits>
#include <system_error>

#include "adapters/on_device_protocol/wire_records.hpp"
#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "platform/effects/effects.hpp"
#include "diagnostics/report.hpp"

namespace vd::adapters::apple_models {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kHelperMissing = "On-device model helper is missing. Rebuild or reinstall the desktop app.";

}  // namespace

std::atomic<bool> cancel_local_draft{false};

Slot& model_slot() {
  static Slot slot;
  return slot;
}

std::string ModelError::text() const {
  switch (kind) {
    case Kind::Failed:
    case Kind::NotReady:
    case Kind::Unavailable: return message;
    case Kind::Timeout: return "On-device model timed out after " + std::to_string(seconds) + " seconds.";
    case Kind::Busy: return "On-device model is busy";
    case Kind::SlotTimeout: return "On-device model slot wait timed out";
    case Kind::Cancelled: return "On-device model cancelled";
  }
  return message;
}

performance::Reason ModelError::reason() const {
  using R = performance::Reason;
  switch (kind) {
    case Kind::Failed: return R::internal_failure;
    case Kind::Timeout: return R::model_execution_timeout;
    case Kind::Busy: return R::model_busy;
    case Kind::SlotTimeout: return R::model_wait_timeout;
    case Kind::Cancelled: return R::cancelled;
    case Kind::NotReady: return R::local_preparation_required;
    case Kind::Unavailable: return R::unavailable;
  }
  return R::internal_failure;
}

// ---- slot -------------------------------------------------------------------------------

Lease::~Lease() {
  if (slot_ != nullptr) slot_->release();
}

void Slot::release() {
  std::lock_guard lock(mutex_);
  busy_ = false;
  changed_.notify_all();
}

size_t Slot::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

Result<Lease, ModelError> Slot::acquire(const std::atomic<bool>& cancel, WaitLimit limit) {
  std::unique_lock lock(mutex_);
  if (next_ticket_ == std::numeric_limits<uint64_t>::max()) {
    return fail(ModelError::failed("On-device model queue exhausted"));
  }
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);

  // Leaving without the slot: give up the place in the queue and let the next one check.
  auto leave = [&](ModelError error) -> Result<Lease, ModelError> {
    std::erase(queue_, ticket);
    changed_.notify_all();
    return fail(std::move(error));
  };
  if (cancel.load()) return leave(ModelError::of(ModelError::Kind::Cancelled));

  const auto deadline = platform::effects().monotonic_now() + limit.duration;
  for (;;) {
    if (!busy_ && queue_.front() == ticket) {
      queue_.pop_front();
      busy_ = true;
      return Lease(this);
    }
    if (limit.kind == WaitLimit::Kind::Immediate) return leave(ModelError::of(ModelError::Kind::Busy));
    auto wait = std::chrono::steady_clock::duration(50ms);
    if (limit.kind == WaitLimit::Kind::Duration) {
      const auto left = deadline - platform::effects().monotonic_now();
      if (left <= decltype(left)::zero()) return leave(ModelError::of(ModelError::Kind::SlotTimeout));
      wait = std::min(wait, left);
    }
    changed_.wait_for(lock, wait);
    if (cancel.load()) return leave(ModelError::of(ModelError::Kind::Cancelled));
  }
}

// ---- helper -----------------------------------------------------------------------------

Result<fs::path, Error> helper_path() {
  std::error_code ec;
  const fs::path engine = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  const fs::path directory = engine.parent_path();
  if (directory.empty()) return fail(std::string("Executable directory is missing"));
  const fs::path beside = directory / kHelperName;
  if (fs::exists(beside, ec)) return beside;
  for (const fs::path& component : engine) {
    if (component.native().ends_with(".app")) return fail(std::string(kHelperMissing));
  }
#ifdef VD_APPLE_MODELS_BUILD_HELPER
  const fs::path built = VD_APPLE_MODELS_BUILD_HELPER;
  if (fs::exists(built, ec)) return built;
#endif
  return fail(std::string(kHelperMissing));
}

Result<json::Value, ModelError> run_model(const json::Value& request, const fs::path& directory,
                                          std::chrono::milliseconds time_limit, const RunContext& context) {
  if (context.cancel->load()) return fail(ModelError::of(ModelError::Kind::Cancelled));
  const fs::path request_path = directory / "request.json";
  const fs::path response_path = directory / "response.json";

  // A stale answer of an earlier request in the same folder must never be read.
  std::error_code ec;
  fs::remove(response_path, ec);
  if (ec) return fail(ModelError::failed(ec.message()));
  if (auto written = write_file_in_place(request_path, request.to_compact()); !written) {
    return fail(ModelError::failed(written.error().text));
  }

  Subprocess helper;
  helper.argv = {context.helper.string(), request_path.string(), response_path.string()};
  helper.env = platform::effects().environment();
  helper.discard_output = true;
  helper.time_limit = time_limit;
  helper.cancel = [cancel = context.cancel] { return cancel->load(); };
  auto run = helper.run();
  if (!run) {
    const SubprocessError& e = run.error();
    if (e.kind == SubprocessError::Kind::io_failed) return fail(ModelError::failed(e.text));
    return fail(ModelError::failed("Could not start the on-device model: " + (e.code != 0 ? errno_text(e.code) : e.text)));
  }
  if (run->cancelled || context.cancel->load()) return fail(ModelError::of(ModelError::Kind::Cancelled));
  if (run->timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    return fail(ModelError::timeout(static_cast<uint64_t>(seconds)));
  }

  const bool success = run->exited && run->exit_code == 0;
  if (!success) diagnostics::report(diagnostics::DiagnosticCode::RuntimeExit);
  auto bytes = read_file(response_path);
  if (!bytes) {
    return fail(ModelError::failed("On-device model returned no result (" + run->status_text() +
                                   "): " + errno_text(bytes.error().code)));
  }
  auto value = json::parse(*bytes);
  if (!value) return fail(ModelError::failed(json_error_text(value.error())));
  // An answer with an error text is the helper's refusal, whatever its exit; a code that is no
  // text still leaves the refusal's own text.
  if (const json::Value* error = value->find("error"); error != nullptr && error->is_string()) {
    const json::Value* code = value->find("error_code");
    const std::string* code_text = code != nullptr ? code->as_string() : nullptr;
    if (code_text != nullptr && *code_text == on_device_protocol::kModelNotReady) {
      return fail(ModelError{ModelError::Kind::NotReady, *error->as_string(), 0});
    }
    if (code_text != nullptr && *code_text == on_device_protocol::kModelUnavailable) {
      return fail(ModelError{ModelError::Kind::Unavailable, *error->as_string(), 0});
    }
    return fail(ModelError::failed(*error->as_string()));
  }
  if (!success) return fail(ModelError::failed("On-device model failed: " + run->status_text()));
  return std::move(value).value();
}

namespace {

void finish(performance::Span span, const ModelError* error) {
  if (error == nullptr) {
    std::move(span).finish(performance::Outcome::succeeded);
    return;
  }
  performance::Fields fields;
  fields.reason = error->reason();
  span.metadata(std::move(fields));
  std::move(span).finish(error->kind == ModelError::Kind::Cancelled ? performance::Outcome::interrupted
                                                                    : performance::Outcome::failed);
}

}  // namespace

Result<json::Value, ModelError> Bridge::invoke(const json::Value& request, const fs::path& directory,
                                               WaitLimit wait) const {
  RunContext context{cancel, {}};
  if (helper) {
    context.helper = *helper;
  } else {
    auto found = helper_path();
    if (!found) return fail(ModelError::failed(found.error().text));
    context.helper = std::move(found).value();
  }

  performance::Span waiting = performance::Span::begin(performance::Stage::local_model_wait);
  auto lease = waiting.context().enter([&] { return slot->acquire(*cancel, wait); });
  finish(std::move(waiting), lease ? nullptr : &lease.error());
  if (!lease) return fail(std::move(lease).error());

  performance::Span running = performance::Span::begin(performance::Stage::local_model_run);
  auto result = running.context().enter([&] { return run_model(request, directory, time_limit, context); });
  finish(std::move(running), result ? nullptr : &result.error());
  return result;
}

Result<json::Value, ModelError> invoke_with_policy(const json::Value& request, const fs::path& directory,
                                                   std::chrono::milliseconds time_limit, WaitLimit wait) {
  Bridge bridge;
  bridge.time_limit = time_limit;
  return bridge.invoke(request, directory, wait);
}

Result<void, ports::TranscriberError> prepare_local_drafts(const std::string& language, const Bridge& bridge) {
  using ports::TranscriberError;
  auto directory = TemporaryDirectory::create("viduza-dazo-speech-");
  if (!directory) return fail(TranscriberError::with_message(TranscriberError::Kind::AppleLocal, directory.error().text));
  on_device_protocol::Request request;
  request.mode = "prepare_speech";
  request.language = language;
  auto answer = bridge.invoke(json::to_value(request), directory->path());
  if (!answer) return fail(TranscriberError::with_message(TranscriberError::Kind::AppleLocal, answer.error().text()));
  return {};
}

std::string json_error_text(const json::Error& error) { return error.message; }

}  // namespace vd::adapters::apple_models
