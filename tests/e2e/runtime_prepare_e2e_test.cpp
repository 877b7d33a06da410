// `config local-models --prepare` of the built engine with a managed runtime release built at
// test time: the download over HTTPS from a loopback server (the engine trusts the test
// authority through a private mount namespace, in place of the system's bundle), the rising
// progress, the installed runtime reported ready, one edited runtime file turning it back into
// "download_required", and an engine killed half way through leaving the previous runtime ready.

#include <signal.h>

#include <atomic>
#include <thread>

#include "adapters/runtime_assets/runtime_assets.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_server.hpp"
#include "support/files.hpp"
#include "support/random_bytes.hpp"
#include "support/test_ca.hpp"
#include "support/test_runtime.hpp"

namespace vd::e2e {
namespace {

namespace fs = std::filesystem;
namespace rt = adapters::runtime_assets;
using test::random_bytes;

std::string read(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : std::string();
}

json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? *value : json::Value();
}

class RuntimePreparation : public Engine {
 protected:
  test::RuntimeRelease build(const std::string& name, std::size_t filler) {
    fs::create_directories(home() / name);
    return test::build_runtime_release(home() / name,
                                       {.extra_text = {{"model/filler.bin", random_bytes(filler, filler % 97)}}});
  }
  fs::path resources() const { return home() / "resources"; }
  fs::path runtime_of(const test::RuntimeRelease& built) const {
    return test::managed_runtime_directory(home() / "profile", built);
  }
  std::vector<std::string> env_for(const test::RuntimeRelease& built) const {
    return test::runtime_environment(resources(), runtime_of(built));
  }
  SubprocessResult local_models(const test::RuntimeRelease& built, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"config", "local-models", "--language", "en"};
    args.insert(args.end(), more.begin(), more.end());
    return run(args, env_for(built), std::chrono::seconds(120));
  }
};

// The engine run in a mount namespace where the system's certificate bundle is the test
// authority's certificate; nothing else changes.
std::optional<std::vector<std::string>> trusting(const fs::path& ca_file) {
  Subprocess probe{.argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                            "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt", ca_file.string()},
                   .env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}};
  auto probed = probe.run();
  if (!probed || !probed->succeeded()) return std::nullopt;
  return std::vector<std::string>{"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                  "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$@\"",
                                  ca_file.string(), VD_ENGINE_BINARY};
}

