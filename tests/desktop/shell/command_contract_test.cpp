// The web interface's command contract (desktop/web/src/native/contract.ts) and the native command
// table name the same commands with the same argument keys, each required or optional alike and of
// the same kind (string, boolean, number, list, object; the table's "any value" takes every kind).
// The contract's list is read by running the web side's own printer under Node. The roads the
// README names for commands that work on the profile in process are the roads their rows record.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "backend/core/table.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "shell/command_table.hpp"

namespace desktop::shell {
namespace {

struct Key {
  bool optional = false;
  std::string kind;
  bool operator==(const Key&) const = default;
};
// command -> key -> how it is taken
using Keys = std::map<std::string, std::map<std::string, Key>>;

std::string kind_of(backend::Arg type) {
  switch (type) {
    case backend::Arg::String: return "string";
    case backend::Arg::Boolean: return "boolean";
    case backend::Arg::Unsigned:
    case backend::Arg::Integer: return "number";
    case backend::Arg::StringList:
    case backend::Arg::List: return "list";
    case backend::Arg::Object: return "object";
    case backend::Arg::Any: return "any";
  }
  return "any";
}

Keys table_keys() {
  Keys keys;
  for (const backend::Command& c : command_specs()) {
    auto& row = keys[std::string(c.name)];
    for (std::size_t i = 0; i < c.param_count(); ++i) {
      row[std::string(c.params[i].key)] = Key{c.params[i].optional, kind_of(c.params[i].type)};
    }
  }
  return keys;
}

std::string text_of(const Key& k) { return std::string(k.optional ? "optional " : "required ") + k.kind; }

// Every difference, one line each, in a stable order.
std::vector<std::string> differences(const Keys& native, const Keys& web) {
  std::vector<std::string> out;
  for (const auto& [name, keys] : native) {
    auto other = web.find(name);
    if (other == web.end()) {
      out.push_back(name + ": in the command table, not in the web contract");
      continue;
    }
    for (const auto& [key, taken] : keys) {
      auto found = other->second.find(key);
      if (found == other->second.end()) {
        out.push_back(name + "." + key + ": in the command table, not in the web contract");
      } else if (found->second.optional != taken.optional || (taken.kind != "any" && found->second.kind != taken.kind)) {
        out.push_back(name + "." + key + ": " + text_of(taken) + " in the command table, " + text_of(found->second) +
                      " in the web contract");
      }
    }
    for (const auto& [key, taken] : other->second) {
      if (!keys.contains(key)) out.push_back(name + "." + key + ": in the web contract, not in the command table");
    }
  }
  for (const auto& [name, keys] : web) {
    if (!native.contains(name)) out.push_back(name + ": in the web contract, not in the command table");
  }
  return out;
}

TEST(CommandContract, DifferencesNameEveryAddedDroppedRenamedReflaggedOrRetypedCommandAndKey) {
  const Key required_bool{false, "boolean"};
  const Key required_string{false, "string"};
  const Key optional_string{true, "string"};
  const Keys base{{"doctor", {{"fix", required_bool}}},
                  {"save_glossary", {{"name", required_string}, {"id", optional_string}}},
                  {"save_sources", {{"sources", Key{false, "any"}}}}};
  auto with = [&](const std::string& name, const std::string& key, const Key& taken) {
    Keys k = base;
    k[name][key] = taken;
    return k;
  };
  struct Case {
    const char* what;
    Keys web;
    std::vector<std::string> expected;
  } cases[] = {
      {"same", base, {}},
      {"command dropped",
       {{"doctor", {{"fix", required_bool}}}, {"save_sources", {{"sources", Key{false, "list"}}}}},
       {"save_glossary: in the command table, not in the web contract"}},
      {"command added", with("extra_cmd", "x", required_string),
       {"extra_cmd: in the web contract, not in the command table"}},
      {"key renamed",
       [&] {
         Keys k = base;
         k["doctor"] = {{"fixed", required_bool}};
         return k;
       }(),
       {"doctor.fix: in the command table, not in the web contract",
        "doctor.fixed: in the web contract, not in the command table"}},
      {"key made required", with("save_glossary", "id", required_string),
       {"save_glossary.id: optional string in the command table, required string in the web contract"}},
      {"a boolean sent as a string", with("doctor", "fix", required_string),
       {"doctor.fix: required boolean in the command table, required string in the web contract"}},
      {"a string sent as any value", with("save_glossary", "name", Key{false, "any"}),
       {"save_glossary.name: required string in the command table, required any in the web contract"}},
      {"the table's any value takes a list", with("save_sources", "sources", Key{false, "list"}), {}},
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
      // "required string", "optional number", ...
      const std::string text = flag.is_string() ? *flag.as_string() : "";
      const auto space = text.find(' ');
      EXPECT_NE(space, std::string::npos) << name << "." << key << ": " << flag.to_compact();
      if (space == std::string::npos) continue;
      out[key] = Key{text.substr(0, space) == "optional", text.substr(space + 1)};
    }
  }
  return keys;
}

TEST(CommandContract, WebContractNamesTheTableCommandsWithTheirArgumentKeysAndKinds) {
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

// The commands named in backquotes on the README's line that begins with `lead`.
std::vector<std::string> readme_commands(const std::string& lead) {
  std::ifstream in(std::string(VD_SOURCE_DIR) + "/README.md");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(lead, 0) != 0) continue;
    const std::regex quoted("`([a-z_]+)`");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), quoted); it != std::sregex_iterator(); ++it) {
      names.push_back((*it)[1]);
    }
  }
  return names;
}

TEST(CommandRoads, TheReadmeNamesTheRoadEachRowRecords) {
  struct Case {
    std::string lead;
    backend::Road road;
  } cases[] = {
      {"- in process, without running the engine:", backend::Road::InProcess},
      {"- in process, after asking the engine:", backend::Road::Engine},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = readme_commands(c.lead);
    EXPECT_FALSE(names.empty()) << "README.md has no line beginning \"" << c.lead << "\"";
    for (const std::string& name : names) {
      const backend::Command* row = nullptr;
      for (const backend::Command& spec : command_specs()) {
        if (spec.name == name) row = &spec;
      }
      ASSERT_NE(row, nullptr) << name << ", named in README.md, is no command of the table";
      EXPECT_EQ(row->road, c.road) << name << " (README.md: " << c.lead << ")";
    }
  }
}

}  // namespace
}  // namespace desktop::shell
