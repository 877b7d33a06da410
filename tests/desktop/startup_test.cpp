// Start-up with the real engine in the bundle's resources: which connection the desktop ends up
// with, the reference-recordings option, and the ready file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "backend/context.hpp"
#include "backend/json_files.hpp"
#include "backend/startup.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace desktop::backend;

class StartUp : public ::testing::Test {
 protected:
  StartUp() {
    fs::create_directories(resources());
    fs::create_symlink(VD_ENGINE_BINARY, resources() / "viduza-dazo");
  }
  fs::path home() const { return dir_.path(); }
  fs::path resources() const { return home() / "Resources"; }
  fs::path state() const { return home() / "state"; }

  Context context(std::vector<std::string> extra = {}) {
    std::vector<std::string> env{"HOME=" + home().string(), "XDG_DATA_HOME=" + (home() / "data").string(),
                                 "PATH=/usr/bin:/bin", "VIDUZA_DAZO_DESKTOP_STATE_DIR=" + state().string()};
    env.insert(env.end(), extra.begin(), extra.end());
    return Context(state(), Bundle{kBundleIdentifier, resources()}, env);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  vd::test::TempDir dir_;
};

TEST_F(StartUp, AStoredUnmanagedConnectionSurvivesAndAManagedOneIsMadeAnew) {
  const fs::path dotenv = home() / "dev.env";
  std::ofstream(dotenv) << "X=1\n";
  fs::create_directories(state());
  std::ofstream(state() / "connection.json")
      << R"({"cli_path":")" << (resources() / "viduza-dazo").string() << R"(","dotenv_path":")" << dotenv.string() << "\"}";
  Context unmanaged = context();
  ASSERT_TRUE(setup(unmanaged, {}).ok());
  ASSERT_TRUE(unmanaged.connection());
  EXPECT_FALSE(unmanaged.connection()->managed);
  EXPECT_EQ(unmanaged.connection()->config_path, dotenv.string());
  EXPECT_EQ(unmanaged.connection()->working_directory, (state() / "execution").string());
  EXPECT_NE(read(state() / "connection.json").find("\"config_path\": \"" + dotenv.string()), std::string::npos);

  std::ofstream(state() / "connection.json")
      << R"({"managed":true,"cli_path":"/gone/viduza-dazo","config_path":"/old/settings.json"})";
  Context managed = context();
  auto made = setup(managed, {});
  ASSERT_TRUE(made.ok()) << made.error().display();
  EXPECT_TRUE(managed.connection()->managed);
  EXPECT_EQ(managed.connection()->config_path, (home() / "data/zozovezor/settings.json").string());
  EXPECT_EQ(managed.connection()->cli_path, (resources() / "viduza-dazo").string());
}

TEST_F(StartUp, ReferenceRecordingsNeedAnIsolatedBuildAndAFolder) {
  Context ctx = context();
  EXPECT_EQ(setup(ctx, {"--verification-recordings"}).error().display(), "Missing recording reference path");
  fs::create_directories(home() / "refs");
  std::ofstream(home() / "refs" / "index.sqlite3") << "";
  EXPECT_EQ(setup(ctx, {"--verification-recordings", (home() / "refs").string()}).error().display(),
            "Recording references require an isolated distribution bundle.");
  EXPECT_FALSE(ctx.connection()) << "a failed start-up registers nothing";
}

TEST_F(StartUp, TheReadyFileIsCreatedOnce) {
  const fs::path ready = home() / "ready";
  Context first = context({"VIDUZA_DAZO_DESKTOP_READY_FILE=" + ready.string()});
  auto r = setup(first, {});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(read(ready), "ready");
  struct stat st {};
  ASSERT_EQ(::stat(state().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Context second = context({"VIDUZA_DAZO_DESKTOP_READY_FILE=" + ready.string()});
  EXPECT_FALSE(setup(second, {}).ok()) << "an existing ready file ends start-up";
}

}  // namespace
