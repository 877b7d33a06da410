#pragma once
// Where audio comes from. `RecordingSource` is what the continuous recorder captures (the
// microphone or one application's audio); `TranscriptSource` is what a transcript came from
// (the microphone, an application, or an imported file).
//
// Bundle ids are kept exactly as given: never trimmed, never case-folded, compared byte for
// byte. They are checked only where a key or a JSON record is parsed, never when a value is
// built in code. A bundle id never becomes part of a path: folders are named by
// `storage_key()`, which holds a SHA-256 digest of the id instead.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"

namespace vd::domain {

// The one failure of `TranscriptSource::from_key`, whatever was wrong with the key.
struct SourceKeyError {
  static constexpr std::string_view kText = "source must be microphone, file, or application:<bundle ID>";
  std::string_view text() const { return kText; }
  bool operator==(const SourceKeyError&) const = default;
};

// True when `bundle_id` is not blank after White_Space trimming and holds no control
// character (U+0000..U+001F, U+007F..U+009F). The id itself is never altered.
bool is_acceptable_bundle_id(std::string_view bundle_id);

struct TranscriptSource;

struct RecordingSource {
  struct Microphone {
    bool operator==(const Microphone&) const = default;
  };
  struct Application {
    std::string bundle_id;
    bool operator==(const Application&) const = default;
  };

  std::variant<Microphone, Application> value;

  static RecordingSource microphone() { return RecordingSource{Microphone{}}; }
  static RecordingSource application(std::string bundle_id) {
    return RecordingSource{Application{std::move(bundle_id)}};
  }

  bool is_microphone() const { return std::holds_alternative<Microphone>(value); }
  // The application's bundle id, or null for the microphone.
  const std::string* bundle_id() const;

  // "microphone", or "application-" + 64 lower-case hex digits of SHA-256(bundle id).
  // Names the folder of the source's audio chunks, so it must stay stable.
  std::string storage_key() const;
  TranscriptSource transcript_source() const;

  bool operator==(const RecordingSource&) const = default;
};

struct TranscriptSource {
  struct Microphone {
    bool operator==(const Microphone&) const = default;
  };
  struct Application {
    std::string bundle_id;
    bool operator==(const Application&) const = default;
  };
  struct File {
    bool operator==(const File&) const = default;
  };

  std::variant<Microphone, Application, File> value;

  static TranscriptSource microphone() { return TranscriptSource{Microphone{}}; }
  static TranscriptSource application(std::string bundle_id) {
    return TranscriptSource{Application{std::move(bundle_id)}};
  }
  static TranscriptSource file() { return TranscriptSource{File{}}; }

  const std::string* bundle_id() const;

  // "microphone", "file" or "application:" + the bundle id as stored (no check, no escaping).
  std::string key() const;
  // Parses a key byte for byte; for every accepted key, key() of the result gives it back.
  static Result<TranscriptSource, SourceKeyError> from_key(std::string_view text);
  // The source's folder inside a run: "microphone", "file", or the recording storage key of
  // the same application (never the bundle id itself).
  std::string as_storage_dir_name() const;

  bool operator==(const TranscriptSource&) const = default;
};

// JSON: a recording source is an object tagged by "source" ("microphone", or "application"
// with "bundle_id"); the bundle id must pass the bundle-id rule on reading. A transcript
// source is a JSON string holding its key.
json::Status json_read(json::Deserializer& d, RecordingSource& out);
void json_write(json::Writer& w, const RecordingSource& v);
json::Status json_read(json::Deserializer& d, TranscriptSource& out);
void json_write(json::Writer& w, const TranscriptSource& v);

}  // namespace vd::domain

template <>
struct std::hash<vd::domain::RecordingSource> {
  std::size_t operator()(const vd::domain::RecordingSource& s) const noexcept;
};
template <>
struct std::hash<vd::domain::TranscriptSource> {
  std::size_t operator()(const vd::domain::TranscriptSource& s) const noexcept;
};
