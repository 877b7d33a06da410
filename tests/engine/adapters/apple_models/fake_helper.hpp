#pragma once
// Small stand-ins for the on-device helper: a script written into a temp folder, started by the
// bridge exactly like the real program (request path, response path).

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vd::test {

// Writes an executable script `name` holding `body` after a `#!` line for `interpreter`.
inline std::filesystem::path write_script(const TempDir& dir, const std::string& name, const std::string& interpreter,
                                          const std::string& body) {
  const auto path = dir / name;
  EXPECT_TRUE(vd::test::write_file(path, "#!" + interpreter + "\n" + body, 0755).ok());
  return path;
}

// A shell helper; "$1" is the request file, "$2" the response file.
inline std::filesystem::path shell_helper(const TempDir& dir, const std::string& body) {
  return write_script(dir, "helper.sh", "/bin/sh", body);
}

// A Python helper whose `answer(request)` returns (response object or None, exit code). Every
// request is appended to requests.jsonl beside the script.
inline std::filesystem::path python_helper(const TempDir& dir, const std::string& answer_function) {
  return write_script(dir, "helper.py", "/usr/bin/python3",
                      "import json, os, sys\n" + answer_function +
                          "\n"
                          "request = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                          "with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'requests.jsonl'), 'a',"
                          " encoding='utf-8') as log:\n"
                          "    log.write(json.dumps(request, ensure_ascii=False) + '\\n')\n"
                          "response, code = answer(request)\n"
                          "if response is not None:\n"
                          "    json.dump(response, open(sys.argv[2], 'w', encoding='utf-8'), ensure_ascii=False)\n"
                          "sys.exit(code)\n");
}

// The requests a Python helper in `dir` received, in order.
inline std::vector<json::Value> logged_requests(const TempDir& dir) {
  std::vector<json::Value> out;
  auto bytes = read_file(dir / "requests.jsonl");
  if (!bytes) return out;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    auto v = json::parse(rest.substr(0, end));
    EXPECT_TRUE(v.ok());
    if (v) out.push_back(std::move(v).value());
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return out;
}

}  // namespace vd::test
