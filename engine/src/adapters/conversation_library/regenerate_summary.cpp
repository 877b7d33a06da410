#include "adapters/conversation_library/regenerate_summary.hpp"

#include <cerrno>

#include "adapters/conversation_library/line_reader.hpp"
#include "adapters/conversation_library/summary.hpp"
#include "adapters/conversation_library/transcription_list_store.hpp"
#include "adapters/run_store/run_metadata.hpp"
#include "adapters/storage/runtime_locks.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "domain/merge_records.hpp"

namespace vd::adapters {
namespace {

namespace fs = std::filesystem;
using RegenerationError = ports::SummaryRegenerationError;

}  // namespace

Result<FileSystemSummaryRegenerationStore, RegenerationError> FileSystemSummaryRegenerationStore::open(const fs::path& root,
                                                                                           const std::string& run_id) {
  auto library = FileSystemTranscriptionListStore::new_with_audio_root(root, root);
  auto run_dir = library.ensure_run_dir(run_id);
  if (!run_dir) return fail(RegenerationError::storage(run_dir.error().text()));

  auto lock = open_run_lock(root, run_id);
  if (!lock) return fail(RegenerationError::storage(lock.error().text));
  auto attempt = lock->try_exclusive();
  if (!attempt) return fail(RegenerationError::storage(attempt.error().text));
  if (*attempt == FileLock::Attempt::Busy) return fail(RegenerationError::busy());
  // From here on, returning drops the lock.
  auto shared = std::make_shared<FileLock>(std::move(lock).value());

  auto metadata = library.run_metadata(run_id);
  if (!metadata) return fail(RegenerationError::storage(metadata.error().text()));
  if (metadata->entry.status != ports::TranscriptionRunStatus::Completed) return fail(RegenerationError::not_ready());
  if (!metadata->entry.started_at_unix_ms) return fail(RegenerationError::storage("Recording start time is missing"));
  return FileSystemSummaryRegenerationStore(std::move(*run_dir), std::move(shared),
                                            *metadata->entry.started_at_unix_ms);
}

FileSystemSummaryRegenerationStore FileSystemSummaryRegenerationStore::view(fs::path run_dir,
                                                                            std::shared_ptr<FileLock> run_lock,
                                                                            std::uint64_t started_at_unix_ms) {
  return FileSystemSummaryRegenerationStore(std::move(run_dir), std::move(run_lock), started_at_unix_ms);
}

Result<std::optional<domain::ProcessingSnapshot>, RegenerationError> FileSystemSummaryRegenerationStore::processing() const {
  auto text = read_file(run_dir_ / "metadata.json");
  if (!text) return fail(RegenerationError::storage(text.error().text));
  auto value = json::parse(*text);
  if (!value) return fail(RegenerationError::storage(value.error().message));
  const json::Value* saved = value->find("processing");
  if (saved == nullptr || saved->is_null()) return std::optional<domain::ProcessingSnapshot>{};
  auto snapshot = json::from_value<domain::ProcessingSnapshot>(*saved);
  if (!snapshot) return fail(RegenerationError::storage("Invalid saved processing settings: " + snapshot.error().message));
  return std::optional<domain::ProcessingSnapshot>(std::move(*snapshot));
}

Result<std::optional<domain::Language>, RegenerationError> FileSystemSummaryRegenerationStore::generation_language() const {
  auto text = read_file(run_dir_ / "metadata.json");
  if (!text) return fail(RegenerationError::storage(text.error().text));
  auto value = json::parse(*text);
  if (!value) return fail(RegenerationError::storage(value.error().message));
  const json::Value* generation = value->find("title_generation");
  const json::Value* language = generation != nullptr ? generation->find("language") : nullptr;
  const std::string* code = language != nullptr ? language->as_string() : nullptr;
  if (code == nullptr) return std::optional<domain::Language>{};
  auto parsed = domain::language_from_text(*code);
  if (!parsed) return std::optional<domain::Language>{};
  return std::optional<domain::Language>(*parsed);
}

Result<void, RegenerationError> FileSystemSummaryRegenerationStore::write_metadata(const fs::path& run_dir,
                                                                       const json::Value& value) {
  if (auto w = write_json_atomic(run_dir / "metadata.json", value); !w) return fail(RegenerationError::storage(w.error().text));
  return {};
}

template <class Edit>
Result<void, RegenerationError> FileSystemSummaryRegenerationStore::update_metadata(Edit&& edit) {
  json::Value metadata = json::Object{};
  if (auto text = read_file(run_dir_ / "metadata.json")) {
    auto parsed = json::parse(*text);
    if (!parsed) return fail(RegenerationError::storage(parsed.error().message));
    metadata = std::move(*parsed);
  } else if (text.error().code != ENOENT) {
    return fail(RegenerationError::storage(text.error().text));
  }
  json::Object* object = metadata.as_object();
  if (object == nullptr) return fail(RegenerationError::storage("Metadata must be an object"));
  edit(*object);
  return write_metadata(run_dir_, metadata);
}

Result<ports::SummaryRegenerationInput, RegenerationError> FileSystemSummaryRegenerationStore::input() {
  ports::SummaryRegenerationInput out;
  out.started_at_unix_ms = started_at_unix_ms_;
  std::optional<std::string> invalid;
  auto read = for_each_content_line(run_dir_ / "transcript.jsonl", [&](std::string_view line) {
    auto segment = json::from_text<domain::SourcedTranscriptSegment>(line);
    if (!segment) {
      invalid = std::move(segment).error().message;
      return false;
    }
    out.segments.push_back(std::move(*segment));
    return true;
  });
  if (!read) return fail(RegenerationError::storage(read.error().text));
  if (invalid) return fail(RegenerationError::storage(std::move(*invalid)));
  return out;
}

Result<void, RegenerationError> FileSystemSummaryRegenerationStore::record_failure(const std::string& message) {
  return update_metadata([&](json::Object& o) { o["last_summary_error"] = message; });
}

Result<void, RegenerationError> FileSystemSummaryRegenerationStore::save(const ports::GeneratedTranscriptTitle& generated) {
  VD_TRY(update_metadata([&](json::Object& o) {
    o["last_summary_error"] = nullptr;
    o["title"] = generated.title ? json::Value(*generated.title) : json::Value();
    o["summary"] = generated.summary ? json::Value(*generated.summary) : json::Value();
    o["outline"] = json::to_value(generated.outline);
    o["title_generation"] = json::to_value(generated.title_generation);
    o["started_at_unix_ms"] = started_at_unix_ms_;
    o["summary_export_pending"] = true;
  }));
  if (auto exported = summary::refresh_saved_summary(run_dir_); !exported) {
    return fail(RegenerationError::summary_export(exported.error().text()));
  }
  return {};
}

}  // namespace vd::adapters
