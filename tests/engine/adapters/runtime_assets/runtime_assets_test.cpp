// The managed runtime's release rules, its verification against the inventory and the
// readiness that decides whether the speaker capabilities can run or need preparation.

#include "adapters/runtime_assets/runtime_assets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adapters/community_diarizer/community_diarizer.hpp"
#include "adapters/local_models/local_models.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "test_runtime.hpp"

namespace vd::adapters::runtime_assets {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

Release good_release() {
  Release r;
  r.schema_version = 1;
  r.platform = "macos-arm64";
  r.format = "tar.gz";
  r.url = "https://downloads.example.com/runtime.tar.gz";
  r.bytes = 10;
  r.sha256 = std::string(64, 'a');
  r.inventory_sha256 = std::string(64, 'b');
  return r;
}

TEST(RuntimeRelease, ValidationRules) {
  struct Case {
    const char* name;
    void (*edit)(Release&);
    bool accepted;
  };
  const Case cases[] = {
      {"https", [](Release&) {}, true},
      {"https with query", [](Release& r) { r.url += "?v=2"; }, true},
      {"local file", [](Release& r) { r.url = "file:///opt/runtime.tar.gz"; }, true},
      {"upper-case sha", [](Release& r) { r.sha256 = std::string(64, 'A'); }, false},
      {"short inventory sha", [](Release& r) { r.inventory_sha256 = "abc"; }, false},
      {"zero bytes", [](Release& r) { r.bytes = 0; }, false},
      {"schema 2", [](Release& r) { r.schema_version = 2; }, false},
      {"other platform", [](Release& r) { r.platform = "linux"; }, false},
      {"zip", [](Release& r) { r.format = "zip"; }, false},
      {"plain http", [](Release& r) { r.url = "http://downloads.example.com/runtime.tar.gz"; }, false},
      {"file with host", [](Release& r) { r.url = "file://server.example.com/runtime.tar.gz"; }, false},
      {"file with query", [](Release& r) { r.url = "file:///opt/runtime.tar.gz?x=1"; }, false},
      {"fragment", [](Release& r) { r.url += "#part"; }, false},
      {"credentials", [](Release& r) { r.url = "https://user:pw@downloads.example.com/r.tar.gz"; }, false},
      {"ftp", [](Release& r) { r.url = "ftp://downloads.example.com/r.tar.gz"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release r = good_release();
    c.edit(r);
    auto valid = validate_release(r);
    if (c.accepted) {
      EXPECT_TRUE(valid.ok()) << valid.error().text;
    } else {
      ASSERT_FALSE(valid.ok());
      EXPECT_EQ(valid.error(), (Error{Error::Kind::Message, kUnsupportedRelease}));
    }
  }
  Release unparsable = good_release();
  unparsable.url = "not a url";
  auto refused = validate_release(unparsable);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, Error::Kind::Message);
  EXPECT_NE(refused.error().text, kUnsupportedRelease);
}

TEST(RuntimeRelease, ReadingTheResourceRoot) {
  TempDir dir;
  auto absent = release(dir.path());
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  // The reader's message, its position given once.
  const std::pair<const char*, const char*> faults[] = {
      {"not json", "expected ident at line 1 column 2"},
      {R"({"schema_version":1})", "missing field `platform` at line 1 column 20"},
  };
  for (const auto& [text, message] : faults) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(vd::test::write_file(dir / "runtime-release.json", text).ok());
    auto read = release(dir.path());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), (Error{Error::Kind::Json, message}));
  }
  ASSERT_TRUE(vd::test::write_file(dir / "runtime-release.json", test::release_json(good_release())).ok());
  auto read = release(dir.path());
  ASSERT_TRUE(read.ok()) << read.error().text;
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->url, good_release().url);
}

