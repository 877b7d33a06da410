#include "config/config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/text.hpp"
#include "config/parsers.hpp"

namespace vd::config {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, kConfigKeyCount> kKeyNames = {
    "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED",
    "VIDUZA_DAZO_PROCESSING_LOCATION",
    "RIVIREZO_API_KEY",
    "VIDUZA_DAZO_PROCESSING_MODE",
    "OPENAI_API_KEY",
    "PYANNOTE_API_KEY",
    "VIDUZA_DAZO_RECORDING_DURATION_SECONDS",
    "VIDUZA_DAZO_CAPTURE_DURATION_SECONDS",
    "VIDUZA_DAZO_CAPTURE_OVERLAP_SECONDS",
    "VIDUZA_DAZO_CAPTURE_SILENCE_THRESHOLD_DBFS",
    "VIDUZA_DAZO_CAPTURE_SILENCE_MIN_DURATION_MS",
    "VIDUZA_DAZO_CAPTURE_TAIL_SILENCE_MIN_DURATION_MS",
    "VIDUZA_DAZO_SPEAKER_SAMPLE_DURATION_SECONDS",
    "VIDUZA_DAZO_TRANSCRIPTION_LANGUAGE",
    "VIDUZA_DAZO_TRANSCRIPTION_MAX_DURATION_SECONDS",
    "VIDUZA_DAZO_TRANSCRIPTION_PIPELINE",
    "VIDUZA_DAZO_TRANSCRIPTION_PROVIDER",
    "VIDUZA_DAZO_SUMMARY_PROVIDER",
    "VIDUZA_DAZO_DIARIZATION_PROVIDER",
    "VIDUZA_DAZO_DIARIZATION_MAX_SPEAKERS",
    "VIDUZA_DAZO_MERGE_MIN_OVERLAP_CHARS",
    "VIDUZA_DAZO_MERGE_ALIGNMENT_RATIO",
    "VIDUZA_DAZO_MERGE_TRIGRAM_SIMILARITY",
    "VIDUZA_DAZO_DISPLAY_LANGUAGE",
    "VIDUZA_DAZO_GENERATION_LANGUAGE",
    "VIDUZA_DAZO_TITLE_GENERATION_MODEL",
    "VIDUZA_DAZO_TITLE_GENERATION_MAX_INPUT_CHARS",
    "VIDUZA_DAZO_DEBUG",
    "VIDUZA_DAZO_STORAGE_ROOT",
    "VIDUZA_DAZO_AUDIO_STORAGE_ROOT",
};

using K = ConfigKey;
using E = ConfigValidationError;
using EK = ConfigValidationError::Kind;

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

}  // namespace

std::string_view label_of(ConfigSource s) {
  switch (s) {
    case ConfigSource::DotEnv: return ".env";
    case ConfigSource::Settings: return "settings.json";
    case ConfigSource::Default: return "default";
    case ConfigSource::Environment: return "environment";
  }
  return "default";
}

std::string_view name_of(ConfigKey key) { return kKeyNames[static_cast<std::size_t>(key)]; }

std::optional<ConfigKey> key_named(std::string_view name) {
  for (std::size_t i = 0; i < kConfigKeyCount; ++i) {
    if (kKeyNames[i] == name) return static_cast<ConfigKey>(i);
  }
  return std::nullopt;
}

bool is_secret(ConfigKey key) { return key == K::OpenaiApiKey || key == K::PyannoteApiKey || key == K::RivirezoApiKey; }

// ---- RawConfig -------------------------------------------------------------------------

RawConfig RawConfig::from_values(const std::map<std::string, std::string>& values, ConfigSource source) {
  RawConfig raw;
  for (const auto& [k, v] : values) {
    if (auto key = key_named(k)) raw.set(*key, RawEntry{v, source});
  }
  return raw;
}

RawConfig RawConfig::defaults() {
  RawConfig raw;
  raw.set(K::RecordingDurationSeconds, {"360", ConfigSource::Default});
  raw.set(K::CaptureDurationSeconds, {"480", ConfigSource::Default});
  raw.set(K::CaptureOverlapSeconds, {"15", ConfigSource::Default});
  raw.set(K::SpeakerSampleDurationSeconds, {"6", ConfigSource::Default});
  return raw;
}

