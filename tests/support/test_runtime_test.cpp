// The test runtime release is what the engine accepts: its archive unpacks to a runtime that
// passes verification and readiness, and used in place it passes the shipped-runtime check.

#include "support/test_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.hpp"
#include "common/subprocess.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vd::test {
namespace {

namespace fs = std::filesystem;
namespace rt = adapters::runtime_assets;

TEST(TestRuntimeRelease, UnpacksToAReadyRuntimeWithARunnableInterpreter) {
  TempDir dir;
  const auto worker = dir / "embedder.py";
  ASSERT_TRUE(vd::test::write_file(worker, "print('embedding')\n").ok());
  const auto built = build_runtime_release(dir.path(), {.workers = {{"speaker_embedder.py", worker}}});
  write_resource_root(dir / "resources", built, built.file_url());

  auto configured = rt::release(dir / "resources");
  ASSERT_TRUE(configured.ok()) << configured.error().text;
  ASSERT_TRUE(configured->has_value());
  const auto runtime = managed_runtime_directory(dir / "profile", built);
  install_prepared_runtime(built, runtime);
  auto ready = rt::ready(runtime, **configured);
  EXPECT_TRUE(ready.ok()) << ready.error().text;
  auto shipped = rt::validate_shipped(built.directory);
  EXPECT_TRUE(shipped.ok()) << shipped.error().text;

  struct stat st {};
  ASSERT_EQ(::lstat((runtime / "python/bin/python3.11").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  const auto python = (runtime / "python/bin/python3.11").string();
  auto given = Subprocess{.argv = {python, (runtime / "speaker_embedder.py").string()}, .env = {}}.run();
  ASSERT_TRUE(given.ok());
  EXPECT_TRUE(given->succeeded());
  EXPECT_EQ(given->stdout_data, "embedding\n");
  // A worker not given is the checkout's own, as are the diarization model's files.
  for (const char* own : {"echo_canceller.py", "community_diarizer.py"}) {
    EXPECT_EQ(built.files.at(own), read_file(fs::path(VD_SOURCE_DIR) / "workers/speaker" / own).value()) << own;
  }
  EXPECT_EQ(built.files.at("community-1/config.yaml"),
            read_file(fs::path(VD_SOURCE_DIR) / ".models/community-1/config.yaml").value());
  auto check = Subprocess{.argv = {python, (runtime / "echo_canceller.py").string(), "--check"}, .env = {}}.run();
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->succeeded()) << check->stderr_data;
}

}  // namespace
}  // namespace vd::test
