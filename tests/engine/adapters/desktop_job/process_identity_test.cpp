#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "adapters/desktop_job/desktop_job.hpp"

namespace vd::adapters {
namespace {

size_t word_count(const std::string& text) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

// The state letter of `pid` from /proc, or '?' when it cannot be read.
char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(ProcessIdentity, LiveProcessIsFiveWordsAndStable) {
  auto first = process_identity(static_cast<int32_t>(getpid()));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(word_count(**first), 5u) << **first;
  EXPECT_EQ((*first)->find("  "), std::string::npos) << **first;

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto second = process_identity(static_cast<int32_t>(getpid()));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
}

TEST(ProcessIdentity, MissingProcessIsNone) {
  for (int32_t pid : {INT32_MAX, -1}) {
    auto identity = process_identity(pid);
    ASSERT_TRUE(identity.ok()) << pid;
    EXPECT_FALSE(identity->has_value()) << pid;
  }
}

TEST(ProcessIdentity, UnreapedZombieIsNone) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  for (int i = 0; i < 500 && proc_state(child) != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(proc_state(child), 'Z');
  auto identity = process_identity(static_cast<int32_t>(child));
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(identity.ok());
  EXPECT_FALSE(identity->has_value()) << **identity;
}

TEST(RelabelCancelPath, ReplacesTheProgressExtension) {
  struct Case {
    const char* progress;
    const char* marker;
  };
  const Case cases[] = {
      {"/home/u/jobs/abc.json", "/home/u/jobs/abc.cancel"},
      {"/home/u/jobs/abc.progress.json", "/home/u/jobs/abc.progress.cancel"},
      {"jobs/abc", "jobs/abc.cancel"},
      {"/home/u/jobs.d/.json", "/home/u/jobs.d/.json.cancel"},
  };
  for (const Case& c : cases) EXPECT_EQ(relabel_cancel_path(c.progress), std::filesystem::path(c.marker)) << c.progress;
}

}  // namespace
}  // namespace vd::adapters