TEST(RuntimeRelease, ConfiguredLocations) {
  TempDir dir;
  auto t = test::make_runtime(dir.path());
  struct Case {
    const char* name;
    std::optional<std::string> root;
    std::optional<std::string> runtime;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt},
      {"root without a release", dir.path().string(), std::nullopt, std::nullopt},
      {"release without runtime", t.resource_root.string(), std::nullopt, kRuntimePathMissing},
      {"ready runtime", t.resource_root.string(), t.runtime.string(), std::nullopt},
      {"relative root", "resources", t.runtime.string(), kRelativeLocation},
      {"relative runtime", t.resource_root.string(), "local-assets/x", kRelativeLocation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Environment env;
    if (c.root) env.set(kResourceRootVariable, *c.root);
    if (c.runtime) env.set(kBundledRuntimeVariable, *c.runtime);
    auto checked = validate_configured(env, t.os_release);
    if (c.error) {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().text, *c.error);
    } else {
      EXPECT_TRUE(checked.ok()) << checked.error().text;
    }
  }
}

TEST(RuntimeVerification, ReadyRuntimeIsServedFromTheIdentityCache) {
  TempDir dir;
  auto t = test::make_runtime(dir.path());
  ASSERT_TRUE(ready(t.runtime, t.release, t.os_release).ok());
  const fs::path cache = identity_cache_path(t.runtime);
  EXPECT_EQ(cache, t.runtime.parent_path() / (t.release.sha256 + ".verified.json"));
  struct stat first {};
  ASSERT_EQ(::stat(cache.c_str(), &first), 0);

  // Unchanged: nothing is rewritten.
  ASSERT_TRUE(verify(t.runtime, t.release).ok());
  struct stat second {};
  ASSERT_EQ(::stat(cache.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);

  // A same-length edit behind a stale cache entry is still caught: the edit changes the file's times.
  ASSERT_TRUE(vd::test::write_file(t.runtime / "speaker_embedder.py", "print('EMBEDDER')\n", 0644).ok());
  auto edited = verify(t.runtime, t.release);
  ASSERT_FALSE(edited.ok());
  EXPECT_EQ(edited.error().text, "Runtime asset changed or checksum mismatch: speaker_embedder.py");
}

TEST(RuntimeVerification, DamagedRuntimes) {
  struct Case {
    const char* name;
    void (*inventory_edit)(json::Object&);
    void (*damage)(const fs::path& runtime);
    std::string error;
  };
  const auto none = [](json::Object&) {};
  const auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"symbolic link", none,
       [](const fs::path& r) { fs::create_symlink(r / "echo_canceller.py", r / "link.py"); },
       "Unexpected runtime entry: link.py"},
      {"unlisted file", none, [](const fs::path& r) { ASSERT_TRUE(vd::test::write_file(r / "extra.py", "x").ok()); },
       "Unexpected runtime entry: extra.py"},
      {"receipt in a subfolder", none,
       [](const fs::path& r) { ASSERT_TRUE(vd::test::write_file(r / "model/prepared.json", "{}").ok()); },
       "Unexpected runtime entry: model/prepared.json"},
      {"required file unlisted", [](json::Object& inv) { inv.erase("echo_canceller.py"); },
       [](const fs::path& r) { fs::remove(r / "echo_canceller.py"); },
       "Runtime inventory is missing echo_canceller.py"},
      {"parent component",
       [](json::Object& inv) { inv["model/../outside"] = inv["model/embedding_model.ckpt"]; }, nothing,
       "Invalid runtime asset path"},
      {"size changed", none,
       [](const fs::path& r) { ASSERT_TRUE(vd::test::write_file(r / "community-1/config.yaml", "other\n", 0644).ok()); },
       "Runtime asset size or permissions mismatch: community-1/config.yaml"},
      {"mode changed", none, [](const fs::path& r) { ::chmod((r / "speaker_embedder.py").c_str(), 0600); },
       "Runtime asset size or permissions mismatch: speaker_embedder.py"},
      {"group-writable file listed so",
       [](json::Object& inv) { inv["echo_canceller.py"].as_object()->insert_or_assign("mode", json::Value(uint64_t{0664})); },
       [](const fs::path& r) { ::chmod((r / "echo_canceller.py").c_str(), 0664); },
       "Runtime file is writable by others or not owned by you: echo_canceller.py"},
      {"world-writable folder", none, [](const fs::path& r) { ::chmod((r / "model").c_str(), 0777); },
       "Runtime file is writable by others or not owned by you: model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto t = test::make_runtime(dir.path(), c.inventory_edit);
    c.damage(t.runtime);
    auto verified = verify(t.runtime, t.release);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().text, c.error);
    EXPECT_FALSE(fs::exists(identity_cache_path(t.runtime)));
  }
}

