#pragma once
// Run folders written file by file in a temporary library.

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace vd::test {

class LibraryDir {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path run(const std::string& id) const { return root() / "runs" / id; }

  // Writes `text` to <root>/<relative>, creating the folders.
  void put(const std::filesystem::path& relative, const std::string& text) const {
    const auto path = root() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  void put_source(const std::string& run_id, const std::string& dir, const std::string& key) const {
    put("runs/" + run_id + "/sources/" + dir + "/source.json", "\"" + key + "\"");
  }

 private:
  TempDir dir_;
};

}  // namespace vd::test
