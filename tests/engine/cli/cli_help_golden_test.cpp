// Help texts are byte-exact contracts: every command's `--help` is compared with its
// golden file. Set VD_UPDATE_GOLDEN=1 to rewrite the files after a reviewed change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/action.hpp"
#include "cli/command_tree.hpp"

namespace vd::cli {
namespace {

void collect(const parser::Command& c, std::vector<std::string> path, std::vector<std::vector<std::string>>& out) {
  out.push_back(path);
  for (const auto& s : c.subcommands) {
    auto p = path;
    p.emplace_back(s.name);
    collect(s, p, out);
  }
}

TEST(CliHelpGolden, EveryCommand) {
  std::vector<std::vector<std::string>> paths;
  collect(cli_command(), {}, paths);
  const bool update = std::getenv("VD_UPDATE_GOLDEN") != nullptr;
  for (const auto& path : paths) {
    std::vector<std::string> argv{"prog"};
    argv.insert(argv.end(), path.begin(), path.end());
    argv.push_back("--help");
    auto r = parse_cli_request(argv, "1.0.0");
    ASSERT_TRUE(r.ok());
    const std::string text = std::get<CliAction::Print>(r.value().action.value).text;
    std::string name = "root";
    for (const auto& p : path) name += "_" + p;
    const std::string file = std::string(VD_SOURCE_DIR) + "/tests/engine/cli/golden/" + name + ".txt";
    if (update) {
      std::ofstream(file, std::ios::binary) << text;
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing golden " << file;
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(text, ss.str()) << name;
  }
}

}  // namespace
}  // namespace vd::cli
