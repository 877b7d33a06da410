#include "adapters/conversation_library/speaker_people.hpp"

#include <cerrno>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"

namespace vd::adapters::speaker_people {

namespace fs = std::filesystem;

namespace {

class IdentitiesVisitor final : public json::Visitor {
 public:
  explicit IdentitiesVisitor(std::map<std::string, PersonDecision>& out) : out_(out) {}
  std::string expecting() const override { return "a map"; }
  json::Status visit_map(json::MapAccess& map) override {
    for (;;) {
      bool has = false;
      std::string_view k;
      VD_JSON_TRY(map.next_key(k, has));
      if (!has) return nullptr;
      std::string key(k);
      if (out_.contains(key)) return json::duplicate_field(key);
      PersonDecision decision;
      VD_JSON_TRY(map.next_value([&](json::Deserializer& d) { return json::Codec<PersonDecision>::read(d, decision); }));
      out_.emplace(std::move(key), std::move(decision));
    }
  }

 private:
  std::map<std::string, PersonDecision>& out_;
};

constexpr std::string_view kEmbeddingSuffix = ".embedding.json";
constexpr std::string_view kSampleSuffix = ".wav";

// Adds the stems of the sample and embedding entries of `dir`; a missing folder adds nothing.
Result<void, IoError> add_stems(const fs::path& dir, std::set<std::string>& ids) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail(IoError{dir.string() + ": " + ec.message()});
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = to_valid_utf8(it->path().filename().native());
    for (std::string_view suffix : {kEmbeddingSuffix, kSampleSuffix}) {
      if (name.ends_with(suffix)) ids.insert(name.substr(0, name.size() - suffix.size()));
    }
  }
  if (ec) return fail(IoError{dir.string() + ": " + ec.message()});
  return {};
}

}  // namespace

const json::RecordDesc& json_describe(json::Tag<PersonDecision>) {
  static const auto d = json::record<PersonDecision>("PersonDecision", json::Unknown::Ignore,
                                                     {
                                                         json::field<&PersonDecision::speaker_id>("speaker_id"),
                                                         json::field<&PersonDecision::deferred_runs>("deferred_runs"),
                                                     });
  return d;
}

json::Status json_read(json::Deserializer& d, Identities& out) {
  out.by_person.clear();
  IdentitiesVisitor visitor(out.by_person);
  return d.deserialize_map(visitor);
}

void json_write(json::Writer& w, const Identities& v) {
  json::Codec<std::map<std::string, PersonDecision>>::write(w, v.by_person);
}

const json::RecordDesc& json_describe(json::Tag<Registry>) {
  static const auto d =
      json::record<Registry>("Registry", json::Unknown::Ignore,
                             {json::field<&Registry::identities>("identities", {.defaulted = true})});
  return d;
}

Result<Registry, IoError> load(const fs::path& speaker_dir) {
  auto text = read_file(speaker_dir / kIdentitiesFile);
  if (!text) {
    if (text.error().code == ENOENT) return Registry{};
    return fail(IoError{text.error().text});
  }
  auto parsed = json::from_text<Registry>(*text);
  if (!parsed) return fail(IoError{parsed.error().message});
  return std::move(*parsed);
}

Result<std::set<std::string>, IoError> reserved_ids_in(const fs::path& speaker_dir, const fs::path& sample_dir,
                                                       const SpeakerNames& names) {
  std::set<std::string> ids;
  for (const auto& [id, entry] : names.entries()) ids.insert(id);
  VD_TRY(add_stems(speaker_dir, ids));
  VD_TRY(add_stems(sample_dir, ids));
  auto registry = load(speaker_dir);
  if (!registry) return fail(std::move(registry).error());
  for (const auto& [person, decision] : registry->identities.by_person) {
    if (decision.speaker_id) ids.insert(*decision.speaker_id);
  }
  return ids;
}

Result<std::set<std::string>, IoError> reserved_ids(const fs::path& storage_root, const fs::path& audio_root) {
  const fs::path speaker_dir = storage_root / "speakers";
  auto names = SpeakerNames::load(speaker_dir);
  if (!names) return fail(IoError{names.error().text()});
  return reserved_ids_in(speaker_dir, audio_root / "speakers", *names);
}

}  // namespace vd::adapters::speaker_people
