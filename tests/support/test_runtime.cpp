#include "support/test_runtime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "support/files.hpp"

namespace vd::test {

namespace fs = std::filesystem;
namespace rt = adapters::runtime_assets;

namespace {

constexpr const char* kInterpreter = "#!/bin/sh\nexec /usr/bin/python3.11 \"$@\"\n";
// The release carries the checkout's own workers and diarization model.
const fs::path kWorkers = fs::path(VD_SOURCE_DIR) / "workers/speaker";
const fs::path kCommunityModel = fs::path(VD_SOURCE_DIR) / ".models/community-1";

[[noreturn]] void fail_with(const std::string& what) { throw std::runtime_error("test runtime: " + what); }

std::string read_source(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) fail_with(bytes.error().text);
  return std::move(bytes).value();
}

void put(const fs::path& path, const std::string& bytes, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) fail_with("create " + path.parent_path().string() + ": " + ec.message());
  if (auto written = vd::test::write_file(path, bytes, mode); !written) fail_with(written.error().text);
  if (::chmod(path.c_str(), mode) != 0) fail_with("chmod " + path.string());
}

void run_tool(std::vector<std::string> argv) {
  Subprocess child{.argv = std::move(argv), .env = {"PATH=/usr/bin:/bin", "LC_ALL=C"},
                   .time_limit = std::chrono::seconds(120)};
  auto done = child.run();
  if (!done) fail_with("cannot run " + child.argv[0] + ": " + done.error().text);
  if (!done->succeeded()) fail_with(child.argv[0] + " failed: " + done->stderr_data);
}

// Folders as a release build leaves them: rwxr-xr-x whatever the umask.
void normalise_directories(const fs::path& root) {
  ::chmod(root.c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
  }
}

}  // namespace

rt::Release RuntimeRelease::release(const std::string& url) const {
  rt::Release r;
  r.schema_version = 1;
  r.platform = "macos-arm64";
  r.format = "tar.gz";
  r.url = url;
  r.bytes = archive_bytes;
  r.sha256 = archive_sha256;
  r.inventory_sha256 = inventory_sha256;
  return r;
}

std::string RuntimeRelease::file_url() const { return "file://" + archive.string(); }

