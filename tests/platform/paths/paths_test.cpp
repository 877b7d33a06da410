#include "platform/paths/paths.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vd::platform {
namespace {

TEST(PlatformPaths, XdgFoldersWithFallbacks) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    const char* support;
    const char* caches;
    const char* logs;
  } cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.cache", "/home/u/.local/state"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}},
       "/d", "/c", "/s"},
      // Relative or empty XDG values are ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}}, "/home/u/.local/share",
       "/home/u/.cache", "/home/u/.local/state"},
      {{}, ".local/share", ".cache", ".local/state"},
  };
  for (const auto& c : cases) {
    Environment env;
    for (const auto& [k, v] : c.vars) env.set(k, v);
    EXPECT_EQ(application_support_dir(env), c.support);
    EXPECT_EQ(caches_dir(env), c.caches);
    EXPECT_EQ(logs_dir(env), c.logs);
  }
}

TEST(PlatformPaths, EnvironmentHidesNonUtf8Values) {
  Environment env;
  env.set("A", "ok");
  env.set("B", std::string("\xff\xfe"));
  EXPECT_EQ(env.get("A"), "ok");
  EXPECT_EQ(env.get("B"), std::nullopt);
  ASSERT_NE(env.raw("B"), nullptr);
  EXPECT_EQ(env.get("C"), std::nullopt);
}

TEST(PlatformPaths, ApplicationSupportIsCreatedPrivateWhateverTheUmask) {
  char tmpl[] = "/tmp/vd-paths-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string home = tmpl;
  Environment env;
  env.set("HOME", home);
  mode_t old = ::umask(0);
  auto dir = ensure_application_support_dir(env);
  ::umask(old);
  ASSERT_TRUE(dir.ok()) << dir.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace vd::platform
