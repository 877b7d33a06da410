#include "domain/source.hpp"

#include <functional>

#include "common/hash.hpp"
#include "common/text.hpp"

namespace vd::domain {

namespace {

constexpr std::string_view kMicrophoneKey = "microphone";
constexpr std::string_view kFileKey = "file";
constexpr std::string_view kApplicationKeyPrefix = "application:";
constexpr std::string_view kApplicationStoragePrefix = "application-";

std::string application_storage_key(std::string_view bundle_id) {
  return std::string(kApplicationStoragePrefix) + sha256_hex(bundle_id);
}

// The JSON shape of a recording source, read and written through the core; the bundle-id
// check runs after a successful read. Also gives the debug text ("Application { bundle_id: .. }").
struct InputMicrophone {};
struct InputApplication {
  std::string bundle_id;
};
const json::RecordDesc& json_describe(json::Tag<InputApplication>) {
  static const auto d = json::record<InputApplication>("Application", json::Unknown::Reject,
                                                       {json::field<&InputApplication::bundle_id>("bundle_id")});
  return d;
}
struct Input {
  std::variant<InputMicrophone, InputApplication> value;
};
const json::UnionDesc& json_describe(json::Tag<Input>) {
  static const auto d =
      json::tagged_union<Input>("Input", "source", {json::unit("microphone"), json::fields("application")});
  return d;
}

// Debug text of a transcript source: the variant by name, applications with their bundle id.
struct DebugFile {};
struct DebugTranscript {
  std::variant<InputMicrophone, InputApplication, DebugFile> value;
};
const json::UnionDesc& json_describe(json::Tag<DebugTranscript>) {
  static const auto d = json::tagged_union<DebugTranscript>(
      "TranscriptSource", "source", {json::unit("microphone"), json::fields("application"), json::unit("file")});
  return d;
}

class TranscriptKeyVisitor final : public json::Visitor {
 public:
  explicit TranscriptKeyVisitor(TranscriptSource& out) : out_(out) {}
  std::string expecting() const override { return "a string"; }
  json::Status visit_str(std::string_view v) override {
    auto parsed = TranscriptSource::from_key(v);
    if (!parsed.ok()) return json::custom_error(std::string(SourceKeyError::kText));
    out_ = std::move(parsed).value();
    return nullptr;
  }

 private:
  TranscriptSource& out_;
};

}  // namespace

bool is_acceptable_bundle_id(std::string_view bundle_id) {
  return !trim_white_space(bundle_id).empty() && !contains_control_character(bundle_id);
}

const std::string* RecordingSource::bundle_id() const {
  const auto* app = std::get_if<Application>(&value);
  return app ? &app->bundle_id : nullptr;
}

std::string RecordingSource::storage_key() const {
  if (const std::string* id = bundle_id()) return application_storage_key(*id);
  return std::string(kMicrophoneKey);
}

TranscriptSource RecordingSource::transcript_source() const {
  if (const std::string* id = bundle_id()) return TranscriptSource::application(*id);
  return TranscriptSource::microphone();
}

const std::string* TranscriptSource::bundle_id() const {
  const auto* app = std::get_if<Application>(&value);
  return app ? &app->bundle_id : nullptr;
}

std::string TranscriptSource::key() const {
  if (const std::string* id = bundle_id()) return std::string(kApplicationKeyPrefix) + *id;
  if (std::holds_alternative<File>(value)) return std::string(kFileKey);
  return std::string(kMicrophoneKey);
}

Result<TranscriptSource, SourceKeyError> TranscriptSource::from_key(std::string_view text) {
  if (text == kFileKey) return file();
  if (text == kMicrophoneKey) return microphone();
  if (text.starts_with(kApplicationKeyPrefix)) {
    const std::string_view id = text.substr(kApplicationKeyPrefix.size());
    if (is_acceptable_bundle_id(id)) return application(std::string(id));
  }
  return fail(SourceKeyError{});
}

std::string TranscriptSource::as_storage_dir_name() const {
  if (const std::string* id = bundle_id()) return application_storage_key(*id);
  if (std::holds_alternative<File>(value)) return std::string(kFileKey);
  return std::string(kMicrophoneKey);
}

json::Status json_read(json::Deserializer& d, RecordingSource& out) {
  Input in;
  VD_JSON_TRY(json::Codec<Input>::read(d, in));
  if (auto* app = std::get_if<InputApplication>(&in.value)) {
    // The same test as parsing the key "application:<id>".
    if (!TranscriptSource::from_key(std::string(kApplicationKeyPrefix) + app->bundle_id).ok())
      return json::custom_error(std::string(SourceKeyError::kText));
    out = RecordingSource::application(std::move(app->bundle_id));
  } else {
    out = RecordingSource::microphone();
  }
  return nullptr;
}

void json_write(json::Writer& w, const RecordingSource& v) {
  Input in;
  if (const std::string* id = v.bundle_id()) in.value = InputApplication{*id};
  json::Codec<Input>::write(w, in);
}

json::Status json_read(json::Deserializer& d, TranscriptSource& out) {
  TranscriptKeyVisitor vis(out);
  return d.deserialize_str(vis);
}

void json_write(json::Writer& w, const TranscriptSource& v) {
  if (w.is_debug()) {
    DebugTranscript t;
    if (const std::string* id = v.bundle_id()) t.value = InputApplication{*id};
    else if (std::holds_alternative<TranscriptSource::File>(v.value)) t.value = DebugFile{};
    json::Codec<DebugTranscript>::write(w, t);
    return;
  }
  w.string(v.key());
}

}  // namespace vd::domain

std::size_t std::hash<vd::domain::RecordingSource>::operator()(const vd::domain::RecordingSource& s) const noexcept {
  if (const std::string* id = s.bundle_id()) return std::hash<std::string>{}(*id) ^ 0x9e3779b97f4a7c15ULL;
  return 0;
}

std::size_t std::hash<vd::domain::TranscriptSource>::operator()(const vd::domain::TranscriptSource& s) const noexcept {
  if (const std::string* id = s.bundle_id()) return std::hash<std::string>{}(*id) ^ 0x9e3779b97f4a7c15ULL;
  return s.value.index();
}
