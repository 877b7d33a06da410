#include "config/settings.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/files.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "config/recording.hpp"

namespace vd::config {

namespace fs = std::filesystem;
using domain::SituationKind;

std::string SettingsError::text() const {
  switch (kind) {
    case Kind::Read: return "Could not read settings: " + detail;
    case Kind::Json: return "Invalid settings JSON: " + detail;
    case Kind::Invalid: return "Invalid settings: " + detail;
  }
  return detail;
}

// ---- JSON descriptions -----------------------------------------------------------------

const json::RecordDesc& json_describe(json::Tag<Tuning>) {
  constexpr json::FieldOpts o{.skip = json::Skip::IfAbsent};
  static const auto d = json::record<Tuning>("Tuning", json::Unknown::Reject, {
      json::field<&Tuning::recording_duration_seconds>("recording_duration_seconds", o),
      json::field<&Tuning::capture_duration_seconds>("capture_duration_seconds", o),
      json::field<&Tuning::capture_overlap_seconds>("capture_overlap_seconds", o),
      json::field<&Tuning::speaker_sample_duration_seconds>("speaker_sample_duration_seconds", o),
      json::field<&Tuning::transcription_max_duration_seconds>("transcription_max_duration_seconds", o),
      json::field<&Tuning::capture_silence_threshold_dbfs>("capture_silence_threshold_dbfs", o),
      json::field<&Tuning::capture_silence_min_duration_ms>("capture_silence_min_duration_ms", o),
      json::field<&Tuning::capture_tail_silence_min_duration_ms>("capture_tail_silence_min_duration_ms", o),
      json::field<&Tuning::merge_min_overlap_chars>("merge_min_overlap_chars", o),
      json::field<&Tuning::merge_alignment_ratio>("merge_alignment_ratio", o),
      json::field<&Tuning::merge_trigram_similarity>("merge_trigram_similarity", o),
      json::field<&Tuning::title_generation_max_input_chars>("title_generation_max_input_chars", o),
      json::field<&Tuning::debug>("debug", o),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<SituationPreference>) {
  static const auto d = json::record<SituationPreference>("SituationPreference", json::Unknown::Reject, {
      json::field<&SituationPreference::listening>("listening"),
      json::field<&SituationPreference::local_presence>("local_presence"),
      json::field<&SituationPreference::applications>("applications"),
      json::field<&SituationPreference::own_speaker_id>("own_speaker_id"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<StartPreferences>) {
  static const auto d = json::record<StartPreferences>("StartPreferences", json::Unknown::Reject, {
      json::field<&StartPreferences::last_kind>("last_kind"),
      json::field<&StartPreferences::situations>("situations"),
  });
  return d;
}

const json::RecordDesc& json_describe(json::Tag<Settings>) {
  static const auto d = json::record<Settings>("Settings", json::Unknown::Reject, {
      json::field<&Settings::audio_compression_enabled>("audio_compression_enabled", {.defaulted = true}),
      json::field<&Settings::diagnostics_enabled>("diagnostics_enabled", {.defaulted = true}),
      json::field<&Settings::diagnostics_generation>("diagnostics_generation", {.defaulted = true}),
      json::field<&Settings::processing_mode>("processing_mode", {.defaulted = true}),
      json::field<&Settings::schema_version>("schema_version"),
      json::field<&Settings::own_speaker_id>("own_speaker_id", {.skip = json::Skip::IfAbsent}),
      json::field<&Settings::start_preferences>("start_preferences", {.defaulted = true}),
      json::field<&Settings::storage_root>("storage_root"),
      json::field<&Settings::audio_storage_root>("audio_storage_root"),
      json::field<&Settings::recording_root>("recording_root"),
      json::field<&Settings::recording_retention_hours>("recording_retention_hours"),
      json::field<&Settings::recording_max_gib>("recording_max_gib"),
      json::field<&Settings::transcription_language>("transcription_language"),
      json::field<&Settings::transcription_pipeline>("transcription_pipeline"),
      json::field<&Settings::processing_location>("processing_location", {.defaulted = true}),
      json::field<&Settings::legacy_processing>("legacy_processing", {.skip = json::Skip::IfAbsent}),
      json::field<&Settings::display_language>("display_language", {.skip = json::Skip::IfAbsent}),
      json::field<&Settings::generation_language>("generation_language", {.defaulted = true}),
      json::field<&Settings::title_generation_model>("title_generation_model"),
      json::field<&Settings::diarization_max_speakers>("diarization_max_speakers", {.skip = json::Skip::IfAbsent}),
      json::field<&Settings::tuning>("tuning", {.defaulted = true, .skip = json::Skip::IfDefault}),
  });
  return d;
}

namespace {

class SituationsVisitor final : public json::Visitor {
 public:
  explicit SituationsVisitor(SituationPreferences& out) : out_(out) {}
  std::string expecting() const override { return "a map"; }
  json::Status visit_map(json::MapAccess& map) override {
    const json::EnumDesc& kinds = json_describe(json::Tag<SituationKind>{});
    for (;;) {
      bool has = false;
      std::string_view key;
      VD_JSON_TRY(map.next_key(key, has));
      if (!has) return nullptr;
      std::optional<SituationKind> kind;
      for (std::size_t i = 0; i < kinds.names.size(); ++i) {
        if (kinds.names[i] == key) kind = static_cast<SituationKind>(kinds.values[i]);
      }
      if (!kind) return json::unknown_variant(key, kinds.names);
      SituationPreference pref;
      VD_JSON_TRY(map.next_value([&](json::Deserializer& d) { return json::Codec<SituationPreference>::read(d, pref); }));
      out_.entries.insert_or_assign(*kind, std::move(pref));
    }
  }

 private:
  SituationPreferences& out_;
};

}  // namespace

json::Status json_read(json::Deserializer& d, SituationPreferences& out) {
  out.entries.clear();
  SituationsVisitor v(out);
  return d.deserialize_map(v);
}

void json_write(json::Writer& w, const SituationPreferences& v) {
  const json::EnumDesc& kinds = json_describe(json::Tag<SituationKind>{});
  w.begin_object();
  for (const auto& [kind, pref] : v.entries) {
    for (std::size_t i = 0; i < kinds.values.size(); ++i) {
      if (kinds.values[i] == static_cast<int64_t>(kind)) w.key(kinds.names[i]);
    }
    json::Codec<SituationPreference>::write(w, pref);
  }
  w.end_object();
}

// ---- helpers ---------------------------------------------------------------------------

std::string shortest_decimal(double v) {
  char buf[512];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buf, p);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    if (auto cp = decode_code_point(bytes)) {
      out.append(bytes.substr(0, cp->length));
      bytes.remove_prefix(cp->length);
    } else {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kOldKeys[] = {"transcription_provider", "summary_provider", "diarization_provider"};

bool is_old_key(std::string_view k) {
  for (auto o : kOldKeys) {
    if (o == k) return true;
  }
  return false;
}

std::string json_message(json::Error e) { return std::move(e.message); }

// Rewrites the older top-level provider keys into processing_location / legacy_processing.
Result<void, SettingsError> convert_old_keys(json::ContentMap& map) {
  for (const auto& [k, v] : map) {
    if (k == "processing_location" || k == "legacy_processing") {
      return fail(SettingsError::invalid("conflicting old and new processing settings"));
    }
  }
  json::ContentMap providers;
  for (auto name : kOldKeys) providers.push_back({std::string(name), json::Content{std::string("cloud")}});
  json::ContentMap rest;
  for (auto& [k, v] : map) {
    if (!is_old_key(k)) {
      rest.push_back({std::move(k), std::move(v)});
      continue;
    }
    for (auto& [pk, pv] : providers) {
      if (pk == k) pv = std::move(v);
    }
  }
  auto read = json::from_content<ProcessingProviders>(json::Content{providers});
  if (!read) return fail(SettingsError::json(json_message(std::move(read).error())));
  const ProcessingProviders& p = *read;
  bool all_cloud = p.transcription_provider == ModelProvider::Cloud && p.summary_provider == ModelProvider::Cloud &&
                   p.diarization_provider == DiarizationProvider::Cloud;
  bool all_local = p.transcription_provider == ModelProvider::Apple && p.summary_provider == ModelProvider::Apple &&
                   p.diarization_provider == DiarizationProvider::Community;
  if (all_cloud || all_local) {
    rest.push_back({"processing_location", json::Content{std::string(all_local ? "local" : "cloud")}});
  } else {
    rest.push_back({"processing_location", json::Content{}});
    json::ContentMap legacy;
    legacy.push_back({"transcription_provider", json::Content{std::string(text_of(p.transcription_provider))}});
    legacy.push_back({"summary_provider", json::Content{std::string(text_of(p.summary_provider))}});
    legacy.push_back({"diarization_provider", json::Content{std::string(text_of(p.diarization_provider))}});
    rest.push_back({"legacy_processing", json::Content{std::move(legacy)}});
  }
  map = std::move(rest);
  return {};
}

}  // namespace

// ---- operations ------------------------------------------------------------------------

Settings Settings::new_for(const fs::path& profile_root) {
  Settings s;
  s.storage_root = (profile_root / "data").native();
  s.audio_storage_root = (profile_root / "audio").native();
  s.recording_root = (profile_root / "recording").native();
  return s;
}

Result<Settings, SettingsError> Settings::read(const fs::path& path) {
  auto text = vd::read_file(path);
  if (!text) return fail(SettingsError::read(errno_text(text.error().code)));
  return from_text(*text);
}

Result<Settings, SettingsError> Settings::from_text(std::string_view text) {
  json::Content content;
  {
    json::TextDeserializer d(text);
    json::Status s = json::buffer_content(d, content);
    if (!s) s = d.end();
    if (s) return fail(SettingsError::json(json_message(json::to_error(std::move(s)))));
  }
  Result<Settings, json::Error> read = Settings{};
  auto* map = std::get_if<json::ContentMap>(&content.v);
  bool has_old = false;
  if (map != nullptr) {
    for (const auto& [k, v] : *map) has_old = has_old || is_old_key(k);
  }
  if (has_old) {
    auto converted = convert_old_keys(*map);
    if (!converted) return fail(std::move(converted).error());
    read = json::from_content<Settings>(content);
  } else {
    // Read from the text itself so that messages carry their positions.
    read = json::from_text<Settings>(text);
  }
  if (!read) return fail(SettingsError::json(json_message(std::move(read).error())));
  auto valid = validate(*read);
  if (!valid) return fail(SettingsError::invalid(std::move(valid).error()));
  return std::move(read).value();
}

Result<void, std::string> Settings::validate(const Settings& s) {
  if (s.processing_location.has_value() == s.legacy_processing.has_value()) {
    return fail(std::string("choose one processing_location or preserve legacy_processing, not both"));
  }
  if (s.schema_version != 1) return fail(std::string("unsupported schema version"));
  if (s.recording_retention_hours < 1 || s.recording_retention_hours > 8760 || s.recording_max_gib < 1 ||
      s.recording_max_gib > 10240) {
    return fail(std::string("retention must be 1\u20138760 hours and capacity 1\u201310240 GiB"));
  }
  auto values = Settings::values(s);
  auto config = RawConfig::from_values(values, ConfigSource::Settings).merge_missing(RawConfig::defaults()).validate();
  if (!config) return fail(config.error().text());
  auto recording = RecordingConfig::from_values(values);
  if (!recording) return fail(recording.error().text());
  if ((fs::path(s.recording_root) / "recorder.sock").native().size() >= 104) {
    return fail(std::string("recording path is too long for the socket"));
  }
  return {};
}

std::map<std::string, std::string> Settings::values(const Settings& s) {
  std::map<std::string, std::string> m;
  auto u = [](uint64_t v) { return std::to_string(v); };
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  auto lang = [](domain::Language l) { return std::string(l == domain::Language::En ? "en" : "ja"); };
  m["VIDUZA_DAZO_PROCESSING_MODE"] = text_of(s.processing_mode);
  if (s.processing_location) m["VIDUZA_DAZO_PROCESSING_LOCATION"] = text_of(*s.processing_location);
  if (s.legacy_processing) {
    m["VIDUZA_DAZO_TRANSCRIPTION_PROVIDER"] = text_of(s.legacy_processing->transcription_provider);
    m["VIDUZA_DAZO_SUMMARY_PROVIDER"] = text_of(s.legacy_processing->summary_provider);
    m["VIDUZA_DAZO_DIARIZATION_PROVIDER"] = text_of(s.legacy_processing->diarization_provider);
  }
  m["VIDUZA_DAZO_GENERATION_LANGUAGE"] = lang(s.generation_language);
  m["VIDUZA_DAZO_DISPLAY_LANGUAGE"] = lang(s.display_language.value_or(domain::Language::Ja));
  m["VIDUZA_DAZO_STORAGE_ROOT"] = lossy_utf8(s.storage_root);
  m["VIDUZA_DAZO_AUDIO_STORAGE_ROOT"] = lossy_utf8(s.audio_storage_root);
  m["VIDUZA_DAZO_RECORDING_ROOT"] = lossy_utf8(s.recording_root);
  m["VIDUZA_DAZO_RECORDING_RETENTION_HOURS"] = u(s.recording_retention_hours);
  m["VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED"] = b(s.audio_compression_enabled);
  m["VIDUZA_DAZO_RECORDING_MAX_GIB"] = u(s.recording_max_gib);
  m["VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE"] = s.transcription_language;
  m["VIDUZA_DAZO_TRANSCRIPTION_PIPELINE"] = s.transcription_pipeline;
  m["VIDUZA_DAZO_TITLE_GENERATION_MODEL"] = s.title_generation_model;
  if (s.diarization_max_speakers) m["VIDUZA_DAZO_DIARIZATION_MAX_SPEAKERS"] = u(*s.diarization_max_speakers);
  const Tuning& t = s.tuning;
  auto put = [&](const char* key, const std::optional<uint64_t>& v) {
    if (v) m[key] = u(*v);
  };
  auto putf = [&](const char* key, const std::optional<double>& v) {
    if (v) m[key] = shortest_decimal(*v);
  };
  put("VIDUZA_DAZO_RECORDING_DURATION_SECONDS", t.recording_duration_seconds);
  put("VIDUZA_DAZO_CAPTURE_DURATION_SECONDS", t.capture_duration_seconds);
  put("VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS", t.capture_overlap_seconds);
  put("VIDUZA_DAZO_SPEAKER_SAMPLE_DURATION_SECONDS", t.speaker_sample_duration_seconds);
  put("VIDUZA_DAZO_TRANSCRIPTION_MAX_DURATION_SECONDS", t.transcription_max_duration_seconds);
  putf("VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS", t.capture_silence_threshold_dbfs);
  put("VIDUZA_DAZO_CAPTURE_SILENCE_MIN_DURATION_MS", t.capture_silence_min_duration_ms);
  put("VIDUZA_DAZO_CAPTURE_TAIL_SILENCE_MIN_DURATION_MS", t.capture_tail_silence_min_duration_ms);
  put("VIDUZA_DAZO_MERGE_MIN_OVERLAP_CHARS", t.merge_min_overlap_chars);
  putf("VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO", t.merge_alignment_ratio);
  putf("VIDUZA_DAZO_MERGE_TRIGRAM_SIMILARITY", t.merge_trigram_similarity);
  put("VIDUZA_DAZO_TITLE_GENERATION_MAX_INPUT_CHARS", t.title_generation_max_input_chars);
  if (t.debug) m["VIDUZA_DAZO_DEBUG"] = b(*t.debug);
  return m;
}

std::string Settings::to_file_text() const { return json::to_pretty(*this) + "\n"; }

Result<std::string, SettingsError> Settings::file_text() const {
  for (const std::string* path : {&storage_root, &audio_storage_root, &recording_root}) {
    if (!is_valid_utf8(*path)) return fail(SettingsError::json(kInvalidUtf8Path));
  }
  return to_file_text();
}

}  // namespace vd::config