TEST_F(RuntimePreparation, DownloadsOverHttpsWithRisingProgressAndAnEditTurnsItBack) {
  const auto built = build("release", 512 * 1024);
  const auto ca = test::TestCertificateAuthority::create(home());
  const auto argv = trusting(ca.ca_file());
  if (!argv) GTEST_SKIP() << "no private mount namespace here to trust the test authority";
  test::FakeServer server(ca.server());
  const std::string archive = read(built.archive);
  server.route("GET", "/runtime.tar.gz", [&](const test::ReceivedRequest&, httplib::Response& res) {
    auto shared = std::make_shared<std::string>(archive);
    res.set_content_provider(shared->size(), "application/gzip",
                             [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
                               sink.write(shared->data() + offset, std::min<size_t>(length, 16384));
                               return true;
                             });
  });
  test::write_resource_root(resources(), built, server.base_url() + "/runtime.tar.gz");

  // Right after installation nothing is there yet.
  auto before = local_models(built);
  ASSERT_EQ(before.exit_code, 0) << before.stderr_data;
  const auto missing = parsed(before.stdout_data);
  for (const char* capability : {"diarization", "identification"}) {
    EXPECT_EQ(*missing.find(capability)->find("state"), json::Value("download_required"));
    EXPECT_EQ(*missing.find(capability)->find("reason"), json::Value("prepare_runtime"));
    EXPECT_NE(missing.find(capability)->find("detail")->as_string()->find("asset-inventory.json"), std::string::npos);
  }

  const fs::path progress = home() / "p.json";
  std::vector<uint64_t> received;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      auto value = json::parse(read(progress));
      if (value && *value->find("phase") == json::Value("download")) {
        const uint64_t now = *value->find("received_bytes")->as_u64();
        if (received.empty() || received.back() != now) received.push_back(now);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto prepared = run_argv(*argv, {"config", "local-models", "--language", "en", "--prepare", "--progress-path",
                                   progress.string()},
                           env_for(built), std::chrono::seconds(180));
  done = true;
  watcher.join();
  ASSERT_EQ(prepared.exit_code, 0) << prepared.stderr_data;
  const auto status = parsed(prepared.stdout_data);
  EXPECT_EQ(status.find("diarization")->to_compact(), R"({"state":"ready"})");
  EXPECT_EQ(status.find("identification")->to_compact(), R"({"state":"ready"})");
  EXPECT_EQ(server.request_count(), 1u);
  ASSERT_GE(received.size(), 2u) << "the download reported no progress before its end";
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
  // Sampled every few milliseconds: the last download figure seen may precede the final one.
  EXPECT_LE(received.back(), built.archive_bytes);
  EXPECT_EQ(parsed(read(progress)).to_compact(),
            R"({"phase":"verify","received_bytes":null,"total_bytes":)" + std::to_string(built.archive_bytes) + "}");

  // One runtime file edited in place, its size kept: the runtime must be prepared again.
  std::string edited = built.files.at("speaker_embedder.py");
  edited.back() = ' ';
  ASSERT_TRUE(vd::test::write_file(runtime_of(built) / "speaker_embedder.py", edited, 0644).ok());
  auto after = local_models(built);
  ASSERT_EQ(after.exit_code, 0) << after.stderr_data;
  const std::string wanted =
      R"({"detail":"Runtime asset changed or checksum mismatch: speaker_embedder.py",)"
      R"("reason":"prepare_runtime","state":"download_required"})";
  EXPECT_EQ(parsed(after.stdout_data).find("diarization")->to_compact(), wanted);
  EXPECT_EQ(parsed(after.stdout_data).find("identification")->to_compact(), wanted);
}

TEST_F(RuntimePreparation, AnEngineKilledAfterExtractionLeavesThePreviousRuntimeReady) {
  // The previous release, prepared and in use.
  const auto previous = build("previous", 1024);
  test::install_prepared_runtime(previous, runtime_of(previous));
  const rt::Release previous_release = previous.release(previous.file_url());

  // The new release's load check signals that it runs and then hangs: the engine is killed
  // after downloading, unpacking and verifying, before anything is put in place.
  const auto next = build("next", 2048);
  const fs::path marker = home() / "checking";
  test::write_resource_root(resources(), next, next.file_url(),
                            "import os, time\nopen('" + marker.string() +
                                "', 'w').write(str(os.getpid()))\ntime.sleep(600)\n");
  std::atomic<int> pid{0};
  std::thread engine([&] {
    std::vector<std::string> argv = {VD_ENGINE_BINARY, "config", "local-models", "--language", "en", "--prepare"};
    std::vector<std::string> env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin"};
    for (auto& e : env_for(next)) env.push_back(e);
    Subprocess p{.argv = argv, .env = env, .time_limit = std::chrono::seconds(300)};
    p.on_started = [&](int started) { pid = started; };
    (void)p.run();
  });
  const bool checking = test::eventually([&] { return !read(marker).empty(); }, std::chrono::seconds(120));
  if (pid > 0) ::kill(-pid, SIGKILL);
  // The load check runs in a process group of its own; it goes too.
  const std::string check_pid = read(marker);
  if (!check_pid.empty()) ::kill(std::stoi(check_pid), SIGKILL);
  engine.join();
  ASSERT_TRUE(checking) << "the load check never started";

  EXPECT_FALSE(fs::exists(runtime_of(next)));
  auto still = rt::ready(runtime_of(previous), previous_release);
  EXPECT_TRUE(still.ok()) << still.error().text;

  // The lock died with the engine: the next preparation runs and installs.
  test::write_resource_root(resources(), next, next.file_url());
  auto prepared = local_models(next, {"--prepare"});
  ASSERT_EQ(prepared.exit_code, 0) << prepared.stderr_data;
  EXPECT_EQ(parsed(prepared.stdout_data).find("identification")->to_compact(), R"({"state":"ready"})");
  auto installed = rt::ready(runtime_of(next), next.release(next.file_url()));
  EXPECT_TRUE(installed.ok()) << installed.error().text;
}

}  // namespace
}  // namespace vd::e2e
