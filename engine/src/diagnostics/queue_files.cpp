#include "diagnostics/queue_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "common/files.hpp"
#include "platform/effects/effects.hpp"

namespace vd::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kQueueTooLarge = "Diagnostic queue exceeds the size limit";
constexpr std::string_view kAcceptanceTooLarge = "Invalid diagnostic acceptance counter";

// A double-ended queue written and read as a JSON array.
template <class T>
struct DequeCodec {
  static json::Status read(json::Deserializer& d, std::deque<T>& out) {
    std::vector<T> items;
    VD_JSON_TRY(json::Codec<std::vector<T>>::read(d, items));
    out.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return nullptr;
  }
  static void write(json::Writer& w, const std::deque<T>& items) {
    w.begin_array();
    for (const T& item : items) json::Codec<T>::write(w, item);
    w.end_array();
  }
};

QueueFileError from_file_error(const FileError& e) {
  return {QueueFileError::Kind::Io, e.code, e.text};
}

QueueFileError json_error(const json::Error& e) {
  bool early_end = std::string_view(e.message).starts_with("EOF while parsing");
  return {early_end ? QueueFileError::Kind::UnexpectedEof : QueueFileError::Kind::InvalidData, 0, e.message};
}

// The whole file at `path`, std::nullopt when it does not exist, or an error; a file above
// `limit` bytes, or one that is not a regular file, is refused.
Result<std::optional<std::string>, QueueFileError> read_limited(const fs::path& path, uint64_t limit,
                                                                std::string_view too_large) {
  auto bytes = read_file(path, static_cast<std::size_t>(limit));
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const int code = bytes.error().code;
  if (code == ENOENT) return std::optional<std::string>{};
  if (code == EFBIG) return fail(QueueFileError{QueueFileError::Kind::InvalidData, 0, std::string(too_large)});
  return fail(from_file_error(bytes.error()));
}

// Replaces `target` (inside `dir`) with `bytes` through the shared atomic writer; on failure
// the previous document is untouched.
Result<void, QueueFileError> replace_document(const fs::path& dir, const fs::path& target, std::string_view bytes) {
  if (auto made = ensure_private_dir(dir); !made) return fail(from_file_error(made.error()));
  if (auto written = platform::effects().replace_file(target, bytes); !written)
    return fail(from_file_error(written.error()));
  return {};
}

}  // namespace

const json::RecordDesc& json_describe(json::Tag<Queue>) {
  static const auto d = [] {
    json::FieldDesc accepted = json::field<&Queue::accepted>("accepted", {.defaulted = true});
    // Kept only for reading older files: never written.
    accepted.skip = [](const void*) { return true; };
    return json::record<Queue>("Queue", json::Unknown::Reject, {
        json::field<&Queue::events, DequeCodec<Event>>("events"),
        json::field<&Queue::receipts, DequeCodec<Receipt>>("receipts", {.defaulted = true}),
        json::field<&Queue::counters>("counters", {.defaulted = true}),
        json::field<&Queue::recent>("recent"),
        std::move(accepted),
    });
  }();
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Acceptance>) {
  static const auto d = json::record<Acceptance>("Acceptance", json::Unknown::Reject, {
      json::field<&Acceptance::accepted>("accepted"),
  });
  return d;
}

fs::path diagnostics_dir(const fs::path& root) { return root / "diagnostics"; }
fs::path queue_path(const fs::path& root) { return diagnostics_dir(root) / "queue.json"; }
fs::path acceptance_path(const fs::path& root) { return diagnostics_dir(root) / "accepted.json"; }

Result<Queue, QueueFileError> load_checked(const fs::path& root) {
  auto read = read_limited(queue_path(root), kQueueFileLimit, kQueueTooLarge);
  if (!read) return fail(std::move(read).error());
  const std::optional<std::string>& bytes = *read;
  if (!bytes) return Queue{};
  auto queue = json::from_text<Queue>(*bytes);
  if (!queue) return fail(json_error(queue.error()));
  return std::move(*queue);
}

Queue load(const fs::path& root) {
  auto queue = load_checked(root);
  if (!queue) return Queue{};
  return std::move(*queue);
}

Result<void, QueueFileError> save(const fs::path& root, const Queue& queue) {
  return replace_document(diagnostics_dir(root), queue_path(root), json::to_compact(queue));
}

Result<void, QueueFileError> save_document(const fs::path& root, const std::vector<uint64_t>& accepted) {
  Acceptance doc{accepted};
  return replace_document(diagnostics_dir(root), acceptance_path(root), json::to_compact(doc));
}

Result<std::vector<uint64_t>, QueueFileError> acceptance(const fs::path& root,
                                                         const std::vector<uint64_t>& fallback) {
  auto read = read_limited(acceptance_path(root), kAcceptanceFileLimit, kAcceptanceTooLarge);
  if (!read) return fail(std::move(read).error());
  const std::optional<std::string>& bytes = *read;
  if (!bytes) return fallback;
  auto doc = json::from_text<Acceptance>(*bytes);
  if (!doc) return fail(json_error(doc.error()));
  return std::move(doc->accepted);
}

}  // namespace vd::diagnostics