RawConfig RawConfig::merge_missing(const RawConfig& other) const {
  RawConfig out = *this;
  for (std::size_t i = 0; i < kConfigKeyCount; ++i) {
    if (!out.entries_[i]) out.entries_[i] = other.entries_[i];
  }
  return out;
}

// ---- errors ----------------------------------------------------------------------------

E E::missing(std::string_view name) {
  E e;
  e.kind = EK::MissingRequiredValue;
  e.name = name;
  return e;
}

E E::empty(std::string_view name, ConfigSource source) {
  E e;
  e.kind = EK::EmptyValue;
  e.name = name;
  e.source = source;
  return e;
}

E E::with_value(Kind kind, std::string_view name, std::string value, ConfigSource source) {
  E e;
  e.kind = kind;
  e.name = name;
  e.value = std::move(value);
  e.source = source;
  return e;
}

std::string E::text() const {
  std::string n(name);
  std::string src(label_of(source));
  auto valued = [&](const char* what) { return std::string(what) + " for " + n + " from " + src + ": " + value; };
  switch (kind) {
    case EK::MissingRequiredValue: return "missing required value: " + n;
    case EK::EmptyValue: return "empty value for " + n + " from " + src;
    case EK::InvalidBooleanValue: return valued("invalid boolean value");
    case EK::InvalidPositiveIntegerValue: return valued("invalid positive integer value");
    case EK::InvalidUnitIntervalValue: return valued("invalid unit interval value");
    case EK::InvalidTranscriptionLanguageModeValue: return valued("invalid transcription language mode value");
    case EK::InvalidModelProvider:
      return "invalid model provider for " + n + ": " + value +
             " (expected local or cloud for processing location, cloud or byok for processing mode, cloud or apple "
             "for ASR/summary, cloud or community for diarization)";
    case EK::InvalidTranscriptionPipelineValue: return valued("invalid transcription pipeline value");
    case EK::InvalidNegativeDecibelValue: return valued("invalid negative dBFS value");
    case EK::InvalidCaptureOverlap:
      return n + " from " + src + " must be smaller than " + std::string(other_name) +
             ": overlap_seconds=" + std::to_string(first) + " capture_duration_seconds=" + std::to_string(second);
    case EK::InvalidTailSilenceDuration:
      return n + " from " + src + " must be smaller than or equal to " + std::string(other_name) +
             ": tail_silence_duration_ms=" + std::to_string(first) + " silence_duration_ms=" + std::to_string(second);
    case EK::RelativePathValue: return "relative path is not allowed for " + n + " from " + src + ": " + value;
  }
  return {};
}

std::string ConfigError::text() const {
  switch (kind) {
    case Kind::ReadDotEnv: return "failed to read .env: " + dotenv.text;
    case Kind::Settings: return settings.text();
    case Kind::InvalidConfig: {
      std::string out = "invalid config: ";
      for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) out += "; ";
        out += errors[i].text();
      }
      return out;
    }
  }
  return {};
}

// ---- parsers ---------------------------------------------------------------------------