RuntimeRelease build_runtime_release(const fs::path& work, const RuntimeSpec& spec) {
  RuntimeRelease built;
  built.directory = work / "runtime";
  built.archive = work / "runtime.tar.gz";
  if (fs::exists(built.directory) || fs::exists(built.archive)) fail_with(work.string() + " already holds a runtime");

  // path -> (content, mode)
  std::map<std::string, std::pair<std::string, mode_t>> files = {
      {"python/bin/python3.11", {kInterpreter, 0755}},
      {"community-1/config.yaml", {read_source(kCommunityModel / "config.yaml"), 0644}},
      {"community-1/README.md", {read_source(kCommunityModel / "README.md"), 0644}},
      {"model/hyperparams.yaml", {"embedding_dim: 40\n", 0644}},
      {"model/embedding_model.ckpt", {"test embedding weights\n", 0644}},
      {"model/README.md", {"Test speaker embedding model.\n", 0644}},
      {"model/custom.py", {"# no custom layers\n", 0644}},
  };
  for (const char* worker : {"speaker_embedder.py", "community_diarizer.py", "echo_canceller.py", "speaker_audio.py"}) {
    auto given = spec.workers.find(worker);
    files[worker] = {read_source(given == spec.workers.end() ? kWorkers / worker : given->second), 0644};
  }
  for (const auto& [rel, source] : spec.extra_files) {
    std::error_code ec;
    const auto permissions = fs::status(source, ec).permissions();
    const bool executable = !ec && (permissions & fs::perms::owner_exec) != fs::perms::none;
    files[rel] = {read_source(source), executable ? 0755 : 0644};
  }
  for (const auto& [rel, text] : spec.extra_text) files[rel] = {text, 0644};

  const auto digest = [&](const std::string& rel) { return sha256_hex(files.at(rel).first); };
  const json::Value manifest = json::Object{
      {"community_model",
       json::Object{{"files", json::Object{{"config.yaml", digest("community-1/config.yaml")},
                                           {"README.md", digest("community-1/README.md")}}}}},
      {"community_worker_sha256", digest("community_diarizer.py")},
      {"model", json::Object{{"files", json::Object{{"hyperparams.yaml", digest("model/hyperparams.yaml")},
                                                    {"embedding_model.ckpt", digest("model/embedding_model.ckpt")},
                                                    {"README.md", digest("model/README.md")}}}}},
      {"worker_sha256", digest("speaker_embedder.py")},
      {"custom_sha256", digest("model/custom.py")},
      {"speaker_audio_sha256", digest("speaker_audio.py")},
  };
  files["runtime-manifest.json"] = {manifest.to_compact(), 0644};

  json::Object inventory;
  for (const auto& [rel, content] : files) {
    put(built.directory / rel, content.first, content.second);
    inventory[rel] = json::Object{{"sha256", sha256_hex(content.first)},
                                  {"bytes", json::Value(static_cast<uint64_t>(content.first.size()))},
                                  {"mode", json::Value(static_cast<uint64_t>(content.second))}};
    if (rel != "runtime-manifest.json") built.files[rel] = content.first;
  }
  const std::string inventory_text = json::Value(inventory).to_compact();
  put(built.directory / "asset-inventory.json", inventory_text, 0644);
  built.inventory_sha256 = sha256_hex(inventory_text);
  normalise_directories(built.directory);

  // The runtime's files sit at the top of the archive, without a leading folder or "./".
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(built.directory)) top.push_back(entry.path().filename().string());
  std::sort(top.begin(), top.end());
  std::vector<std::string> argv = {"/usr/bin/tar",    "--create",  "--gzip",        "--file", built.archive.string(),
                                   "--directory",     built.directory.string(),     "--sort=name",
                                   "--owner=0",       "--group=0", "--numeric-owner"};
  argv.insert(argv.end(), top.begin(), top.end());
  run_tool(std::move(argv));

  const std::string archive = read_source(built.archive);
  built.archive_sha256 = sha256_hex(archive);
  built.archive_bytes = archive.size();
  return built;
}

void write_resource_root(const fs::path& resource_root, const RuntimeRelease& built, const std::string& url,
                         const std::string& load_check) {
  put(resource_root / "runtime-release.json", json::to_compact(built.release(url)), 0644);
  put(resource_root / "runtime-verifier" / "verify.py", load_check, 0644);
}

fs::path managed_runtime_directory(const fs::path& profile_root, const RuntimeRelease& built) {
  return profile_root / "local-assets" / built.archive_sha256;
}

void install_prepared_runtime(const RuntimeRelease& built, const fs::path& runtime_directory,
                              const fs::path& os_release) {
  if (fs::exists(runtime_directory)) fail_with(runtime_directory.string() + " already exists");
  fs::create_directories(runtime_directory);
  ::chmod(runtime_directory.c_str(), 0755);
  run_tool({"/usr/bin/tar", "-xzpf", built.archive.string(), "-C", runtime_directory.string(), "--no-same-owner"});
  auto receipt = rt::receipt(built.archive_sha256, os_release);
  if (!receipt) fail_with(receipt.error().text);
  if (auto written = rt::atomic_json(runtime_directory / "prepared.json", *receipt); !written) {
    fail_with(written.error().text);
  }
}

std::vector<std::string> runtime_environment(const fs::path& resource_root, const fs::path& runtime_directory) {
  return {"VIDUZA_DAZO_RESOURCE_ROOT=" + resource_root.string(),
          "VIDUZA_DAZO_BUNDLED_RUNTIME=" + runtime_directory.string()};
}

}  // namespace vd::test
