// Preparing the managed runtime from a release built at test time: downloads over HTTPS from a
// loopback server with its own certificate authority, refusals of bad downloads and unsafe
// archives, the load check, the preparation lock, and what is left behind when a preparation
// fails or replaces a damaged runtime.

#include "adapters/runtime_assets/preparation.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <map>
#include <thread>

#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "support/eventually.hpp"
#include "support/fake_server.hpp"
#include "support/files.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/test_runtime.hpp"

namespace vd::adapters::runtime_assets {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::random_bytes;

std::string read(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : std::string();
}

std::vector<fs::path> staging_dirs(const fs::path& store) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(store, ec)) {
    if (e.path().filename().string().rfind("pending-", 0) == 0) found.push_back(e.path());
  }
  return found;
}

// A release whose archive is large enough (incompressible filler) to arrive in many pieces.
struct Fixture {
  TempDir dir;
  test::RuntimeRelease built;
  fs::path resource_root;
  fs::path os_release;
  fs::path store;
  fs::path runtime;
  std::optional<test::TestCertificateAuthority> ca;

  explicit Fixture(std::size_t filler = 0) {
    test::RuntimeSpec spec;
    if (filler > 0) spec.extra_text["model/filler.bin"] = random_bytes(filler, 3);
    fs::create_directories(dir / "build");
    built = test::build_runtime_release(dir / "build", spec);
    resource_root = dir / "resources";
    os_release = dir / "os-release";
    EXPECT_TRUE(vd::test::write_file(os_release, "ID=debian\nVERSION_ID=\"12\"\n").ok());
    store = dir / "profile" / "local-assets";
    runtime = test::managed_runtime_directory(dir / "profile", built);
    test::write_resource_root(resource_root, built, built.file_url());
  }
  const test::TestCertificateAuthority& authority() {
    if (!ca) ca = test::TestCertificateAuthority::create(dir.path());
    return *ca;
  }
  PreparationHost host() { return {.os_release = os_release, .ca_file = ca ? std::optional(ca->ca_file()) : std::nullopt}; }
  Result<void, Error> run(const Release& release, const std::optional<fs::path>& progress_path = std::nullopt) {
    return prepare(runtime, resource_root, release, progress_path, host());
  }
};

// Serves `bytes` in 16 KiB pieces, pausing between them, optionally until `gate` opens.
void serve_slowly(httplib::Response& res, std::string bytes, std::chrono::milliseconds pause,
                  std::atomic<bool>* gate = nullptr) {
  auto shared = std::make_shared<std::string>(std::move(bytes));
  res.set_content_provider(shared->size(), "application/gzip",
                           [shared, pause, gate](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (offset > 0) std::this_thread::sleep_for(pause);
                             while (gate != nullptr && offset > 0 && !gate->load()) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             }
                             sink.write(shared->data() + offset, std::min<size_t>(length, 16384));
                             return true;
                           });
}

