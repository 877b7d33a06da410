#include "adapters/transcription_progress/job_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace vd::adapters::job_files {
namespace {

namespace fs = std::filesystem;

TEST(JobFiles, ReplacesTheExtensionOfTheFinalName) {
  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"/jobs/a/progress.json", "job.lock", "/jobs/a/progress.job.lock"},
      {"/jobs/a/progress.json", "json.partial", "/jobs/a/progress.json.partial"},
      {"progress.json", "result.json", "progress.result.json"},
      {"/jobs/a.b/progress", "job.lock", "/jobs/a.b/progress.job.lock"},   // no extension: appended
      {"/jobs/a/.progress", "job.lock", "/jobs/a/.progress.job.lock"},     // a leading dot is no extension
      {"/jobs/a/p.tar.gz", "cancel", "/jobs/a/p.tar.cancel"},              // only the last one is replaced
      {"/jobs/a/p.", "cancel", "/jobs/a/p.cancel"},                        // empty extension
      {"/jobs/a/progress/", "job.lock", "/jobs/a/progress.job.lock"},
      {"..", "job.lock", ".."},
      {"", "job.lock", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_extension(c.path, c.extension).native(), c.expected) << c.path;
  }
}

TEST(JobFiles, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const mode_t old_mask = ::umask(0);
  const auto ec = create_private_dirs(dir.path() / "a" / "b");
  ::umask(old_mask);
  ASSERT_FALSE(ec) << ec.message();
  struct stat st {};
  for (const fs::path& p : {dir.path() / "a", dir.path() / "a" / "b"}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(create_private_dirs(dir.path() / "file" / "sub"), std::errc::not_a_directory);
}

}  // namespace
}  // namespace vd::adapters::job_files
