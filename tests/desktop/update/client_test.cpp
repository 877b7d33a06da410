#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>

#include "desktop_update/commands.hpp"
#include "desktop_update/pending.hpp"
#include "release_world.hpp"
#include "support/eventually.hpp"

// A file system without renameat2's flags (a FUSE mount) while set: a rename with a flag fails
// with EINVAL there. This test program's own definition takes the place of the C library's.
std::atomic<bool> rename_flags_unsupported{false};

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept {
  if (flags != 0 && rename_flags_unsupported.load()) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace desktop::desktop_update {
namespace {

using namespace testing;
namespace cmd = commands;


class Download : public ::testing::Test {
 protected:
  ReleaseWorld world;
  client::Updates updates;
  Host host = world.host();
};

TEST_F(Download, AnUpdateIsFoundDownloadedWithProgressVerifiedAndStaged) {
  world.keyring.items[{client::service(world.target), std::string(kCredentialsAccount)}] =
      R"({"username":"dist","password":"s3cret","extra":1})";

  auto checked = cmd::check_app_update(updates, host);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->state, "available") << checked->error.value_or("");
  EXPECT_EQ(checked->version, "2.1.0");
  EXPECT_EQ(checked->notes, "Fixes.");
  EXPECT_EQ(checked->total, world.archive.size());

  world.gated = true;
  auto running = std::async(std::launch::async, [&] { return cmd::download_app_update(updates, host); });
  // Part of the archive has arrived and the rest is held back by the server.
  ASSERT_TRUE(vd::test::eventually([&] {
    auto s = cmd::app_update_status(updates, host);
    return s.state == "downloading" && s.received > 0 && s.received < s.total;
  }));
  world.open_gate();
  auto done = running.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->state, "ready") << done->error.value_or("");
  EXPECT_EQ(done->version, "2.1.0");

  // Both requests carried the stored distribution credentials.
  for (const auto& r : world.server.requests())
    EXPECT_EQ(r.header("Authorization"), "Basic " + vd::base64_encode("dist:s3cret")) << r.path;

  // One generation folder holding only the unpacked bundle, named by ready.json (generation first).
  auto dirs = world.staging_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  std::vector<std::string> inside;
  for (const auto& e : fs::directory_iterator(world.work() / dirs[0])) inside.push_back(e.path().filename().string());
  EXPECT_EQ(inside, std::vector<std::string>{world.target.app_name});
  const std::string ready = read_all(world.work() / "ready.json");
  EXPECT_TRUE(ready.starts_with("{\"generation\":\"" + dirs[0] + "\",\"envelope\":[")) << ready.substr(0, 80);
  EXPECT_EQ(fs::status(world.work() / "ready.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A new run computes "ready" from the files, without asking the server.
  client::Updates fresh;
  const auto requests = world.server.request_count();
  EXPECT_EQ(cmd::app_update_status(fresh, host).state, "ready");
  EXPECT_EQ(cmd::check_app_update(fresh, host)->state, "ready");
  EXPECT_EQ(world.server.request_count(), requests);
}

// The update folder on a file system that cannot rename with flags: the download goes through.
TEST_F(Download, ADownloadCompletesOnAFileSystemWithoutRenameFlags) {
  rename_flags_unsupported = true;
  auto done = cmd::download_app_update(updates, host);
  rename_flags_unsupported = false;
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->state, "ready") << done->error.value_or("");
  EXPECT_EQ(world.staging_dirs().size(), 1u);
  EXPECT_TRUE(fs::exists(world.work() / "ready.json"));
}

TEST_F(Download, CancelDuringTheTransferLeavesNothingBehind) {
  world.gated = true;
  auto running = std::async(std::launch::async, [&] { return cmd::download_app_update(updates, host); });
  ASSERT_TRUE(vd::test::eventually([&] { return cmd::app_update_status(updates, host).received > 0; }));
  cmd::cancel_app_update(updates);
  world.open_gate();
  auto done = running.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->state, "cancelled");
  EXPECT_EQ(done->error, std::nullopt);
  EXPECT_TRUE(world.staging_dirs().empty());
  EXPECT_FALSE(fs::exists(world.work() / "ready.json"));
}

TEST_F(Download, ServerFaultsBecomeTheirCodes) {
  using Route = std::function<void(ReleaseWorld&)>;
  struct Case {
    const char* name;
    Route change;
    const char* state;
    const char* code;
  };
  const auto manifest_status = [](int status) {
    return [status](ReleaseWorld& w) {
      w.server.route("GET", w.manifest_path(), [status](const vd::test::ReceivedRequest&, httplib::Response& res) {
        res.status = status;
        if (status == 302) res.set_header("Location", "https://127.0.0.1:1/elsewhere");
      });
    };
  };
  const auto archive_body = [](std::function<std::string(const std::string&)> edit) {
    return [edit](ReleaseWorld& w) {
      w.server.route("GET", "/app/.*", [&w, edit](const vd::test::ReceivedRequest&, httplib::Response& res) {
        res.set_content(edit(w.archive), "application/zip");
      });
    };
  };
  const std::vector<Case> cases = {
      {"manifest 401 on staging", manifest_status(401), "authentication", "update_auth_required"},
      {"manifest 503", manifest_status(503), "failed", "update_unavailable_service"},
      {"manifest redirect", manifest_status(302), "failed", "update_network"},
      {"manifest 404", manifest_status(404), "failed", "update_release_changed"},
      {"oversized manifest",
       [](ReleaseWorld& w) {
         w.server.route("GET", w.manifest_path(), [](const vd::test::ReceivedRequest&, httplib::Response& res) {
           res.set_content(std::string(40000, ' '), "application/json");
         });
       },
       "failed", "update_invalid_release"},
      {"manifest signed by another key",
       [](ReleaseWorld& w) {
         SigningKey other;
         w.envelope = signed_envelope(other, vd::json::Value(release_value(w.target)).to_compact());
       },
       "failed", "update_invalid_signature"},
      {"archive declaring one byte less", archive_body([](const std::string& a) { return a.substr(0, a.size() - 1); }),
       "failed", "update_size_mismatch"},
      {"archive one byte long", archive_body([](const std::string& a) { return a + "x"; }), "failed",
       "update_size_mismatch"},
      {"archive changed", archive_body([](std::string a) { a[a.size() / 2] ^= 1; return a; }), "failed",
       "update_hash_mismatch"},
      {"archive gone, manifest still there",
       [](ReleaseWorld& w) {
         w.server.route("GET", "/app/.*", [](const vd::test::ReceivedRequest&, httplib::Response& res) { res.status = 404; });
       },
       "failed", "update_release_changed"},
      {"archive gone, manifest now 503",
       [](ReleaseWorld& w) {
         auto calls = std::make_shared<std::atomic<int>>(0);
         w.server.route("GET", w.manifest_path(), [&w, calls](const vd::test::ReceivedRequest&, httplib::Response& res) {
           if ((*calls)++ == 0) res.set_content(w.envelope, "application/json");
           else res.status = 503;
         });
         w.server.route("GET", "/app/.*", [](const vd::test::ReceivedRequest&, httplib::Response& res) { res.status = 404; });
       },
       "failed", "update_unavailable_service"},
      {"same version and build, other identity",
       [](ReleaseWorld& w) {
         w.old_build = w.release.build_info();
         w.sign_release([](vd::json::Object& o) {
           o["identity"] = vd::json::Value(vd::json::Object{
               {"schemaVersion", vd::json::Value(uint64_t{1})},
               {"candidateId", vd::json::Value("12345678-1234-1234-1234-123456789abc")},
               {"inputsSha256", vd::json::Value(std::string(64, 'e'))},
               {"kind", vd::json::Value("standard")}});
         });
       },
       "failed", "update_identity_conflict"},
  };
  for (const auto& c : cases) {
    ReleaseWorld w;
    c.change(w);
    client::Updates state;
    auto done = cmd::download_app_update(state, w.host());
    ASSERT_TRUE(done) << c.name << ": " << done.error();
    EXPECT_EQ(done->state, c.state) << c.name;
    EXPECT_EQ(done->error.value_or(""), c.code) << c.name;
    EXPECT_TRUE(w.staging_dirs().empty()) << c.name;
    EXPECT_FALSE(fs::exists(w.work() / "ready.json")) << c.name;
  }
}

TEST_F(Download, ADeclaredLengthOtherThanTheReleaseIsRefusedBeforeAnyByteIsWritten) {
  for (const long delta : {-1L, 1L}) {
    ReleaseWorld w;
    // The first piece goes out at once, the rest only after the test has looked.
    const std::string body = delta > 0 ? w.archive + "x" : w.archive.substr(0, w.archive.size() - 1);
    w.server.route("GET", "/app/.*", [&w, body](const vd::test::ReceivedRequest&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/zip",
                               [&w, body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   std::unique_lock lock(w.gate_lock);
                                   w.gate_changed.wait_for(lock, std::chrono::seconds(60), [&] { return w.gate_open; });
                                 }
                                 return sink.write(body.data() + offset, std::min<size_t>(length, 64 * 1024));
                               });
    });
    client::Updates state;
    auto done = std::async(std::launch::async, [&] { return cmd::download_app_update(state, w.host()); });
    uint64_t received = 0;
    vd::test::eventually([&] {
      {
        std::lock_guard lock(state.status_lock);
        received = std::max(received, state.status.received);
      }
      return received > 0 || done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    w.open_gate();
    auto status = done.get();
    ASSERT_TRUE(status) << delta << ": " << status.error();
    EXPECT_EQ(status->error.value_or(""), "update_size_mismatch") << delta;
    EXPECT_EQ(received, 0u) << delta;
    EXPECT_TRUE(w.staging_dirs().empty()) << delta;
  }
}

TEST_F(Download, RefusedWhileAnotherHoldsTheLockOrAnInstallIsPending) {
  {
    auto ctx = client::context(host);
    ASSERT_TRUE(ctx);
    auto first = client::install_lock(*ctx);
    ASSERT_TRUE(first);
    // The lock is per open file: a second process would see it held, as this second open does.
    auto done = cmd::download_app_update(updates, host);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, "failed");
    EXPECT_EQ(done->error, "update_busy");
  }
  write_file(world.work() / "pending.json", "{}");
  auto done = cmd::download_app_update(updates, host);
  EXPECT_EQ(done->error, "update_pending_install");
  EXPECT_EQ(world.server.request_count(), 0u);
}