TEST(RuntimeVerification, InventoryMustMatchTheRelease) {
  TempDir dir;
  auto t = test::make_runtime(dir.path());
  Release other = t.release;
  other.inventory_sha256 = std::string(64, 'c');
  auto verified = verify(t.runtime, other);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().text, "Runtime inventory checksum mismatch");

  fs::remove(t.runtime / "asset-inventory.json");
  auto missing = verify(t.runtime, t.release);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Error::Kind::Io);
}

TEST(RuntimeReadiness, ReceiptTiesTheRuntimeToTheHostBuild) {
  TempDir dir;
  auto t = test::make_runtime(dir.path());
  ASSERT_TRUE(ready(t.runtime, t.release, t.os_release).ok());
  ASSERT_TRUE(vd::test::write_file(t.os_release, "ID=debian\nVERSION_ID=\"13\"\n").ok());
  auto stale = ready(t.runtime, t.release, t.os_release);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().text, kNeedsCompatibilityCheck);

  fs::remove(t.runtime / "prepared.json");
  auto missing = ready(t.runtime, t.release, t.os_release);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Error::Kind::Io);
}

TEST(RuntimeReadiness, SpeakerCapabilitiesFollowTheManagedRuntime) {
  TempDir dir;
  auto t = test::make_runtime(dir.path());
  platform::Environment env;
  env.set(kResourceRootVariable, t.resource_root.string());
  env.set(kBundledRuntimeVariable, t.runtime.string());
  EXPECT_EQ(json::Value(local_models::bundled_status(env, t.os_release)).to_compact(),
            R"({"diarization":{"state":"ready"},"identification":{"state":"ready"}})");

  // One edited runtime file: both capabilities ask for the runtime's preparation.
  ASSERT_TRUE(vd::test::write_file(t.runtime / "community_diarizer.py", "print('DIARIZER')\n", 0644).ok());
  const std::string wanted =
      R"({"detail":"Runtime asset changed or checksum mismatch: community_diarizer.py",)"
      R"("reason":"prepare_runtime","state":"download_required"})";
  EXPECT_EQ(json::Value(local_models::bundled_status(env, t.os_release)).to_compact(),
            R"({"diarization":)" + wanted + R"(,"identification":)" + wanted + "}");

  // Right after installation, before any preparation.
  env.set(kBundledRuntimeVariable, (dir / "local-assets" / "missing").string());
  auto status = local_models::bundled_status(env, t.os_release);
  EXPECT_EQ(*status["diarization"].find("state"), json::Value("download_required"));
  EXPECT_NE(status["diarization"].find("detail")->as_string()->find("asset-inventory.json"), std::string::npos);
}

TEST(RuntimeReadiness, ADevelopmentRunReportsTheCheckoutsWorkers) {
  // Without a runtime the source tree's own diarizer and embedder are ready, whatever PATH holds.
  platform::Environment env;
  env.set("PATH", "/nowhere");
  auto ready = local_models::bundled_status(env);
  EXPECT_EQ(*ready["diarization"].find("state"), json::Value("ready"));
  EXPECT_EQ(*ready["identification"].find("state"), json::Value("ready"));

  // Each answers through its own check: a model folder that is not there, an interpreter that
  // cannot start.
  TempDir dir;
  std::filesystem::create_directories(dir / "venv/bin");
  ASSERT_TRUE(vd::test::write_file(dir / "venv/bin/python", "not a program\n", 0644).ok());
  env.set("VIDUZA_DAZO_PYTHON_VENV", (dir / "venv").string());
  env.set("VIDUZA_DAZO_COMMUNITY_MODEL_DIR", (dir / "community-1").string());
  auto status = local_models::bundled_status(env);
  EXPECT_EQ(*status["diarization"].find("detail"), json::Value(community_diarizer::kNotPrepared));
  EXPECT_EQ(*status["identification"].find("state"), json::Value("action_required"));
  EXPECT_NE(*status["identification"].find("detail"), *status["diarization"].find("detail"));
}

}  // namespace
}  // namespace vd::adapters::runtime_assets