TEST(RuntimePreparation, DownloadsOverHttpsVerifiesAndInstallsWithRisingProgress) {
  Fixture f(256 * 1024);
  test::FakeServer server(f.authority().server());
  const std::string archive = read(f.built.archive);
  server.route("GET", "/runtime.tar.gz", [&](const test::ReceivedRequest&, httplib::Response& res) {
    serve_slowly(res, archive, std::chrono::milliseconds(40));
  });
  server.route("GET", "/latest", [](const test::ReceivedRequest&, httplib::Response& res) {
    res.set_redirect("/runtime.tar.gz", 302);
  });
  const Release release = f.built.release(server.base_url() + "/latest");
  const fs::path progress_path = f.dir / "progress.json";

  // Every distinct progress file seen while preparing.
  std::vector<json::Value> seen;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    std::string last;
    while (!done) {
      const std::string now = read(progress_path);
      if (!now.empty() && now != last) {
        auto parsed = json::parse(now);
        if (parsed) seen.push_back(*parsed);
        last = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto prepared = f.run(release, progress_path);
  done = true;
  watcher.join();
  ASSERT_TRUE(prepared.ok()) << prepared.error().text;

  EXPECT_TRUE(ready(f.runtime, release, f.os_release).ok());
  EXPECT_TRUE(fs::exists(identity_cache_path(f.runtime)));
  EXPECT_TRUE(staging_dirs(f.store).empty());

  uint64_t last_received = 0;
  std::size_t partial = 0;
  std::vector<std::string> phases;
  for (const auto& p : seen) {
    EXPECT_EQ(*p.find("total_bytes"), json::Value(f.built.archive_bytes));
    const std::string phase = *p.find("phase")->as_string();
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    if (phase == "download") {
      const uint64_t received = *p.find("received_bytes")->as_u64();
      EXPECT_GE(received, last_received);
      if (received > 0 && received < f.built.archive_bytes) ++partial;
      last_received = received;
    } else {
      EXPECT_TRUE(p.find("received_bytes")->is_null()) << p.to_compact();
    }
  }
  // The short extraction may pass between two looks at the file; the order may not change.
  const std::vector<std::string> all = {"download", "extract", "verify"};
  const std::vector<std::string> quick = {"download", "verify"};
  EXPECT_TRUE(phases == all || phases == quick) << ::testing::PrintToString(phases);
  EXPECT_GE(partial, 1u) << "no progress was reported during the download";
  // Sampled: the final download figure may be replaced by the next phase before it is seen.
  EXPECT_LE(last_received, f.built.archive_bytes);

  // Ready: nothing is fetched and no progress is written.
  fs::remove(progress_path);
  server.clear_requests();
  ASSERT_TRUE(f.run(release, progress_path).ok());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(fs::exists(progress_path));
}

TEST(RuntimePreparation, RefusesBadDownloadsAndCreatesNoRuntime) {
  Fixture f;
  test::FakeServer plain;
  test::FakeServer server(f.authority().server());
  const std::string archive = read(f.built.archive);
  std::string damaged = archive;
  damaged[damaged.size() / 2] ^= 0x20;
  const auto serve = [&](const std::string& route, std::string bytes) {
    server.route("GET", route, [bytes](const test::ReceivedRequest&, httplib::Response& res) {
      res.set_content(bytes, "application/gzip");
    });
  };
  serve("/truncated", archive.substr(0, archive.size() - 1));
  serve("/longer", archive + "x");
  serve("/damaged", damaged);
  plain.route("GET", "/runtime.tar.gz", [&](const test::ReceivedRequest&, httplib::Response& res) {
    res.set_content(archive, "application/gzip");
  });
  server.route("GET", "/to-http", [&](const test::ReceivedRequest&, httplib::Response& res) {
    res.set_redirect(plain.base_url() + "/runtime.tar.gz", 302);
  });
  server.route("GET", "/loop", [](const test::ReceivedRequest&, httplib::Response& res) {
    res.set_redirect("/loop", 302);
  });

  struct Case {
    const char* route;
    std::optional<std::string> error;  // else any client error
  };
  const Case cases[] = {
      {"/truncated", kDownloadMismatch},
      {"/longer", kDownloadTooLarge},
      {"/damaged", kDownloadMismatch},
      {"/to-http", std::nullopt},
      {"/loop", std::nullopt},
      {"/missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    auto prepared = f.run(f.built.release(server.base_url() + c.route), f.dir / "progress.json");
    ASSERT_FALSE(prepared.ok());
    if (c.error) {
      EXPECT_EQ(prepared.error().text, *c.error);
    } else {
      EXPECT_FALSE(prepared.error().text.empty());
    }
    EXPECT_FALSE(fs::exists(f.runtime));
    EXPECT_TRUE(staging_dirs(f.store).empty());
  }
  EXPECT_EQ(plain.request_count(), 0u) << "a redirect to plain http:// was followed";
}

TEST(RuntimePreparation, SecondPreparationFailsAtOnceWhileTheFirstDownloads) {
  Fixture f(64 * 1024);
  test::FakeServer server(f.authority().server());
  const std::string archive = read(f.built.archive);
  std::atomic<bool> gate{false};
  server.route("GET", "/runtime.tar.gz", [&](const test::ReceivedRequest&, httplib::Response& res) {
    serve_slowly(res, archive, std::chrono::milliseconds(0), &gate);
  });
  const Release release = f.built.release(server.base_url() + "/runtime.tar.gz");
  Result<void, Error> first = fail(Error{});
  std::thread running([&] { first = f.run(release); });
  ASSERT_TRUE(test::eventually([&] { return server.request_count() > 0; }));
  auto second = f.run(release);
  gate = true;
  running.join();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, kAlreadyRunning);
  EXPECT_TRUE(first.ok()) << first.error().text;
  EXPECT_TRUE(ready(f.runtime, release, f.os_release).ok());
}

TEST(RuntimePreparation, AfterAHostUpdateOnlyTheChecksRunAgain) {
  Fixture f;
  const Release release = f.built.release(f.built.file_url());
  test::install_prepared_runtime(f.built, f.runtime, f.os_release);
  ASSERT_TRUE(vd::test::write_file(f.os_release, "ID=debian\nVERSION_ID=\"13\"\n").ok());
  ASSERT_FALSE(ready(f.runtime, release, f.os_release).ok());
  fs::remove(f.built.archive);  // nothing may be downloaded

  int checks = 0;
  const LoadCheck counting = [&](const fs::path& dir, const fs::path& root) {
    ++checks;
    EXPECT_EQ(dir, f.runtime);
    EXPECT_EQ(root, f.resource_root);
    return Result<void, Error>{};
  };
  const fs::path progress_path = f.dir / "progress.json";
  auto prepared = prepare_with(f.runtime, f.resource_root, release, progress_path, counting, f.host());
  ASSERT_TRUE(prepared.ok()) << prepared.error().text;
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(read(progress_path), R"({"phase":"verify","received_bytes":null,"total_bytes":)" +
                                     std::to_string(f.built.archive_bytes) + "}");
  EXPECT_TRUE(ready(f.runtime, release, f.os_release).ok());
}

TEST(RuntimePreparation, ADamagedRuntimeIsExchangedForAFreshOne) {
  Fixture f;
  const Release release = f.built.release(f.built.file_url());
  test::install_prepared_runtime(f.built, f.runtime, f.os_release);
  ASSERT_TRUE(vd::test::write_file(f.runtime / "speaker_embedder.py", "print('tampered')\n", 0644).ok());
  const auto before = fs::status(f.runtime);

  auto prepared = f.run(release);
  ASSERT_TRUE(prepared.ok()) << prepared.error().text;
  EXPECT_TRUE(ready(f.runtime, release, f.os_release).ok());
  EXPECT_EQ(read(f.runtime / "speaker_embedder.py"), f.built.files.at("speaker_embedder.py"));
  // The damaged folder was swapped out whole into the kept staging folder.
  const auto kept = staging_dirs(f.store);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0] / "runtime" / "speaker_embedder.py"), "print('tampered')\n");
  EXPECT_TRUE(fs::exists(kept[0] / "runtime.tar.gz"));
  (void)before;
}

