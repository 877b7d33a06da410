#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "update_fixture.hpp"

namespace desktop::desktop_update {
namespace {

using namespace testing;

const std::string kApp = "Zozovezor STG.app";

class Archive : public ::testing::Test {
 protected:
  vd::test::TempDir temp;
  fs::path dir = temp.path();
  fs::path zip = dir / "a.zip";
  void SetUp() override { fs::create_directories(dir / "staging"); }

  std::string validate(const std::function<void(ZipWriter&)>& fill, const bundle::Limits& limits = {}) {
    {
      ZipWriter w(zip);
      fill(w);
      w.close();
    }
    auto r = bundle::validate_archive(zip, kApp, limits);
    return r ? "ok" : r.error();
  }
  // Replaces every occurrence of `from` by `to` (same length) in the archive bytes.
  void patch(const std::string& from, const std::string& to) {
    std::ifstream in(zip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
      bytes.replace(at, to.size(), to);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST(SafePath, Table) {
  struct Case { std::string path; bool safe; };
  const Case cases[] = {
      {"a", true}, {"a/b.c/..d", true}, {"", false}, {"/a", false}, {"a/", false}, {"a//b", false},
      {"a/./b", false}, {"a/../b", false}, {"..", false}, {"a\\b", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle::safe_path(c.path), c.safe) << c.path;
}

TEST_F(Archive, AcceptsAnApplicationWithResourceForks) {
  EXPECT_EQ(validate([](ZipWriter& w) {
    w.dir(kApp + "/").dir(kApp + "/Contents/");
    w.add(kApp + "/Contents/Info.plist", "{}");
    w.add(kApp + "/Contents/Current", "Resources", S_IFLNK | 0777);
    w.add(kApp + "/Contents/Plain", "x", 0);
    w.add("__MACOSX/" + kApp + "/._Info.plist", "fork");
    w.dir("__MACOSX/");
  }), "ok");
}

TEST_F(Archive, RefusesUnsafeNamesAndTypes) {
  using Fill = std::function<void(ZipWriter&)>;
  struct Case { const char* name; Fill fill; };
  const std::vector<Case> cases = {
      {"parent component", [](ZipWriter& w) { w.add(kApp + "/../x"); }},
      {"absolute", [](ZipWriter& w) { w.add("/" + kApp + "/x"); }},
      {"other application", [](ZipWriter& w) { w.add("Other.app/x"); }},
      {"backslash", [](ZipWriter& w) { w.add(kApp + "/a\\b"); }},
      {"case duplicate", [](ZipWriter& w) { w.add(kApp + "/A").add(kApp + "/a"); }},
      {"folder duplicate", [](ZipWriter& w) { w.add(kApp + "/Contents", "", 0).dir(kApp + "/Contents/"); }},
      {"fork outside the application", [](ZipWriter& w) { w.add("__MACOSX/Other.app/._x"); }},
      {"fifo", [](ZipWriter& w) { w.add(kApp + "/pipe", "", S_IFIFO | 0644); }},
      {"device", [](ZipWriter& w) { w.add(kApp + "/dev", "", S_IFCHR | 0644); }},
      {"link to parent", [](ZipWriter& w) { w.add(kApp + "/l", "../x", S_IFLNK | 0777); }},
      {"absolute link", [](ZipWriter& w) { w.add(kApp + "/l", "/etc", S_IFLNK | 0777); }},
      {"entry under a link", [](ZipWriter& w) {
         w.add(kApp + "/Contents/L", "Resources", S_IFLNK | 0777).add(kApp + "/Contents/L/x"); }},
      {"entry under a later link", [](ZipWriter& w) {
         w.add(kApp + "/Contents/l/x").add(kApp + "/Contents/L", "Resources", S_IFLNK | 0777); }},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.fill), "update_invalid_archive") << c.name;
}

TEST_F(Archive, RefusesAnExactDuplicateName) {
  // libzip will not write two equal names: write two, then make them equal in the bytes.
  ASSERT_EQ(validate([](ZipWriter& w) { w.add(kApp + "/Q", "1").add(kApp + "/R", "2"); }), "ok");
  patch(kApp + "/R", kApp + "/Q");
  auto r = bundle::validate_archive(zip, kApp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update_invalid_archive");
}

TEST_F(Archive, RefusesANameWithANulByte) {
  // libzip reads a NUL byte in a stored name as a space: the stored bytes decide.
  struct Case { const char* name; std::string entry; std::string stored; };
  const Case cases[] = {
      {"inside a file name", kApp + "/Contents/Info~plist", kApp + std::string("/Contents/Info\0plist", 20)},
      {"at the end", kApp + "/Contents/Info.plist~", kApp + std::string("/Contents/Info.plist\0", 21)},
      {"in place of a slash", kApp + "/Contents~Info.plist", kApp + std::string("/Contents\0Info.plist", 20)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(validate([&](ZipWriter& w) { w.add(kApp + "/Contents/MacOS/run", "#!").add(c.entry, "{}"); }), "ok")
        << c.name;
    patch(c.entry, c.stored);
    auto r = bundle::validate_archive(zip, kApp);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "update_invalid_archive") << c.name;
    EXPECT_FALSE(bundle::extract_archive(zip, kApp, dir / "staging")) << c.name;
  }
}

TEST_F(Archive, RefusesALocalHeaderNameThatDiffersFromTheDirectory) {
  ASSERT_EQ(validate([](ZipWriter& w) { w.add(kApp + "/Q", "1"); }), "ok");
  std::ifstream in(zip, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  bytes[bytes.find(kApp + "/Q") + kApp.size() + 1] = 'R';  // the first copy is the local header's
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(bundle::validate_archive(zip, kApp).error(), "update_invalid_archive");
}

TEST_F(Archive, EntryCountAndSizeLimits) {
  EXPECT_EQ(validate([](ZipWriter& w) {
    for (int i = 0; i <= 100000; ++i) w.add(kApp + "/f" + std::to_string(i), "", 0);
  }), "update_invalid_archive");
  bundle::Limits small{.max_entries = 10, .max_total_bytes = 100};
  EXPECT_EQ(validate([](ZipWriter& w) { w.add(kApp + "/a", std::string(60, 'a')).add(kApp + "/b", std::string(40, 'b')); },
                     small), "ok");
  EXPECT_EQ(validate([](ZipWriter& w) { w.add(kApp + "/a", std::string(60, 'a')).add(kApp + "/b", std::string(41, 'b')); },
                     small), "update_archive_too_large");
  EXPECT_EQ(bundle::validate_archive(dir / "missing.zip", kApp).error(), "update_io");
  std::ofstream(dir / "junk.zip") << "not a zip";
  EXPECT_EQ(bundle::validate_archive(dir / "junk.zip", kApp).error(), "update_invalid_archive");
}

TEST_F(Archive, ExtractsWithoutFollowingOrReplacing) {
  ASSERT_EQ(validate([](ZipWriter& w) {
    w.add(kApp + "/Contents/MacOS/run", "#!", S_IFREG | 04755);
    w.add(kApp + "/Contents/Current", "MacOS", S_IFLNK | 0777);
    w.add("__MACOSX/" + kApp + "/._run", "fork");
  }), "ok");
  fs::path staging = dir / "staging";
  auto r = bundle::extract_archive(zip, kApp, staging);
  ASSERT_TRUE(r) << r.error();
  fs::path run = staging / kApp / "Contents/MacOS/run";
  EXPECT_EQ(fs::status(run).permissions(), static_cast<fs::perms>(0755));  // set-id bit dropped
  EXPECT_EQ(fs::read_symlink(staging / kApp / "Contents/Current"), "MacOS");
  EXPECT_FALSE(fs::exists(staging / "__MACOSX"));

  // A second unpacking into the same folder replaces nothing.
  EXPECT_EQ(bundle::extract_archive(zip, kApp, staging).error(), "update_invalid_archive");

  // A link planted in the staging folder is not followed.
  fs::path planted = dir / "planted";
  fs::remove_all(staging);
  fs::create_directories(staging);
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", staging / kApp);
  EXPECT_FALSE(bundle::extract_archive(zip, kApp, staging));
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

}  // namespace
}  // namespace desktop::desktop_update