std::optional<double> parse_decimal_float(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto lower = [](std::string_view x) {
    std::string out(x);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  std::string word = lower(s);
  if (word == "inf" || word == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (word == "nan") return std::nan("");
  // digits [. digits] | . digits, then an optional exponent.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  const std::size_t frac_start = i + 1;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  // The written exponent, saturated far beyond any double's range.
  constexpr std::int64_t kExponentCap = 1'000'000'000;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), kExponentCap);
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity and too small as zero, like any IEEE parser. Which one is
    // decided by the decimal exponent of the first significant digit, so long digit strings
    // with or without an exponent of either sign land on the right side.
    std::int64_t magnitude = 0;
    std::size_t leading_zeros = 0;
    while (leading_zeros < int_digits && s[leading_zeros] == '0') ++leading_zeros;
    if (leading_zeros < int_digits) {
      magnitude = static_cast<std::int64_t>(int_digits - leading_zeros) - 1;
    } else {
      std::size_t k = 0;
      while (k < frac_digits && s[frac_start + k] == '0') ++k;
      magnitude = -static_cast<std::int64_t>(k) - 1;
    }
    v = magnitude + exponent >= 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || p != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

Result<bool, E> parse_bool(const RawEntry& e, std::string_view name) {
  if (blank(e.value)) return fail(E::empty(name, e.source));
  const std::string& v = e.value;
  if (v == "1" || v == "true" || v == "TRUE" || v == "yes" || v == "YES") return true;
  if (v == "0" || v == "false" || v == "FALSE" || v == "no" || v == "NO") return false;
  return fail(E::with_value(EK::InvalidBooleanValue, name, e.value, e.source));
}

Result<uint64_t, E> parse_positive_integer(const RawEntry& e, std::string_view name) {
  if (blank(e.value)) return fail(E::empty(name, e.source));
  std::string_view s = e.value;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  uint64_t v = 0;
  auto bad = [&] { return fail(E::with_value(EK::InvalidPositiveIntegerValue, name, e.value, e.source)); };
  if (s.empty()) return bad();
  for (char c : s) {
    if (c < '0' || c > '9') return bad();
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v == 0) return bad();
  return v;
}

Result<double, E> parse_unit_interval(const RawEntry& e, std::string_view name) {
  if (blank(e.value)) return fail(E::empty(name, e.source));
  auto v = parse_decimal_float(e.value);
  if (!v || std::isnan(*v) || *v < 0.0 || *v > 1.0) {
    return fail(E::with_value(EK::InvalidUnitIntervalValue, name, e.value, e.source));
  }
  return *v;
}

Result<double, E> parse_negative_decibel(const RawEntry& e, std::string_view name) {
  if (blank(e.value)) return fail(E::empty(name, e.source));
  auto v = parse_decimal_float(e.value);
  if (!v || !std::isfinite(*v) || *v >= 0.0) {
    return fail(E::with_value(EK::InvalidNegativeDecibelValue, name, e.value, e.source));
  }
  return *v;
}

Result<fs::path, E> parse_absolute_path(const RawEntry& e, std::string_view name) {
  if (blank(e.value)) return fail(E::empty(name, e.source));
  if (e.value[0] != '/') return fail(E::with_value(EK::RelativePathValue, name, e.value, e.source));
  return fs::path(e.value);
}

Result<OutputLanguage, E> parse_output_language(const RawEntry* e, std::string_view name) {
  if (e == nullptr) return OutputLanguage::Ja;
  std::string_view v = trim_white_space(e->value);
  if (v == "ja") return OutputLanguage::Ja;
  if (v == "en") return OutputLanguage::En;
  return fail(E::with_value(EK::InvalidTranscriptionLanguageModeValue, name, e->value, e->source));
}

Result<TranscriptionLanguage, E> parse_transcription_language(const RawEntry& e) {
  const std::string_view name = name_of(K::TranscriptionLanguage);
  std::string_view v = trim_white_space(e.value);
  if (v.empty()) return fail(E::empty(name, e.source));
  if (v == "auto") return TranscriptionLanguage::automatic();
  if (v == "ja" || v == "en") return TranscriptionLanguage::of(std::string(v));
  return fail(E::with_value(EK::InvalidTranscriptionLanguageModeValue, name, e.value, e.source));
}

Result<TranscriptionPipeline, E> parse_transcription_pipeline(const RawEntry& e) {
  const std::string_view name = name_of(K::TranscriptionPipeline);
  std::string_view v = trim_white_space(e.value);
  if (v.empty()) return fail(E::empty(name, e.source));
  if (v == "separated" || v == "legacy") return TranscriptionPipeline::Separated;
  return fail(E::with_value(EK::InvalidTranscriptionPipelineValue, name, e.value, e.source));
}

Result<ModelProvider, E> parse_model_provider(const RawEntry* e, std::string_view name) {
  if (e == nullptr || e->value == "cloud") return ModelProvider::Cloud;
  if (e->value == "apple") return ModelProvider::Apple;
  return fail(E::with_value(EK::InvalidModelProvider, name, e->value, e->source));
}

Result<ProcessingMode, E> parse_processing_mode(const RawEntry* e) {
  if (e == nullptr || e->value == "cloud") return ProcessingMode::Cloud;
  if (e->value == "byok") return ProcessingMode::Byok;
  return fail(E::with_value(EK::InvalidModelProvider, name_of(K::ProcessingMode), e->value, e->source));
}

// ---- validation ------------------------------------------------------------------------

Result<Config, ConfigError> RawConfig::validate() && {
  std::vector<E> errors;
  Config c;
  auto entry = [&](K k) -> const RawEntry* {
    const auto& e = get(k);
    return e ? &*e : nullptr;
  };
  // Records the error of a failed parse and returns the value when there is one.
  auto take = [&](auto&& r) {
    using T = std::decay_t<decltype(r.value())>;
    std::optional<T> out;
    if (r.ok()) out = std::move(r).value();
    else errors.push_back(std::move(r).error());
    return out;
  };
  auto positive = [&](K k) -> std::optional<uint64_t> {
    const RawEntry* e = entry(k);
    if (e == nullptr) {
      errors.push_back(E::missing(name_of(k)));
      return std::nullopt;
    }
    return take(parse_positive_integer(*e, name_of(k)));
  };
  auto positive_or = [&](K k, uint64_t fallback) -> std::optional<uint64_t> {
    const RawEntry* e = entry(k);
    if (e == nullptr) return fallback;
    return take(parse_positive_integer(*e, name_of(k)));
  };

  // 1-2. Processing mode and location.
  if (auto v = take(parse_processing_mode(entry(K::ProcessingMode)))) c.processing_mode = *v;
  bool local = false;
  if (const RawEntry* e = entry(K::ProcessingLocation)) {
    if (e->value == "local") local = true;
    else if (e->value != "cloud")
      errors.push_back(E::with_value(EK::InvalidModelProvider, name_of(K::ProcessingLocation), e->value, e->source));
  }
  // 3-5. Providers, defaulted from the location.
  for (K k : {K::TranscriptionProvider, K::SummaryProvider}) {
    RawEntry fallback{local ? "apple" : "cloud", ConfigSource::Default};
    const RawEntry* e = entry(k);
    auto v = take(parse_model_provider(e ? e : &fallback, name_of(k)));
    if (v) (k == K::TranscriptionProvider ? c.transcription_provider : c.summary_provider) = *v;
  }
  if (const RawEntry* e = entry(K::DiarizationProvider)) {
    if (e->value == "cloud") c.diarization_provider = DiarizationProvider::Cloud;
    else if (e->value == "community") c.diarization_provider = DiarizationProvider::Community;
    else errors.push_back(E::with_value(EK::InvalidModelProvider, name_of(K::DiarizationProvider), e->value, e->source));
  } else {
    c.diarization_provider = local ? DiarizationProvider::Community : DiarizationProvider::Cloud;
  }
  // 6. API keys.
  if (const RawEntry* e = entry(K::OpenaiApiKey)) {
    c.openai_api_key = e->value;
    c.openai_api_key_source = e->source;
  } else {
    c.openai_api_key.clear();
    c.openai_api_key_source = ConfigSource::Environment;
  }
  if (const RawEntry* e = entry(K::PyannoteApiKey)) {
    if (blank(e->value)) errors.push_back(E::empty(name_of(K::PyannoteApiKey), e->source));
    else c.pyannote_api_key = e->value;
  }
  // 7-9. Durations.
  auto recording = positive(K::RecordingDurationSeconds);
  auto capture = positive(K::CaptureDurationSeconds);
  auto overlap = positive(K::CaptureOverlapSeconds);
  ConfigSource overlap_source = entry(K::CaptureOverlapSeconds) ? entry(K::CaptureOverlapSeconds)->source : ConfigSource::Default;
  // 10. Silence threshold.
  if (const RawEntry* e = entry(K::CaptureSilenceThresholdDbfs)) {
    if (auto v = take(parse_negative_decibel(*e, name_of(K::CaptureSilenceThresholdDbfs)))) c.capture_silence_threshold_dbfs = *v;
  }
  // 11-12. Silence durations.
  auto silence = positive_or(K::CaptureSilenceMinDurationMs, 700);
  auto tail = positive_or(K::CaptureTailSilenceMinDurationMs, 250);
  // An absent tail reports the default as its source.
  ConfigSource tail_source = entry(K::CaptureTailSilenceMinDurationMs) ? entry(K::CaptureTailSilenceMinDurationMs)->source : ConfigSource::Default;
  // 13-14. Flags.
  if (const RawEntry* e = entry(K::AudioCompressionEnabled)) {
    c.audio_compression_enabled = take(parse_bool(*e, name_of(K::AudioCompressionEnabled))).value_or(false);
  }
  if (const RawEntry* e = entry(K::Debug)) c.debug_enabled = take(parse_bool(*e, name_of(K::Debug))).value_or(false);
  // 15. Speaker sample duration.
  auto sample = positive(K::SpeakerSampleDurationSeconds);
  // 16-18. Languages.
  if (const RawEntry* e = entry(K::TranscriptionLanguage)) {
    if (auto v = take(parse_transcription_language(*e))) c.transcription_language = *v;
  }
  if (auto v = take(parse_output_language(entry(K::DisplayLanguage), name_of(K::DisplayLanguage)))) c.display_language = *v;
  if (auto v = take(parse_output_language(entry(K::GenerationLanguage), name_of(K::GenerationLanguage)))) c.generation_language = *v;
  // 19-21.
  if (auto v = positive_or(K::TranscriptionMaxDurationSeconds, 10800)) c.transcription_max_duration_seconds = *v;
  {
    RawEntry fallback{"separated", ConfigSource::Default};
    const RawEntry* e = entry(K::TranscriptionPipeline);
    if (auto v = take(parse_transcription_pipeline(e ? *e : fallback))) c.transcription_pipeline = *v;
  }
  if (const RawEntry* e = entry(K::DiarizationMaxSpeakers)) {
    c.diarization_max_speakers = take(parse_positive_integer(*e, name_of(K::DiarizationMaxSpeakers)));
  }
  // 22-23. Storage roots.
  std::optional<fs::path> storage;
  if (const RawEntry* e = entry(K::StorageRoot)) storage = take(parse_absolute_path(*e, name_of(K::StorageRoot)));
  else errors.push_back(E::missing(name_of(K::StorageRoot)));
  std::optional<fs::path> audio;
  if (const RawEntry* e = entry(K::AudioStorageRoot)) audio = take(parse_absolute_path(*e, name_of(K::AudioStorageRoot)));
  else audio = storage;
  // 24-28. Merger and title generation.
  if (auto v = positive_or(K::MergeMinOverlapChars, 10)) c.merge_min_overlap_chars = *v;
  if (const RawEntry* e = entry(K::MergeAlignmentRatio)) {
    if (auto v = take(parse_unit_interval(*e, name_of(K::MergeAlignmentRatio)))) c.merge_alignment_ratio = *v;
  }
  if (const RawEntry* e = entry(K::MergeTrigramSimilarity)) {
    if (auto v = take(parse_unit_interval(*e, name_of(K::MergeTrigramSimilarity)))) c.merge_trigram_similarity = *v;
  }
  if (const RawEntry* e = entry(K::TitleGenerationModel)) {
    if (blank(e->value)) errors.push_back(E::empty(name_of(K::TitleGenerationModel), e->source));
    else c.title_generation_model = e->value;
  }
  if (auto v = positive_or(K::TitleGenerationMaxInputChars, 120000)) c.title_generation_max_input_chars = *v;
  // 29-30. Relations.
  if (capture && overlap && *overlap >= *capture) {
    E e;
    e.kind = EK::InvalidCaptureOverlap;
    e.name = name_of(K::CaptureOverlapSeconds);
    e.other_name = name_of(K::CaptureDurationSeconds);
    e.first = *overlap;
    e.second = *capture;
    e.source = overlap_source;
    errors.push_back(std::move(e));
  }
  if (silence && tail && *tail > *silence) {
    E e;
    e.kind = EK::InvalidTailSilenceDuration;
    e.name = name_of(K::CaptureTailSilenceMinDurationMs);
    e.other_name = name_of(K::CaptureSilenceMinDurationMs);
    e.first = *tail;
    e.second = *silence;
    e.source = tail_source;
    errors.push_back(std::move(e));
  }
  // 31.
  if (!errors.empty()) return fail(ConfigError::invalid(std::move(errors)));
  c.recording_duration_seconds = *recording;
  c.capture_duration_seconds = *capture;
  c.capture_overlap_seconds = *overlap;
  c.capture_silence_min_duration_ms = *silence;
  c.capture_tail_silence_min_duration_ms = *tail;
  c.speaker_sample_duration_seconds = *sample;
  c.storage_root = *storage;
  c.audio_storage_root = *audio;
  c.transcription_keywords.clear();
  c.cloud_asr_mode.reset();
  c.requested = domain::ProcessingLocation::Default;
  return c;
}

// ---- Config ----------------------------------------------------------------------------

std::string Config::debug_text() const {
  auto q = [](std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    return out + "\"";
  };
  auto u = [](uint64_t v) { return std::to_string(v); };
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  std::string out = "Config { ";
  out += "storage_root: " + q(storage_root.native());
  out += ", audio_storage_root: " + q(audio_storage_root.native());
  out += ", processing_mode: " + std::string(text_of(processing_mode));
  out += ", transcription_provider: " + std::string(text_of(transcription_provider));
  out += ", summary_provider: " + std::string(text_of(summary_provider));
  out += ", diarization_provider: " + std::string(text_of(diarization_provider));
  out += ", cloud_asr_mode: " + std::string(!cloud_asr_mode ? "None"
                                             : *cloud_asr_mode == domain::CloudAsrMode::LiteJa ? "Some(lite_ja)"
                                                                                               : "Some(quality)");
  out += ", requested: " + std::string(requested == domain::ProcessingLocation::Local ? "local"
                                       : requested == domain::ProcessingLocation::Cloud ? "cloud"
                                                                                        : "default");
  // Secrets: presence only.
  out += ", openai_api_key: " + std::string(openai_api_key.empty() ? "\"\"" : "<redacted>");
  out += ", openai_api_key_source: " + std::string(label_of(openai_api_key_source));
  out += ", pyannote_api_key: " + std::string(pyannote_api_key ? "Some(<redacted>)" : "None");
  out += ", transcription_language: " + transcription_language.text();
  out += ", display_language: " + std::string(text_of(display_language));
  out += ", generation_language: " + std::string(text_of(generation_language));
  out += ", transcription_pipeline: " + std::string(text_of(transcription_pipeline));
  out += ", transcription_keywords: [";
  for (std::size_t i = 0; i < transcription_keywords.size(); ++i) {
    if (i > 0) out += ", ";
    out += q(transcription_keywords[i].text());
  }
  out += "]";
  out += ", recording_duration_seconds: " + u(recording_duration_seconds);
  out += ", capture_duration_seconds: " + u(capture_duration_seconds);
  out += ", capture_overlap_seconds: " + u(capture_overlap_seconds);
  out += ", capture_silence_threshold_dbfs: " + shortest_decimal(capture_silence_threshold_dbfs);
  out += ", capture_silence_min_duration_ms: " + u(capture_silence_min_duration_ms);
  out += ", capture_tail_silence_min_duration_ms: " + u(capture_tail_silence_min_duration_ms);
  out += ", speaker_sample_duration_seconds: " + u(speaker_sample_duration_seconds);
  out += ", transcription_max_duration_seconds: " + u(transcription_max_duration_seconds);
  out += ", diarization_max_speakers: " + (diarization_max_speakers ? "Some(" + u(*diarization_max_speakers) + ")" : std::string("None"));
  out += ", merge_min_overlap_chars: " + u(merge_min_overlap_chars);
  out += ", merge_alignment_ratio: " + shortest_decimal(merge_alignment_ratio);
  out += ", merge_trigram_similarity: " + shortest_decimal(merge_trigram_similarity);
  out += ", title_generation_model: " + q(title_generation_model);
  out += ", title_generation_max_input_chars: " + u(title_generation_max_input_chars);
  out += ", audio_compression_enabled: " + b(audio_compression_enabled);
  out += ", debug_enabled: " + b(debug_enabled);
  out += " }";
  return out;
}

Result<Config, ConfigError> Config::from_path(const fs::path& path, const platform::Environment& env) {
  auto raw = RawConfig::resolve(path, env);
  if (!raw) return fail(std::move(raw).error());
  return std::move(raw).value().validate();
}

}  // namespace vd::config