TEST(RuntimePreparation, AFailedLoadCheckLeavesThePreviousRuntimeWorking) {
  Fixture f;
  // The previous release's runtime, ready and in use.
  TempDir old_dir;
  fs::create_directories(old_dir / "build");
  const auto old_build = test::build_runtime_release(old_dir / "build", {.extra_text = {{"model/v1.txt", "one\n"}}});
  const auto old_runtime = test::managed_runtime_directory(f.dir / "profile", old_build);
  test::install_prepared_runtime(old_build, old_runtime, f.os_release);
  const Release old_release = old_build.release(old_build.file_url());
  ASSERT_TRUE(ready(old_runtime, old_release, f.os_release).ok());

  const std::string failing =
      "import sys\nsys.stderr.write('cannot load the embedding model\\n')\nsys.exit(1)\n";
  test::write_resource_root(f.resource_root, f.built, f.built.file_url(), failing);
  auto prepared = f.run(f.built.release(f.built.file_url()));
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().text, std::string(kLoadCheckFailed) + "cannot load the embedding model\n");
  EXPECT_FALSE(fs::exists(f.runtime));
  EXPECT_TRUE(staging_dirs(f.store).empty());
  EXPECT_TRUE(ready(old_runtime, old_release, f.os_release).ok());
}

TEST(RuntimeLoadCheck, RunsInACleanEnvironmentAndShowsAtMost8KiBOfItsErrors) {
  Fixture f;
  const fs::path runtime = f.built.directory;
  const auto check_with = [&](const std::string& script) {
    test::write_resource_root(f.resource_root, f.built, f.built.file_url(), script);
    return runtime_load_check(runtime, f.resource_root);
  };
  EXPECT_TRUE(check_with(test::kPassingLoadCheck).ok());

  // Its arguments and environment, reported through a failure. Nothing of the engine's own
  // environment passes; the shell of the interpreter adds PWD, and Python may add LC_CTYPE.
  ::setenv("VD_ENGINE_ONLY", "1", 1);
  auto shown = check_with(
      "import os, sys\n"
      "sys.stderr.write(repr(sys.argv[1:3]) + '\\n')\n"
      "sys.stderr.write(' '.join(sorted(k for k in os.environ if k not in ('PWD', 'LC_CTYPE'))) + '\\n')\n"
      "sys.stderr.write(str(os.environ['HOME'] == os.environ['TMPDIR'] and sys.argv[4] == "
      "os.path.join(os.environ['HOME'], 'report.json')) + '\\n')\n"
      "sys.exit(3)\n");
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().text, std::string(kLoadCheckFailed) + "['" + runtime.string() + "', '--installed']\n" +
                                    "HF_HUB_OFFLINE HOME PATH PYTHONDONTWRITEBYTECODE PYTHONNOUSERSITE TMPDIR\nTrue\n");

  // A long output is cut, and a character split by the cut is dropped rather than failing.
  auto cut = check_with("import sys\nsys.stderr.write('a' * 8191 + '\\u00e9' * 100)\nsys.exit(1)\n");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, Error::Kind::Message);
  EXPECT_EQ(cut.error().text, std::string(kLoadCheckFailed) + std::string(8191, 'a'));
}

