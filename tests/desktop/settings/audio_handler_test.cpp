// Opening an audio file goes only to the default application of its audio type, which starts
// without the desktop's API keys. The desktop entries and the default-application list lie in
// private XDG folders, set before GIO reads them (each test runs in a process of its own).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "backend/session/audio_handler.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_bytes.hpp"

namespace {

namespace fs = std::filesystem;

struct Folders {
  vd::test::TempDir dir;
  fs::path log() const { return dir.path() / "player.log"; }
  fs::path environment() const { return dir.path() / "player.env"; }
  Folders() {
    const fs::path data = dir.path() / "data";
    const fs::path config = dir.path() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path player = dir.path() / "player.sh";
    // The environment first, then the argument: the log's presence says both are complete.
    std::ofstream(player) << "#!/bin/sh\nenv > '" << environment().string() << "'\necho \"$1\" > '"
                          << log().string() << ".tmp' && mv '" << log().string() << ".tmp' '" << log().string() << "'\n";
    ::chmod(player.c_str(), 0755);
    std::ofstream(data / "applications" / "test-player.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Player\nExec=" << player.string()
        << " %f\nMimeType=audio/x-wav;audio/vnd.wave;audio/wav;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\naudio/x-wav=test-player.desktop\naudio/vnd.wave=test-player.desktop\n"
           "audio/wav=test-player.desktop\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}
// Before any test touches GIO.
const bool kFoldersReady = (folders(), true);

// 44-byte header of a short silent WAV.
std::string wav() {
  return vd::test::make_wav_text(std::vector<std::int16_t>(160), 16000);
}

TEST(AudioHandler, AudioGoesToTheAudioApplicationWithoutTheKeys) {
  ASSERT_TRUE(kFoldersReady);
  // The desktop holds the keys (for the engine); the player must not see them.
  ::setenv("OPENAI_API_KEY", "sk-desktop-secret", 1);
  ::setenv("PYANNOTE_API_KEY", "pyannote-secret", 1);
  ::setenv("RIVIREZO_API_KEY", "rivirezo-secret", 1);
  ::setenv("HF_TOKEN", "hf-secret", 1);
  ::setenv("HUGGING_FACE_HUB_TOKEN", "hub-secret", 1);
  const fs::path file = folders().dir.path() / "capture 1.wav";
  std::ofstream(file, std::ios::binary) << wav();
  auto opened = desktop::backend::open_with_audio_handler(file);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  // The player writes its argument once started; wait generously.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(folders().log()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(folders().log());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, file.string());
  std::ifstream env_in(folders().environment());
  const std::string env((std::istreambuf_iterator<char>(env_in)), std::istreambuf_iterator<char>());
  EXPECT_NE(env.find("XDG_DATA_HOME="), std::string::npos) << env;  // the session's own variables stay
  for (const char* secret : {"OPENAI_API_KEY", "PYANNOTE_API_KEY", "RIVIREZO_API_KEY", "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN",
                             "-secret"}) {
    EXPECT_EQ(env.find(secret), std::string::npos) << secret << " reached the player:\n" << env;
  }
}

TEST(AudioHandler, AnythingElseIsRefusedUnopened) {
  ASSERT_TRUE(kFoldersReady);
  const fs::path dir = folders().dir.path();
  // A desktop entry (or script) named like audio would start a program in a generic opener.
  const fs::path entry = dir / "voice.wav.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/touch " << (dir / "ran").string() << "\n";
  const fs::path script = dir / "voice.sh";
  std::ofstream(script) << "#!/bin/sh\ntouch " << (dir / "ran").string() << "\n";
  ::chmod(script.c_str(), 0755);
  const fs::path link = dir / "linked.wav";
  std::ofstream(dir / "real.wav", std::ios::binary) << wav();
  fs::create_symlink(dir / "real.wav", link);
  fs::create_directories(dir / "folder.wav");
  for (const fs::path& p : {entry, script, link, dir / "folder.wav", dir / "missing.wav"}) {
    auto r = desktop::backend::open_with_audio_handler(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().display(), "Not an audio file: " + p.string());
  }
  // Refused before anything is started.
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

}  // namespace
