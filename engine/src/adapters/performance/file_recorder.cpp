#include "adapters/performance/file_recorder.hpp"
#include "common/files.hpp"
#include "platform/effects/effects.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "adapters/performance/consent.hpp"
#include "diagnostics/delivery.hpp"
#include "diagnostics/performance_maintenance.hpp"
#include "diagnostics/queueing.hpp"
#include "build_info/build_info.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace vd::performance {

namespace fs = std::filesystem;

namespace {

FileError other_error(std::string text) { return FileError{0, std::move(text)}; }

bool is_hash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

json::Object identification_object() {
  return json::Object{{"fields", json::Object{}}, {"format", "zozovezor-performance"}, {"kind", "metadata"},
                      {"offset_us", uint64_t{0}}, {"schema_version", uint64_t{1}}, {"span_id", uint64_t{0}}};
}

}  // namespace

uint64_t FileRecorder::offset_us() const {
  const auto d = platform::effects().monotonic_now() - anchor_;
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

namespace {

}  // namespace

void drop_invalid_hashes(Fields& f) {
  for (std::optional<std::string>* h : {&f.operation_hash, &f.job_hash, &f.request_hash, &f.run_hash, &f.scope_hash,
                                         &f.attempt_hash, &f.previous_request_hash, &f.invocation_hash}) {
    if (h->has_value() && !is_hash(**h)) h->reset();
  }
}

std::optional<uint64_t> parse_generation(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

FileRecorder::FileRecorder(fs::path root, std::chrono::steady_clock::time_point anchor, uint64_t generation, int fd,
                           uint64_t bytes)
    : root_(std::move(root)), anchor_(anchor), generation_(generation), execution_(diagnostics::Execution::make()) {
  writer_.fd = fd;
  writer_.bytes = bytes;
}

FileRecorder::~FileRecorder() {
  if (writer_.fd >= 0) ::close(writer_.fd);
}

Result<std::shared_ptr<FileRecorder>, FileError> FileRecorder::create_expected(const fs::path& root,
                                                                              bool check_generation,
                                                                              uint64_t generation) {
  auto permit = collection_guard(root, check_generation, generation);
  if (!permit) return fail(std::move(permit).error());
  if (!permit->has_value()) return std::shared_ptr<FileRecorder>{};
  const uint64_t consent_generation = (*permit)->generation;

  // The folder is private: 0700 set explicitly, whatever the umask.
  const fs::path directory = root / "performance";
  struct stat st {};
  if (::lstat(directory.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return fail(other_error("Invalid performance storage"));
  }
  if (auto made = ensure_private_dir(directory); !made) return fail(std::move(made).error());
  if (::lstat(directory.c_str(), &st) != 0) return fail(FileError::from_errno("inspect", directory, errno));
  if (!S_ISDIR(st.st_mode)) return fail(other_error("Invalid performance storage"));

  auto dir_lock = directory_lock(directory);
  if (!dir_lock) return fail(std::move(dir_lock).error());
  auto left = cleanup(directory, false, true);
  if (!left) return fail(std::move(left).error());
  if (*left >= kTracesKept) return fail(other_error("Performance storage is busy"));

  std::string temp = (directory / (std::string(kPreparingPrefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(FileError::from_errno("create trace", directory, errno));
  auto abandon = [&](FileError error) -> Result<std::shared_ptr<FileRecorder>, FileError> {
    ::unlink(temp.c_str());
    ::close(fd);
    return fail(std::move(error));
  };
  if (::fchmod(fd, kPrivateFileMode) != 0) return abandon(FileError::from_errno("set trace mode", temp, errno));
  int rc;
  do rc = ::flock(fd, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return abandon(FileError::from_errno("lock trace", temp, errno));

  const std::string line1 = json::Value(identification_object()).to_compact() + "\n";
  if (!write_all(fd, line1)) return abandon(FileError::from_errno("write trace", temp, errno));
  const auto anchor = platform::effects().monotonic_now();
  json::Object header = identification_object();
  header["fields"] = json::Object{{"app_version", build_info::current().version},
                                  {"max_bytes", kMaxTraceBytes},
                                  {"max_events", kMaxTraceLines},
                                  {"process_id", static_cast<uint64_t>(::getpid())},
                                  {"source_revision", nullptr},
                                  {"utc_anchor_ms", platform::effects().wall_ms()}};
  const std::string line2 = json::Value(std::move(header)).to_compact() + "\n";
  if (!write_all(fd, line2)) return abandon(FileError::from_errno("write trace", temp, errno));

  const std::string temp_name = fs::path(temp).filename().string();
  if (!temp_name.starts_with(kPreparingPrefix)) return abandon(other_error("Performance initialization failed"));
  const fs::path final_path =
      directory / (std::string(kTracePrefix) + temp_name.substr(kPreparingPrefix.size()) + std::string(kTraceSuffix));
  if (const int code = platform::rename_without_replacing(temp, final_path); code != 0) {
    return abandon(FileError::from_errno("name trace", final_path, code));
  }

  return std::shared_ptr<FileRecorder>(
      new FileRecorder(root, anchor, consent_generation, fd, line1.size() + line2.size()));
}

void FileRecorder::emit(json::Object event, const Fields* fields) {
  // Consent is read afresh for every line; diagnostics.lock stays held until the line is out.
  auto permit = collection_guard(root_, true, generation_);
  if (!permit || !permit->has_value()) {
    std::lock_guard lock(writer_mutex_);
    writer_.stopped = true;
    return;
  }
  if (fields != nullptr) {
    Fields kept = *fields;
    drop_invalid_hashes(kept);
    event["fields"] = json::to_value(kept);
  }
  event["schema_version"] = uint64_t{1};
  event["offset_us"] = offset_us();

  std::lock_guard lock(writer_mutex_);
  if (writer_.stopped) return;
  std::string line = json::Value(std::move(event)).to_compact() + "\n";
  if (writer_.lines > kMaxTraceLines - 2 || writer_.bytes + line.size() > kEventByteBudget) {
    line = json::Value(json::Object{{"kind", "truncated"}, {"offset_us", offset_us()},
                                    {"schema_version", uint64_t{1}}})
               .to_compact() +
           "\n";
    writer_.stopped = true;
  }
  if (!write_all(writer_.fd, line)) {
    writer_.stopped = true;
    return;
  }
  writer_.bytes += line.size();
  writer_.lines += 1;
}

template <class F>
std::optional<diagnostics::Execution> FileRecorder::with_execution(F&& change) {
  // diagnostics.lock first, then the execution mutex; a summary leaves after both are released.
  auto permit = collection_guard(root_, true, generation_);
  std::lock_guard lock(execution_mutex_);
  if (!permit || !permit->has_value()) {
    execution_ = diagnostics::Execution::make();
    return std::nullopt;
  }
  return change(execution_);
}

uint64_t FileRecorder::begin(Stage stage, std::optional<uint64_t> parent, std::vector<uint64_t> dependencies,
                             Fields fields) {
  uint64_t id;
  {
    std::lock_guard lock(writer_mutex_);
    id = writer_.next_span_id++;
  }
  const uint64_t started_ms = offset_us() / 1000;
  with_execution([&](diagnostics::Execution& e) -> std::optional<diagnostics::Execution> {
    e.begin(id, parent, stage, fields, started_ms);
    return std::nullopt;
  });

  json::Array deps;
  deps.reserve(dependencies.size());
  for (uint64_t d : dependencies) deps.emplace_back(d);
  json::Object event{{"dependencies", std::move(deps)},
                     {"kind", "start"},
                     {"parent_id", parent ? json::Value(*parent) : json::Value(nullptr)},
                     {"span_id", id},
                     {"stage", json::to_value(stage)}};
  emit(std::move(event), &fields);
  return id;
}

void FileRecorder::end(uint64_t id, Outcome outcome) {
  emit(json::Object{{"kind", "end"}, {"outcome", json::to_value(outcome)}, {"span_id", id}}, nullptr);
  const uint64_t ended_ms = offset_us() / 1000;
  auto summary = with_execution([&](diagnostics::Execution& e) { return e.end(id, outcome, ended_ms); });
  if (summary) {
    diagnostics::enqueue(root_, diagnostics::DiagnosticCode::ExecutionSummary, std::nullopt, {}, true, generation_,
                         diagnostics::Correlation{}, std::move(summary));
  }
}

void FileRecorder::metadata(uint64_t id, Fields fields) {
  with_execution([&](diagnostics::Execution& e) -> std::optional<diagnostics::Execution> {
    e.metadata(id, fields);
    return std::nullopt;
  });
  emit(json::Object{{"kind", "metadata"}, {"span_id", id}}, &fields);
}

void FileRecorder::flush_diagnostics() { diagnostics::flush_transport(root_, 1); }

Result<std::shared_ptr<FileRecorder>, FileError> process_recorder(const fs::path& config_path) {
  if (config_path.filename() != "settings.json") return std::shared_ptr<FileRecorder>{};
  bool check_generation = false;
  uint64_t generation = 0;
  if (const auto raw = platform::effects().env("ZOZOVEZOR_OPERATION_GENERATION"); raw && is_valid_utf8(*raw)) {
    auto parsed = parse_generation(*raw);
    if (!parsed) return std::shared_ptr<FileRecorder>{};
    check_generation = true;
    generation = *parsed;
  }
  const fs::path root = config_path.parent_path();
  if (root.empty()) return std::shared_ptr<FileRecorder>{};
  return FileRecorder::create_expected(root, check_generation, generation);
}

}  // namespace vd::performance