// An archive written entry by entry, for shapes a release build would never make.
struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content{};
  std::string link{};  // symbolic or hard link target
  bool hard = false;
  unsigned mode = 0644;
  uint64_t zeros = 0;  // when set, the content is this many zero bytes, written piece by piece
};

void write_archive(const fs::path& path, const std::vector<Entry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  const std::string block(1 << 20, '\0');
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    const uint64_t size = e.zeros != 0 ? e.zeros : e.content.size();
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hard ? static_cast<la_int64_t>(size) : 0);
    archive_write_header(a, entry);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    for (uint64_t left = e.zeros; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(left, block.size()));
      archive_write_data(a, block.data(), n);
      left -= n;
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// An asset-inventory.json entry listing `sizes`, and its digest.
std::pair<Entry, std::string> inventory_of(const std::map<std::string, uint64_t>& sizes) {
  json::Object listed;
  for (const auto& [name, bytes] : sizes) {
    listed[name] = json::Object{{"sha256", json::Value(std::string(64, 'a'))},
                                {"bytes", json::Value(bytes)},
                                {"mode", json::Value(uint64_t{0644})}};
  }
  const std::string text = json::Value(std::move(listed)).to_compact();
  return {Entry{.name = "asset-inventory.json", .content = text}, sha256_hex(text)};
}

// `entries` led by an inventory that lists every regular file at its own size.
std::string write_listed_archive(const fs::path& path, std::vector<Entry> entries) {
  std::map<std::string, uint64_t> sizes;
  for (const Entry& e : entries) {
    if (e.type == AE_IFREG && !e.hard) sizes[e.name] = e.content.size();
  }
  auto [inventory, digest] = inventory_of(sizes);
  entries.insert(entries.begin(), inventory);
  write_archive(path, entries);
  return digest;
}

uint64_t bytes_below(const fs::path& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

TEST(RuntimeExtraction, OnlyPlainFilesAndFoldersInsideTheTarget) {
  TempDir dir;
  const fs::path victim = dir / "victim";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  const Case refused[] = {
      {"absolute path", {{.name = victim.string(), .content = "x"}}},
      {"parent component", {{.name = "../victim", .content = "x"}}},
      {"inner parent component", {{.name = "model/../../victim", .content = "x"}}},
      {"symbolic link out", {{.name = "escape", .type = AE_IFLNK, .link = victim.string()}}},
      {"symbolic link then write through it",
       {{.name = "escape", .type = AE_IFLNK, .link = dir.path().string()}, {.name = "escape/victim", .content = "x"}}},
      {"hard link", {{.name = "a", .content = "x"}, {.name = "b", .link = "a", .hard = true}}},
      {"device", {{.name = "null", .type = AE_IFCHR, .mode = 0666}}},
      {"fifo", {{.name = "pipe", .type = AE_IFIFO}}},
  };
  int n = 0;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const fs::path archive = dir / ("bad" + std::to_string(n) + ".tar.gz");
    const fs::path target = dir / ("out" + std::to_string(n++));
    const std::string digest = write_listed_archive(archive, c.entries);
    fs::create_directory(target);
    auto extracted = extract(archive, target, digest);
    ASSERT_FALSE(extracted.ok());
    EXPECT_EQ(extracted.error().text, kExtractionFailed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "escape")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "null")));
  }

  // "./" names are the target's own; set-id bits are dropped; a cut archive fails.
  const fs::path good = dir / "good.tar.gz";
  const std::string good_digest =
      write_listed_archive(good, {{.name = "./", .type = AE_IFDIR, .mode = 0755},
                                  {.name = "./bin/", .type = AE_IFDIR, .mode = 0755},
                                  {.name = "./bin/tool", .content = "#!/bin/sh\n", .mode = 04755}});
  fs::create_directory(dir / "good");
  auto extracted = extract(good, dir / "good", good_digest);
  ASSERT_TRUE(extracted.ok()) << extracted.error().text;
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "good/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(read(dir / "good/bin/tool"), "#!/bin/sh\n");

  const auto built = test::build_runtime_release([&] { fs::create_directory(dir / "rt"); return dir / "rt"; }(),
                                                 {.extra_text = {{"model/filler.bin", random_bytes(200000, 9)}}});
  const std::string whole = read(built.archive);
  ASSERT_TRUE(vd::test::write_file(dir / "cut.tar.gz", whole.substr(0, whole.size() / 2)).ok());
  fs::create_directory(dir / "cut");
  auto cut = extract(dir / "cut.tar.gz", dir / "cut", built.inventory_sha256);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text, kExtractionFailed);
}