TEST_F(Download, AProductionBuildNeverSendsCredentials) {
  world.keyring.items[{client::service(world.target), std::string(kCredentialsAccount)}] =
      R"({"username":"dist","password":"x"})";
  Target production = world.target;
  production.environment = "prd";
  auto prd = client::credentials(host, production);
  ASSERT_TRUE(prd);
  EXPECT_FALSE(prd->has_value());
  world.keyring.items.begin()->second = "not json";
  EXPECT_EQ(client::credentials(host, world.target).error(), "update_keychain");
}

TEST_F(Download, AStagedUpdateMustStayInsideTheWorkDirectory) {
  ASSERT_EQ(cmd::download_app_update(updates, host)->state, "ready");
  const std::string generation = world.staging_dirs().at(0);
  auto ctx = client::context(host).value();
  const auto rewrite = [&](const std::string& name) {
    ASSERT_TRUE(client::atomic_json(world.work() / "ready.json", name, world.envelope));
  };
  // A generation folder that links out of the work directory.
  fs::rename(world.work() / generation, world.temp.path() / "outside");
  fs::create_directory_symlink(world.temp.path() / "outside", world.work() / "pending-linked");
  rewrite("pending-linked");
  EXPECT_EQ(client::ready(ctx).error(), "update_invalid_archive");
  for (const char* name : {"pending-a/b", "pendin", "other-abcdef", "pending-../x"}) {
    rewrite(name);
    EXPECT_EQ(client::ready(ctx).error(), "update_invalid_archive") << name;
  }
  rewrite("pending-gone00");
  EXPECT_EQ(client::ready(ctx).error(), "update_io");
  client::Updates fresh;
  auto status = cmd::app_update_status(fresh, host);
  EXPECT_EQ(status.state, "failed");
  EXPECT_EQ(status.error, "update_io");
}

