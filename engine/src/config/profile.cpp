#include "config/profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/effects/effects.hpp"

namespace vd::config {

namespace fs = std::filesystem;

std::string ProfileError::text() const {
  switch (kind) {
    case Kind::Io: return io_text;
    case Kind::Settings: return settings.text();
    case Kind::Invalid: return "Invalid desktop profile: " + message;
  }
  return {};
}

namespace {

struct ProfileJson {
  bool audio_compression_enabled = false;
  std::string root;
  std::string config_path;
  uint64_t retention_hours = 0;
  uint64_t max_gib = 0;
};

const json::RecordDesc& json_describe(json::Tag<ProfileJson>) {
  static const auto d = json::record<ProfileJson>("Profile", json::Unknown::Reject, {
      json::field<&ProfileJson::audio_compression_enabled>("audio_compression_enabled"),
      json::field<&ProfileJson::root>("root"),
      json::field<&ProfileJson::config_path>("config_path"),
      json::field<&ProfileJson::retention_hours>("retention_hours"),
      json::field<&ProfileJson::max_gib>("max_gib"),
  });
  return d;
}

}  // namespace

Result<std::string, std::string> Profile::to_json() const {
  if (!is_valid_utf8(root.native()) || !is_valid_utf8(config_path.native())) {
    return fail(std::string(kInvalidUtf8Path));
  }
  ProfileJson j{audio_compression_enabled, root.native(), config_path.native(), retention_hours, max_gib};
  return json::to_compact(j);
}

namespace profile {

namespace {

Result<void, ProfileError> require_absolute(const fs::path& root) {
  if (!root.is_absolute()) return fail(ProfileError::invalid("profile root must be absolute"));
  return {};
}

// Creates what is missing, private; a folder that exists (chosen by the user, or shared like
// /tmp) keeps its mode and owner.
Result<void, ProfileError> make_dir(const fs::path& dir) {
  auto r = create_private_dirs(dir);
  if (!r) return fail(ProfileError::io(r.error().text));
  return {};
}

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

Result<Settings, ProfileError> read_settings(const fs::path& root) {
  auto s = Settings::read(root / "settings.json");
  if (!s) return fail(ProfileError::from_settings(std::move(s).error()));
  return std::move(s).value();
}

Profile view_of(const fs::path& root, const Settings& s) {
  return Profile{s.audio_compression_enabled, root, root / "settings.json", s.recording_retention_hours,
                 s.recording_max_gib};
}

}  // namespace

fs::path resolve_root(const fs::path& support, std::string_view identifier) {
  auto with_legacy = [&](const char* legacy, const char* fresh) {
    fs::path old = support / legacy;
    if (entry_exists(old / "settings.json") || entry_exists(old / "settings.env")) return old;
    return support / fresh;
  };
  if (identifier == "com.vidazir.zozovezor.prd") return with_legacy("vt-prd", "zozovezor");
  if (identifier == "com.vuradizozez.viduza-dazo.desktop") return with_legacy("viduza-dazo-desktop", "zozovezor-stg");
  auto dot = identifier.rfind('.');
  std::string_view tail = dot == std::string_view::npos ? identifier : identifier.substr(dot + 1);
  return support / ("vt-" + std::string(tail));
}

Result<ProfileLock, ProfileError> lock(const fs::path& lock_path, std::string_view busy_message) {
  auto file = FileLock::open(lock_path);
  if (!file) return fail(ProfileError::io(file.error().text));
  auto attempt = file->try_exclusive();
  // Busy or failed alike: the caller's message, the underlying error dropped.
  if (!attempt || *attempt != FileLock::Attempt::Locked) return fail(ProfileError::invalid(std::string(busy_message)));
  return std::move(file).value();
}

Result<void, ProfileError> write_settings(const fs::path& root, const Settings& settings) {
  if (auto v = Settings::validate(settings); !v) {
    return fail(ProfileError::from_settings(SettingsError::invalid(std::move(v).error())));
  }
  auto produced = settings.file_text();
  if (!produced) return fail(ProfileError::from_settings(std::move(produced).error()));
  // Through the shared atomic writer, whose temporary files a killed write leaves are
  // removed again by the next write.
  auto written = platform::effects().replace_file(root / "settings.json", *produced);
  if (!written) return fail(ProfileError::io(std::move(written).error().text));
  return {};
}

Result<Profile, ProfileError> read(const fs::path& root) {
  VD_TRY(require_absolute(root));
  auto s = read_settings(root);
  if (!s) return fail(std::move(s).error());
  return view_of(root, *s);
}

Result<Profile, ProfileError> initialize(const fs::path& root, const LegacySettingsReader& legacy) {
  VD_TRY(require_absolute(root));
  // Every path of the profile is written into settings.json and printed as JSON text: a root
  // that is not UTF-8 could never be read back, so nothing is created for it.
  if (!is_valid_utf8(root.native())) return fail(ProfileError::from_settings(SettingsError::json(kInvalidUtf8Path)));
  VD_TRY(make_dir(root));
  auto settings_lock = lock(root / "settings.lock", kSettingsBusy);
  if (!settings_lock) return fail(std::move(settings_lock).error());

  const fs::path settings_path = root / "settings.json";
  const bool existed = entry_exists(settings_path);
  if (!existed) {
    Settings fresh;
    const fs::path env_path = root / "settings.env";
    if (entry_exists(env_path)) {
      auto converted = legacy ? legacy(root, env_path) : Settings::from_legacy(root, env_path);
      if (!converted) return fail(ProfileError::from_settings(std::move(converted).error()));
      fresh = std::move(converted).value();
    } else {
      fresh = Settings::new_for(root);
    }
    if (auto v = Settings::validate(fresh); !v) {
      return fail(ProfileError::from_settings(SettingsError::invalid(std::move(v).error())));
    }
    // Settings that cannot be written are refused before any folder is made for them.
    if (auto text = fresh.file_text(); !text) return fail(ProfileError::from_settings(std::move(text).error()));
    VD_TRY(make_dir(root / "state"));
    VD_TRY(make_dir(fresh.recording_root));
    auto agent = lock(root / "state" / "agent.lock", "stop the recording agent before migrating settings");
    if (!agent) return fail(std::move(agent).error());
    auto recorder = lock(fs::path(fresh.recording_root) / "recorder-runtime.lock", "stop the recorder before migrating settings");
    if (!recorder) return fail(std::move(recorder).error());
    VD_TRY(write_settings(root, fresh));
    recorder->unlock();
    agent->unlock();
  }

  auto s = read_settings(root);
  if (!s) return fail(std::move(s).error());
  if (existed) {
    for (const auto& [configured, fallback] : {std::pair{s->storage_root, root / "data"},
                                               std::pair{s->audio_storage_root, root / "audio"}}) {
      if (fs::path(configured) == fallback) continue;
      std::error_code ec;
      if (!fs::is_directory(configured, ec)) {
        return fail(ProfileError::invalid("Storage is unavailable: " + configured +
                                          ". Restore access to this folder before continuing."));
      }
    }
  }
  VD_TRY(make_dir(s->storage_root));
  VD_TRY(make_dir(s->audio_storage_root));
  VD_TRY(make_dir(s->recording_root));
  VD_TRY(make_dir(root / "state"));
  return read(root);
}

Result<Profile, ProfileError> save_retention(const fs::path& root, uint64_t hours, std::optional<uint64_t> max_gib) {
  if (hours < 1 || hours > 720) return fail(ProfileError::invalid("Recording retention must be 1\u2013720 hours"));
  VD_TRY(require_absolute(root));
  auto settings_lock = lock(root / "settings.lock", kSettingsBusy);
  if (!settings_lock) return fail(std::move(settings_lock).error());
  auto s = read_settings(root);
  if (!s) return fail(std::move(s).error());
  s->recording_retention_hours = hours;
  if (max_gib) s->recording_max_gib = *max_gib;
  if (auto v = Settings::validate(*s); !v) {
    return fail(ProfileError::from_settings(SettingsError::invalid(std::move(v).error())));
  }
  auto agent = lock(root / "state" / "agent.lock", "stop the recording agent before changing retention");
  if (!agent) return fail(std::move(agent).error());
  auto recorder = lock(fs::path(s->recording_root) / "recorder-runtime.lock", "stop the recorder before changing retention");
  if (!recorder) return fail(std::move(recorder).error());
  VD_TRY(write_settings(root, *s));
  return read(root);
}

Result<Profile, ProfileError> save_audio_compression(const fs::path& root, bool enabled) {
  VD_TRY(require_absolute(root));
  auto settings_lock = lock(root / "settings.lock", kSettingsBusy);
  if (!settings_lock) return fail(std::move(settings_lock).error());
  auto s = read_settings(root);
  if (!s) return fail(std::move(s).error());
  auto agent = lock(root / "state" / "agent.lock", "stop the recording agent before changing audio storage");
  if (!agent) return fail(std::move(agent).error());
  auto recorder =
      lock(fs::path(s->recording_root) / "recorder-runtime.lock", "stop the recorder before changing audio storage");
  if (!recorder) return fail(std::move(recorder).error());
  s->audio_compression_enabled = enabled;
  VD_TRY(write_settings(root, *s));
  return read(root);
}

Result<void, ProfileError> save_processing_location(const fs::path& root, ProcessingDestination location) {
  VD_TRY(require_absolute(root));
  auto settings_lock = lock(root / "settings.lock", kSettingsBusy);
  if (!settings_lock) return fail(std::move(settings_lock).error());
  auto s = read_settings(root);
  if (!s) return fail(std::move(s).error());
  s->processing_location = location;
  s->legacy_processing.reset();
  return write_settings(root, *s);
}

Result<std::optional<ProfileLock>, ProfileError> development_usage_lock(const fs::path& folder) {
  fs::path abs = folder;
  if (!abs.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(ProfileError::io("current folder: " + ec.message()));
    abs = cwd / folder;
  }
  if (!abs.has_filename()) abs = abs.parent_path();
  std::string last = abs.filename().native();
  if ((last != "profile" && last != "empty") || abs.parent_path().filename() != ".dev") {
    return std::optional<ProfileLock>{};
  }
  fs::path dev = abs.parent_path();
  VD_TRY(make_dir(dev));
  auto file = FileLock::open(dev / (last + "-use.lock"));
  if (!file) return fail(ProfileError::io(file.error().text));
  auto attempt = file->try_shared();
  if (!attempt || *attempt != FileLock::Attempt::Locked) {
    return fail(ProfileError::invalid("development data is being refreshed; retry after initialization"));
  }
  return std::optional<ProfileLock>{std::move(file).value()};
}

}  // namespace profile
}  // namespace vd::config