// A small archive that inflates far beyond the runtime it claims to be is stopped by the sizes
// its inventory declares, before the staging folder grows.
TEST(RuntimeExtraction, EveryFileIsBoundedByTheInventory) {
  TempDir dir;
  constexpr uint64_t kBomb = uint64_t{256} << 20;
  const auto [inventory, digest] = inventory_of({{"model/weights.bin", 1024}, {"tool", 2}});
  const Entry weights{.name = "model/weights.bin", .content = std::string(1024, 'w')};
  const Entry bomb{.name = "model/weights.bin", .zeros = kBomb};
  const Entry tool{.name = "tool", .content = "ok"};
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string digest;
    const char* error;  // none: extracted
  };
  const Case cases[] = {
      {"files at their listed sizes, inventory first", {inventory, weights, tool}, digest, nullptr},
      {"files at their listed sizes, inventory last", {weights, tool, inventory}, digest, nullptr},
      {"a file far larger than listed, before the inventory", {bomb, tool, inventory}, digest, kExtractionFailed},
      {"a file far larger than listed, after the inventory", {inventory, tool, bomb}, digest, kExtractionFailed},
      {"one byte more than listed", {inventory, {.name = "tool", .content = "ok!"}}, digest, kExtractionFailed},
      {"a listed file twice", {inventory, tool, weights, tool}, digest, kExtractionFailed},
      {"a file the inventory does not list", {inventory, tool, {.name = "extra", .content = "x"}}, digest,
       kExtractionFailed},
      {"an inventory of another release", {inventory, weights, tool}, std::string(64, 'b'), kInventoryMismatch},
      {"no inventory", {weights, tool}, digest, kInventoryMismatch},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = dir / ("a" + std::to_string(n) + ".tar.gz");
    const fs::path target = dir / ("out" + std::to_string(n++));
    write_archive(archive, c.entries);
    EXPECT_LT(fs::file_size(archive), uint64_t{4} << 20);
    fs::create_directory(target);
    auto extracted = extract(archive, target, c.digest);
    if (c.error == nullptr) {
      ASSERT_TRUE(extracted.ok()) << extracted.error().text;
      EXPECT_EQ(read(target / "model/weights.bin"), weights.content);
      EXPECT_EQ(read(target / "tool"), "ok");
    } else {
      ASSERT_FALSE(extracted.ok());
      EXPECT_EQ(extracted.error().text, c.error);
    }
    EXPECT_LT(bytes_below(target), uint64_t{1} << 20);
  }
}

// The same archive through a whole preparation: the extraction's error, and nothing left.
TEST(RuntimePreparation, AnArchiveThatInflatesBeyondItsInventoryIsRefused) {
  Fixture f;
  const fs::path archive = f.dir / "bomb.tar.gz";
  auto [inventory, digest] = inventory_of({{"model/weights.bin", 1024}});
  write_archive(archive, {inventory, {.name = "model/weights.bin", .zeros = uint64_t{256} << 20}});
  const std::string bytes = read(archive);
  Release release = f.built.release("file://" + archive.string());
  release.bytes = bytes.size();
  release.sha256 = sha256_hex(bytes);
  release.inventory_sha256 = digest;
  auto prepared = f.run(release);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().text, kExtractionFailed);
  EXPECT_TRUE(staging_dirs(f.store).empty());
  EXPECT_FALSE(fs::exists(f.runtime));
}

}  // namespace
}  // namespace vd::adapters::runtime_assets
