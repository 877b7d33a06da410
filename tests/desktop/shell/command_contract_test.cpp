// The web interface's command contract (desktop/web/src/native/contract.ts) and the native command
// table name the same commands with the same argument keys, each required or optional alike.
// The contract's list is read by running the web side's own printer under Node.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backend/core/table.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "shell/command_table.hpp"

namespace desktop::shell {
namespace {

// command -> key -> optional
using Keys = std::map<std::string, std::map<std::string, bool>>;

Keys table_keys() {
  Keys keys;
  for (const backend::Command& c : command_specs()) {
    auto& row = keys[std::string(c.name)];
    for (std::size_t i = 0; i < c.param_count(); ++i) row[std::string(c.params[i].key)] = c.params[i].optional;
  }
  return keys;
}

// Every difference, one line each, in a stable order.
std::vector<std::string> differences(const Keys& native, const Keys& web) {
  std::vector<std::string> out;
  for (const auto& [name, keys] : native) {
    auto other = web.find(name);
    if (other == web.end()) {
      out.push_back(name + ": in the command table, not in the web contract");
      continue;
    }
    for (const auto& [key, optional] : keys) {
      auto found = other->second.find(key);
      if (found == other->second.end()) {
        out.push_back(name + "." + key + ": in the command table, not in the web contract");
      } else if (found->second != optional) {
        out.push_back(name + "." + key + ": " + (optional ? "optional" : "required") + " in the command table, " +
                      (found->second ? "optional" : "required") + " in the web contract");
      }
    }
    for (const auto& [key, optional] : other->second) {
      if (!keys.contains(key)) out.push_back(name + "." + key + ": in the web contract, not in the command table");
    }
  }
  for (const auto& [name, keys] : web) {
    if (!native.contains(name)) out.push_back(name + ": in the web contract, not in the command table");
  }
  return out;
}

TEST(CommandContract, DifferencesNameEveryAddedDroppedRenamedOrReflaggedCommandAndKey) {
  const Keys base{{"doctor", {{"fix", false}}}, {"save_glossary", {{"name", false}, {"id", true}}}};
  struct Case {
    const char* what;
    Keys web;
    std::vector<std::string> expected;
  } cases[] = {
      {"same", base, {}},
      {"command dropped", {{"doctor", {{"fix", false}}}}, {"save_glossary: in the command table, not in the web contract"}},
      {"command added",
       {{"doctor", {{"fix", false}}}, {"save_glossary", {{"name", false}, {"id", true}}}, {"extra_cmd", {}}},
       {"extra_cmd: in the web contract, not in the command table"}},
      {"key renamed",
       {{"doctor", {{"fixed", false}}}, {"save_glossary", {{"name", false}, {"id", true}}}},
       {"doctor.fix: in the command table, not in the web contract", "doctor.fixed: in the web contract, not in the command table"}},
      {"key made required",
       {{"doctor", {{"fix", false}}}, {"save_glossary", {{"name", false}, {"id", false}}}},
       {"save_glossary.id: optional in the command table, required in the web contract"}},
  };
  for (const Case& c : cases) EXPECT_EQ(differences(base, c.web), c.expected) << c.what;
}

Keys read_web_keys(const std::string& text) {
  Keys keys;
  auto parsed = vd::json::parse(text);
  if (!parsed || !parsed->is_object()) {
    ADD_FAILURE() << "the web contract's list is not a JSON object: " << text;
    return keys;
  }
  for (const auto& [name, row] : *parsed->as_object()) {
    auto& out = keys[name];
    if (!row.is_object()) {
      ADD_FAILURE() << name << " has no key object";
      continue;
    }
    for (const auto& [key, flag] : *row.as_object()) {
      EXPECT_TRUE(flag.is_string()) << name << "." << key;
      out[key] = flag.is_string() && *flag.as_string() == "optional";
    }
  }
  return keys;
}

TEST(CommandContract, WebContractNamesTheTableCommandsWithTheirArgumentKeys) {
  const std::string web = std::string(VD_SOURCE_DIR) + "/desktop/web";
  const std::string node = VD_NODE_BINARY;
  vd::Subprocess printer;
  printer.argv = {node, web + "/node_modules/vite-node/vite-node.mjs", "tests/contract/command-keys.ts"};
  printer.env = {"PATH=" + node.substr(0, node.rfind('/')) + ":/usr/bin:/bin", "HOME=" + web, "NODE_ENV=test"};
  printer.working_dir = web;
  printer.time_limit = std::chrono::minutes(5);
  auto ran = printer.run();
  ASSERT_TRUE(ran.ok()) << ran.error().text;
  ASSERT_TRUE(ran->succeeded()) << ran->status_text() << "\n" << ran->stderr_data;

  const Keys native = table_keys();
  const Keys contract = read_web_keys(ran->stdout_data);
  EXPECT_EQ(differences(native, contract), std::vector<std::string>{});
  EXPECT_EQ(contract.size(), native.size());
}

}  // namespace
}  // namespace desktop::shell
