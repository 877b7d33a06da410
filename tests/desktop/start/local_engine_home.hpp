#pragma once
// A temporary home in which the real engine transcribes on the device for an unmanaged desktop
// connection: a copy of the engine beside a wrapper of the on-device helper that reports the
// on-device models as prepared (this machine has none) and runs the real helper for everything
// else, the codec modules it loads, an engine.env naming the storage roots, and a registered
// voice "Me". Shared by the start tests and the start benchmark; needs VD_ENGINE_BINARY,
// VD_APPLE_MODELS_HELPER and VD_BINARY_DIR.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vd::desktop_test {

inline std::filesystem::path local_engine(const std::filesystem::path& home) {
  return home / "engine" / "viduza-dazo";
}

inline void prepare_local_engine_home(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  fs::create_directories(home / "engine");
  fs::copy_file(VD_ENGINE_BINARY, local_engine(home));
  // The engine loads its codec modules from the Frameworks folder beside its own folder.
  fs::create_directory_symlink(fs::path(VD_BINARY_DIR) / "Frameworks", home / "Frameworks");
  const fs::path helper = home / "engine" / "viduza-dazo-apple-models";
  std::ofstream(helper) << "#!/bin/sh\n"
                           "if grep -q '\"mode\":\"status\"' \"$1\"; then\n"
                           "  printf '{\"speech\":{\"state\":\"ready\"},\"summary\":{\"state\":\"ready\"}}' > \"$2\"\n"
                           "  exit 0\n"
                           "fi\n"
                           "exec '" VD_APPLE_MODELS_HELPER "' \"$@\"\n";
  ::chmod(helper.c_str(), 0755);
  std::ofstream(home / "engine.env") << "VIDUZA_DAZO_STORAGE_ROOT=" << (home / "s").string() << "\n"
                                     << "VIDUZA_DAZO_AUDIO_STORAGE_ROOT=" << (home / "a").string() << "\n"
                                     << "VIDUZA_DAZO_RECORDING_ROOT=" << (home / "r").string() << "\n";
  // A registered voice, so that a fixed speaker passes the settings check.
  fs::create_directories(home / "a" / "speakers");
  fs::create_directories(home / "s" / "speakers");
  std::ofstream(home / "a" / "speakers" / "Me.wav") << "RIFF";
  std::ofstream(home / "s" / "speakers" / "Me.embedding.json") << R"({"speaker_id":"Me","model":"m","vector":[1]})";
}

// The desktop's environment: `home` and its XDG folders inside it.
inline std::vector<std::string> home_environment(const std::filesystem::path& home) {
  return {"HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_STATE_HOME=" + (home / "xstate").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "PATH=/usr/bin:/bin"};
}

// A `start_transcription` request for the M4A at `path`, on the device, the microphone fixed to "Me".
inline std::string file_request(const std::string& path, const std::string& keywords = "[]") {
  return R"({"request":{"settings":{"processing_location":"local","pipeline":"default","keywords":)" + keywords +
         R"(,"microphone":{"mode":"fixed","speaker_id":"Me"},"applications":[]},)"
         R"("input":{"kind":"file","path":")" +
         path + R"(","recorded_at":"2026-03-01T10:00:00+09:00"},)"
         R"("language_overrides":{"transcription_language":"en"}},"candidate":null})";
}

}  // namespace vd::desktop_test
