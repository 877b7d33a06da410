#pragma once
// A glossary store on a fresh temp storage root, with file helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/glossary_store/glossary_store.hpp"
#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace vd::adapters::test_support {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : std::string("<missing>");
}
inline void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
inline mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class GlossaryFixture : public ::testing::Test {
 protected:
  vd::test::TempDir tmp;
  fs::path root = tmp.path() / "storage";
  FileSystemGlossaryStore store{root};
  fs::path dir = root / "glossaries";
  fs::path file = dir / "glossaries.json";

  glossary_registry::Registry registry() const {
    auto r = json::from_text<glossary_registry::Registry>(slurp(file));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : glossary_registry::Registry{};
  }
  domain::Glossary make(const std::string& name, std::vector<std::string> terms = {}) {
    auto g = store.save(std::nullopt, name, terms);
    EXPECT_TRUE(g) << g.error().text();
    return g ? *g : domain::Glossary{};
  }
};

inline domain::GlossaryEvent event(std::string series, std::string title = "Standup", std::string account = "acc",
                                   std::string calendar = "cal") {
  return domain::GlossaryEvent{std::move(account), std::move(calendar), std::move(series), std::move(title)};
}

inline std::vector<std::string> ids_of(const std::vector<domain::Glossary>& gs) {
  std::vector<std::string> out;
  for (const auto& g : gs) out.push_back(g.id);
  return out;
}

}  // namespace vd::adapters::test_support
