#include "adapters/desktop_job/desktop_job.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "adapters/transcription_progress/job_files.hpp"
#include "common/text.hpp"

namespace vd::adapters {

namespace {

constexpr std::string_view kNoSelectionMatched = "data did not match any variant of untagged enum RelabelSelection";
constexpr std::string_view kSourceKey = "source";


// The white-space separated words of `bytes`, malformed UTF-8 replaced by U+FFFD.
std::vector<std::string> words_of(std::string_view bytes) {
  std::vector<std::string> words;
  std::string current;
  while (!bytes.empty()) {
    const auto cp = decode_code_point(bytes);
    const char32_t c = cp ? cp->code_point : U'\uFFFD';
    bytes.remove_prefix(cp ? cp->length : 1);
    if (is_white_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      append_utf8(current, c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Reads an object's "source" and buffers every other entry for the selection, which is
// read only once the whole object is known.
class TargetVisitor final : public json::Visitor {
 public:
  explicit TargetVisitor(RegisteredVoiceTarget& out) : out_(out) {}
  std::string expecting() const override { return "struct RegisteredVoiceTarget"; }
  json::Status visit_map(json::MapAccess& map) override {
    std::optional<std::string> source;
    json::ContentMap rest;
    for (;;) {
      bool has = false;
      std::string_view key;
      VD_JSON_TRY(map.next_key(key, has));
      if (!has) break;
      if (key == kSourceKey) {
        if (source) return json::duplicate_field(kSourceKey);
        std::string text;
        VD_JSON_TRY(map.next_value([&](json::Deserializer& d) { return json::Codec<std::string>::read(d, text); }));
        source = std::move(text);
        continue;
      }
      rest.push_back(json::ContentEntry{std::string(key), json::Content{}});
      json::Content& value = rest.back().second;
      VD_JSON_TRY(map.next_value([&](json::Deserializer& d) { return json::buffer_content(d, value); }));
    }
    if (!source) return json::missing_field(kSourceKey);
    out_.source = std::move(*source);
    const json::Content selection{std::move(rest)};
    json::ContentDeserializer cd(selection);
    return json::Codec<RelabelSelection>::read(cd, out_.selection);
  }

 private:
  RegisteredVoiceTarget& out_;
};

}  // namespace

// ---- descriptions ----------------------------------------------------------------------

const json::RecordDesc& json_describe(json::Tag<RelabelSelection::Registration>) {
  static const auto d = json::record<RelabelSelection::Registration>(
      "Registration", json::Unknown::Ignore, {json::field<&RelabelSelection::Registration::speaker_id>("speaker_id")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<RelabelSelection::Candidates>) {
  static const auto d = json::record<RelabelSelection::Candidates>(
      "Candidates", json::Unknown::Ignore, {json::field<&RelabelSelection::Candidates::candidates>("candidates")});
  return d;
}

json::Status json_read(json::Deserializer& d, RelabelSelection& out) {
  // Untagged: the value is buffered once and tried as each form in turn; why a single form
  // failed is not reported.
  json::Content content;
  VD_JSON_TRY(json::buffer_content(d, content));
  {
    RelabelSelection::Registration registration;
    json::ContentDeserializer cd(content);
    if (!json::read_record_as(cd, &registration, json_describe(json::Tag<RelabelSelection::Registration>{}),
                              "struct variant RelabelSelection::Registration")) {
      out.value = std::move(registration);
      return nullptr;
    }
  }
  {
    RelabelSelection::Candidates candidates;
    json::ContentDeserializer cd(content);
    if (!json::read_record_as(cd, &candidates, json_describe(json::Tag<RelabelSelection::Candidates>{}),
                              "struct variant RelabelSelection::Candidates")) {
      out.value = std::move(candidates);
      return nullptr;
    }
  }
  return json::custom_error(std::string(kNoSelectionMatched));
}

namespace {
// The selection's key and value, inside an object that is already open.
void write_selection_entries(json::Writer& w, const RelabelSelection& v) {
  if (const auto* r = std::get_if<RelabelSelection::Registration>(&v.value)) {
    w.key("speaker_id");
    json::Codec<std::string>::write(w, r->speaker_id);
  } else {
    w.key("candidates");
    json::Codec<domain::ResolvedSpeakerCandidates>::write(w, std::get<RelabelSelection::Candidates>(v.value).candidates);
  }
}
}  // namespace

void json_write(json::Writer& w, const RelabelSelection& v) {
  w.begin_object();
  write_selection_entries(w, v);
  w.end_object();
}

json::Status json_read(json::Deserializer& d, RegisteredVoiceTarget& out) {
  TargetVisitor visitor(out);
  return d.deserialize_map(visitor);
}

void json_write(json::Writer& w, const RegisteredVoiceTarget& v) {
  w.begin_object();
  w.key(kSourceKey);
  json::Codec<std::string>::write(w, v.source);
  write_selection_entries(w, v.selection);
  w.end_object();
}

const json::RecordDesc& json_describe(json::Tag<Input::Relabel>) {
  static const auto d = json::record<Input::Relabel>(
      "Relabel", json::Unknown::Ignore,
      {
          json::field<&Input::Relabel::run_id>("run_id"),
          json::field<&Input::Relabel::registered_voice>("registered_voice", {.skip = json::Skip::IfAbsent}),
      });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Input::Retry>) {
  static const auto d =
      json::record<Input::Retry>("Retry", json::Unknown::Ignore, {json::field<&Input::Retry::run_id>("run_id")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Input::Recording>) {
  static const auto d = json::record<Input::Recording>("Recording", json::Unknown::Ignore,
                                                       {
                                                           json::field<&Input::Recording::start_ms>("start_ms"),
                                                           json::field<&Input::Recording::end_ms>("end_ms"),
                                                       });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Input::File>) {
  static const auto d = json::record<Input::File>("File", json::Unknown::Ignore,
                                                  {
                                                      json::field<&Input::File::path>("path"),
                                                      json::field<&Input::File::recorded_at>("recorded_at"),
                                                  });
  return d;
}

const json::UnionDesc& json_describe(json::Tag<Input>) {
  static const auto d = json::tagged_union<Input>(
      "Input", "kind", {json::fields("relabel"), json::fields("retry"), json::fields("recording"), json::fields("file")});
  return d;
}

const json::RecordDesc& json_describe(json::Tag<StartRequest>) {
  static const auto d = json::record<StartRequest>(
      "StartRequest", json::Unknown::Ignore,
      {
          json::field<&StartRequest::language_overrides>("language_overrides",
                                                         {.defaulted = true, .skip = json::Skip::IfDefault}),
          json::field<&StartRequest::input>("input"),
          json::field<&StartRequest::settings>("settings"),
      });
  return d;
}

Result<StartRequest, json::Error> read_start_request(std::string_view text) {
  return json::from_text<StartRequest>(text);
}

// ---- process identity and cancel marker -------------------------------------------------

Result<std::optional<std::string>, SubprocessError> process_identity(int32_t pid) {
  Subprocess ps;
  ps.argv = {"/bin/ps", "-p", std::to_string(pid), "-o", "lstart=", "-o", "stat="};
  // A fixed locale keeps the printed start time the same in every caller's environment.
  ps.env = {"LC_ALL=C"};
  ps.time_limit = std::chrono::seconds(10);
  auto run = ps.run();
  if (!run) return fail(std::move(run).error());
  if (!run->succeeded()) return std::optional<std::string>{};

  const std::vector<std::string> words = words_of(run->stdout_data);
  if (words.empty()) return std::optional<std::string>{};
  if (words.back().starts_with('Z')) return std::optional<std::string>{};  // a zombie has ended

  std::string identity;
  for (size_t i = 0; i < words.size() && i < 5; ++i) {
    if (i > 0) identity.push_back(' ');
    identity += words[i];
  }
  return std::optional<std::string>{std::move(identity)};
}

std::filesystem::path relabel_cancel_path(const std::filesystem::path& progress_path) {
  return job_files::with_extension(progress_path, job_files::kCancelExtension);
}

}  // namespace vd::adapters