class InstallRequest : public Download {
 protected:
  void SetUp() override { ASSERT_EQ(cmd::download_app_update(updates, host)->state, "ready"); }
};

TEST_F(InstallRequest, WritesTheSignedRequestAndRestarts) {
  bool restarted = false;
  auto applied = cmd::apply_app_update(updates, host, [&] { restarted = true; });
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(restarted);
  EXPECT_EQ(cmd::app_update_status(updates, host).state, "applying");
  const std::string request = read_all(world.work() / "pending.json");
  EXPECT_TRUE(request.starts_with("{\"envelope\":[")) << request.substr(0, 40);
  EXPECT_EQ(cmd::apply_app_update(updates, host, {}).error(), "update_pending_install");
}

TEST_F(InstallRequest, ABusyBundleIsRefused) {
  BusyProgram busy(world.installed);
  ASSERT_TRUE(busy.started());
  EXPECT_EQ(cmd::apply_app_update(updates, host, {}).error(), "update_jobs_running");
  EXPECT_EQ(cmd::app_update_status(updates, host).state, "ready");
  EXPECT_FALSE(fs::exists(world.work() / "pending.json"));
}

TEST_F(InstallRequest, AnOlderReleaseThanTheInstalledBundleIsRefused) {
  // The bundle on disk is newer than the release, though the running build is older.
  write_bundle(world.installed, {"3.0.0", "20", kRevision, std::nullopt, std::nullopt}, world.target, world.release,
               world.bundle_key, VD_UPDATE_TEST_PROGRAM, world.profile);
  EXPECT_EQ(cmd::apply_app_update(updates, host, {}).error(), "update_no_new_version");
  EXPECT_FALSE(fs::exists(world.work() / "pending.json"));
}

TEST(UpdateCredentials, SavedOnlyForStagingAndWhenClean) {
  ReleaseWorld world;
  Host host = world.host();
  struct Case {
    const char* username;
    const char* password;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"dist", "", "ok"},          {"", "x", "update_invalid_credentials"},
      {"a:b", "x", "update_invalid_credentials"}, {"a\tb", "x", "update_invalid_credentials"},
      {"dist", "line\n", "update_invalid_credentials"}, {"dist", "\xc2\x85", "update_invalid_credentials"},
  };
  for (const auto& c : cases) {
    auto saved = cmd::save_update_credentials(host, c.username, c.password);
    EXPECT_EQ(saved ? "ok" : saved.error(), c.result) << c.username << "/" << c.password;
  }
  EXPECT_EQ(world.keyring.items.begin()->second, R"({"username":"dist","password":""})");
  host.target->environment = "prd";
  EXPECT_EQ(cmd::save_update_credentials(host, "dist", "x").error(), "update_unavailable");
}

}  // namespace
}  // namespace desktop::desktop_update
