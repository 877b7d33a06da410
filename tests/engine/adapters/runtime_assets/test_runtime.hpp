#pragma once
// A managed runtime built on the spot: the seven files every runtime lists, an interpreter that
// runs the system's python3.11, the inventory, the release description and the receipt.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "adapters/runtime_assets/runtime_assets.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "support/files.hpp"

namespace vd::test {

struct TestRuntime {
  std::filesystem::path resource_root;
  std::filesystem::path runtime;
  std::filesystem::path os_release;
  adapters::runtime_assets::Release release;
  std::map<std::string, std::pair<std::string, unsigned>> files;  // path -> (bytes, mode)
};

inline std::map<std::string, std::pair<std::string, unsigned>> runtime_files() {
  return {
      {"runtime-manifest.json", {R"({"name":"test runtime"})", 0644}},
      {"python/bin/python3.11", {"#!/bin/sh\nexec /usr/bin/python3.11 \"$@\"\n", 0755}},
      {"speaker_embedder.py", {"print('embedder')\n", 0644}},
      {"community_diarizer.py", {"print('diarizer')\n", 0644}},
      {"echo_canceller.py", {"print('echo')\n", 0644}},
      {"model/embedding_model.ckpt", {"weights", 0644}},
      {"community-1/config.yaml", {"pipeline: test\n", 0644}},
  };
}

// Writes the files and their inventory into `runtime`; `inventory_edit` may change the
// inventory before it is written. Returns the inventory's digest.
template <class Edit>
std::string write_runtime(const std::filesystem::path& runtime,
                          const std::map<std::string, std::pair<std::string, unsigned>>& files, Edit inventory_edit) {
  json::Object inventory;
  for (const auto& [rel, content] : files) {
    const auto path = runtime / rel;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(vd::test::write_file(path, content.first, content.second).ok());
    ::chmod(path.c_str(), content.second);
    inventory[rel] = json::Object{{"sha256", sha256_hex(content.first)},
                                  {"bytes", json::Value(static_cast<uint64_t>(content.first.size()))},
                                  {"mode", json::Value(static_cast<uint64_t>(content.second))}};
  }
  inventory_edit(inventory);
  const std::string text = json::Value(inventory).to_compact();
  EXPECT_TRUE(vd::test::write_file(runtime / "asset-inventory.json", text, 0644).ok());
  return sha256_hex(text);
}

inline std::string release_json(const adapters::runtime_assets::Release& r) { return json::to_compact(r); }

// A ready runtime under `root` holding `files`: resources/runtime-release.json and
// local-assets/<sha>/..., with a receipt for the host that `os_release` describes.
template <class Edit = void (*)(json::Object&)>
TestRuntime make_runtime_of(const std::filesystem::path& root,
                            std::map<std::string, std::pair<std::string, unsigned>> files,
                            const std::filesystem::path& os_release, Edit inventory_edit = [](json::Object&) {}) {
  TestRuntime t;
  t.resource_root = root / "resources";
  t.os_release = os_release;
  std::filesystem::create_directories(t.resource_root);
  t.files = std::move(files);
  t.release.schema_version = 1;
  t.release.platform = "macos-arm64";
  t.release.format = "tar.gz";
  t.release.url = "https://downloads.example.com/runtime.tar.gz";
  t.release.bytes = 1234;
  t.release.sha256 = sha256_hex("archive");
  t.runtime = root / "local-assets" / t.release.sha256;
  std::filesystem::create_directories(t.runtime);
  t.release.inventory_sha256 = write_runtime(t.runtime, t.files, inventory_edit);
  EXPECT_TRUE(vd::test::write_file(t.resource_root / "runtime-release.json", release_json(t.release), 0644).ok());
  auto receipt = adapters::runtime_assets::receipt(t.release.sha256, t.os_release);
  EXPECT_TRUE(receipt.ok());
  EXPECT_TRUE(vd::test::write_file(t.runtime / "prepared.json", receipt->to_compact(), 0644).ok());
  return t;
}

// A ready runtime of the standard files under `root`, for the host described by `root`/os-release.
template <class Edit = void (*)(json::Object&)>
TestRuntime make_runtime(const std::filesystem::path& root, Edit inventory_edit = [](json::Object&) {}) {
  std::filesystem::create_directories(root);
  EXPECT_TRUE(vd::test::write_file(root / "os-release", "ID=debian\nVERSION_ID=\"12\"\n").ok());
  return make_runtime_of(root, runtime_files(), root / "os-release", inventory_edit);
}

}  // namespace vd::test
