#include "config/recording.hpp"

#include <sys/stat.h>

#include <charconv>
#include <limits>

#include "common/text.hpp"
#include "config/dotenv.hpp"
#include "config/resolve.hpp"
#include "config/settings.hpp"

namespace vd::config {

namespace fs = std::filesystem;
using RK = RecordingConfigError::Kind;

namespace {

constexpr const char* kRoot = "VIDUZA_DAZO_RECORDING_ROOT";
constexpr const char* kRetention = "VIDUZA_DAZO_RECORDING_RETENTION_HOURS";
constexpr const char* kMaxGib = "VIDUZA_DAZO_RECORDING_MAX_GIB";
constexpr const char* kCompression = "VIDUZA_DAZO_AUDIO_COMPRESSION_ENABLED";
constexpr const char* kExecutionRoot = "VIDUZA_DAZO_RECORDING_EXECUTION_ROOT";

RecordingConfigError error(RK kind, std::string name, std::string detail) { return {kind, std::move(name), std::move(detail)}; }

}  // namespace

std::string RecordingConfigError::text() const {
  switch (kind) {
    case RK::ReadEnvFile: return "failed to read .env: " + detail;
    case RK::Invalid: return detail;
    case RK::MissingValue: return "missing required value: " + name;
    case RK::BlankValue: return "empty value for " + name;
    case RK::NotPositiveInteger: return name + " must be a positive integer: " + detail;
    case RK::TooLarge: return name + " is too large";
    case RK::RelativePath: return "relative path is not allowed for " + name + ": " + detail;
    case RK::NotLocalRoot: return "recording root must be local and outside iCloud Drive: " + detail;
  }
  return detail;
}

Result<uint64_t, RecordingConfigError> resolve_positive_u64(const std::map<std::string, std::string>& values,
                                                            std::string_view key, uint64_t fallback) {
  auto it = values.find(std::string(key));
  if (it == values.end()) return fallback;
  const std::string& text = it->second;
  auto bad = [&] { return fail(error(RK::NotPositiveInteger, std::string(key), text)); };
  std::string_view s = text;
  if (s.empty() || s == "+" || s == "-") return bad();
  if (s[0] == '+') s.remove_prefix(1);
  for (char c : s) {
    if (c < '0' || c > '9') return bad();
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v == 0) return bad();
  return v;
}

Result<RecordingConfig, RecordingConfigError> RecordingConfig::from_values(const std::map<std::string, std::string>& values) {
  auto it = values.find(kRoot);
  if (it == values.end()) return fail(error(RK::MissingValue, kRoot, ""));
  const std::string& root = it->second;
  if (trim_white_space(root).empty()) return fail(error(RK::BlankValue, kRoot, ""));
  if (root[0] != '/') return fail(error(RK::RelativePath, kRoot, root));
  for (const auto& part : fs::path(root)) {
    if (part.native() == "Mobile Documents") return fail(error(RK::NotLocalRoot, "", root));
  }
  auto hours = resolve_positive_u64(values, kRetention, 72);
  if (!hours) return fail(std::move(hours).error());
  auto gib = resolve_positive_u64(values, kMaxGib, 30);
  if (!gib) return fail(std::move(gib).error());
  bool compression = false;
  if (auto c = values.find(kCompression); c != values.end()) {
    const std::string& v = c->second;
    if (v == "1" || v == "yes" || v == "YES" || v == "true" || v == "TRUE") compression = true;
    else if (v == "0" || v == "no" || v == "NO" || v == "false" || v == "FALSE") compression = false;
    else return fail(error(RK::Invalid, "", "Invalid audio compression setting"));
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (*hours > kMax / 3600) return fail(error(RK::TooLarge, kRetention, ""));
  if (*gib >= (uint64_t{1} << 34)) return fail(error(RK::TooLarge, kMaxGib, ""));
  RecordingConfig rc;
  rc.recording_root = root;
  rc.retention = std::chrono::duration<uint64_t>(*hours * 3600);
  rc.max_bytes = *gib * 1073741824ULL;
  rc.audio_compression_enabled = compression;
  return rc;
}

Result<RecordingConfig, RecordingConfigError> RecordingConfig::from_path(const fs::path& path,
                                                                        const platform::Environment& env) {
  std::map<std::string, std::string> values;
  bool settings_case = is_settings_path(path);
  if (settings_case) {
    auto settings = Settings::read(path);
    if (!settings) return fail(error(RK::Invalid, "", settings.error().text()));
    values = Settings::values(*settings);
  } else {
    auto pairs = read_dotenv(path, env);
    if (!pairs) return fail(error(RK::ReadEnvFile, "", pairs.error().text));
    if (*pairs) {
      for (const auto& p : **pairs) values.insert_or_assign(p.key, p.value);
    }
    for (const char* key : {kRoot, kRetention, kMaxGib, kCompression}) {
      if (auto v = env.get(key)) values.insert_or_assign(key, *v);
    }
  }
  if (auto v = env.get(kExecutionRoot)) values.insert_or_assign(kRoot, *v);
  auto rc = from_values(values);
  if (!rc) return fail(std::move(rc).error());
  if (settings_case) rc->max_bytes = std::numeric_limits<uint64_t>::max();
  return std::move(rc).value();
}

}  // namespace vd::config
