#pragma once
// A whole update world for the client and install tests: an installed staging bundle in its
// installation folder, a newer signed release (envelope and zip archive) served over HTTPS on
// 127.0.0.1 by a fake download host whose certificate a test authority signed, and the host
// description that points the updater at all of it.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include <signal.h>

#include <future>

#include "common/subprocess.hpp"
#include "desktop_update/client.hpp"
#include "desktop_update/pending.hpp"
#include "support/eventually.hpp"
#include "support/fake_keyring.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "update_fixture.hpp"

namespace desktop::desktop_update::testing {

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Writes a complete signed bundle for `info`; `main_program` is the file copied as its main executable.
inline void write_bundle(const fs::path& app, const vd::build_info::BuildInfo& info, const Target& target,
                         const Release& release, const SigningKey& bundle_key, const fs::path& main_program,
                         const fs::path& profile) {
  fs::remove_all(app);
  vd::json::Object plist{{"CFBundleIdentifier", vd::json::Value(target.bundle_id)},
                         {"ZozovezorEnvironment", vd::json::Value(target.environment)},
                         {"CFBundleShortVersionString", vd::json::Value(info.version)},
                         {"CFBundleVersion", vd::json::Value(info.build)},
                         {"LSMinimumSystemVersion", vd::json::Value(release.minimum_system_version)},
                         {"ViduzaDazoBuild", vd::json::Value(info.version + "-" + info.revision.substr(0, 12))},
                         {"ZozovezorRevision", vd::json::Value(info.revision)},
                         {"CFBundleExecutable", vd::json::Value("Zozovezor")}};
  const std::string plist_text = info_plist(plist);
  write_file(app / "Contents/Info.plist", plist_text);
  for (const char* item : {"Dadoduvovo.app", "Vezaravadi.app"})
    write_file(app / "Contents/Library/LoginItems" / item / "Contents/Info.plist", plist_text);
  const std::string program = read_all(VD_UPDATE_TEST_PROGRAM);
  const std::string build_json = vd::json::to_compact(info);
  write_file(app / "Contents/MacOS/Zozovezor", read_all(main_program), 0755);
  write_file(app / "Contents/MacOS/Zozovezor.json", build_json);
  write_file(app / "Contents/Resources/viduza-dazo", program, 0755);
  write_file(app / "Contents/Resources/viduza-dazo.json", build_json);
  write_file(app / "Contents/Resources/viduza-dazo.root", vd::json::Value(profile.string()).to_compact());
  write_file(app / "Contents/Resources/runtime-release.json",
             vd::json::Value(vd::json::Object{{"sha256", vd::json::Value(release.runtime.sha256)},
                                              {"bytes", vd::json::Value(release.runtime.bytes)},
                                              {"url", vd::json::Value(target.base_url + "/runtime/r.tar.zst")}})
                 .to_compact());
  // Enough incompressible bytes that the archive arrives in several pieces.
  std::string filler(256 * 1024, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (char& c : filler) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  write_file(app / "Contents/Resources/data.bin", filler);
  sign_bundle(app, bundle_key, target.bundle_id, target.team_id);
}

// Zips a bundle folder under its own name, keeping modes.
inline std::string zip_bundle(const fs::path& app, const fs::path& archive) {
  ZipWriter zip(archive);
  const fs::path base = app.parent_path();
  zip.dir(app.filename().string() + "/");
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const std::string name = it->path().lexically_relative(base).generic_string();
    if (S_ISDIR(st.st_mode)) zip.dir(name + "/");
    else zip.add(name, read_all(it->path()), st.st_mode);
  }
  zip.close();
  return read_all(archive);
}

inline vd::test::TestCertificateAuthority make_authority(const fs::path& dir) {
  fs::create_directories(dir);
  return vd::test::TestCertificateAuthority::create(dir);
}

// A program of the bundle that is none of the background runs an install may wait for (a copy of
// sleep in its resources), running until the test ends.
class BusyProgram {
 public:
  explicit BusyProgram(const fs::path& bundle) {
    const fs::path helper = bundle / "Contents/Resources/helper";
    fs::copy_file("/bin/sleep", helper, fs::copy_options::overwrite_existing);
    sleeper_.argv = {helper.string(), "120"};
    sleeper_.on_started = [this](int p) { pid_ = p; };
    run_ = std::async(std::launch::async, [this] { return sleeper_.run(); });
    started_ = vd::test::eventually([&] { return pid_ != 0 && !pending::processes(bundle)->empty(); });
  }
  ~BusyProgram() {
    if (pid_ != 0) ::kill(pid_, SIGKILL);
    (void)run_.get();
  }
  bool started() const { return started_; }

 private:
  vd::Subprocess sleeper_;
  std::atomic<int> pid_{0};
  std::future<vd::Result<vd::SubprocessResult, vd::SubprocessError>> run_;
  bool started_ = false;
};

class ReleaseWorld {
 public:
  vd::test::TempDir temp;
  fs::path apps = temp.path() / "apps";
  fs::path home = temp.path() / "home";
  fs::path profile = temp.path() / "profile";
  SigningKey release_key, bundle_key;
  vd::test::TestCertificateAuthority authority = make_authority(temp.path() / "ca");
  vd::test::FakeServer server{authority.server()};
  Target target = staging_target(release_key);
  fs::path installed;  // the installed bundle
  vd::build_info::BuildInfo old_build{"2.0.0", "10", kRevision, std::nullopt, std::nullopt};
  Release release;
  std::string envelope;
  std::string archive;
  desktop::test::FakeKeyring keyring;

  // Archive transfer gate: the first piece goes out, the rest waits until `open_gate`.
  bool gated = false;
  std::mutex gate_lock;
  std::condition_variable gate_changed;
  bool gate_open = false;

  explicit ReleaseWorld(const fs::path& installed_program = VD_UPDATE_TEST_PROGRAM) {
    target.base_url = server.base_url();
    target.architecture = bundle::read_elf(VD_UPDATE_TEST_PROGRAM).value().architecture;
    fs::create_directories(apps);
    fs::create_directories(home);
    fs::create_directories(profile / "state");
    installed = apps / target.app_name;
    // The new release: built, zipped, described and signed.
    release = vd::json::from_value<Release>(release_value(target)).value();
    fs::path build_dir = temp.path() / "release";
    write_bundle(build_dir / target.app_name, release.build_info(), target, release, bundle_key, VD_UPDATE_TEST_PROGRAM,
                 profile);
    archive = zip_bundle(build_dir / target.app_name, temp.path() / "release.zip");
    fs::remove_all(build_dir);
    sign_release([](vd::json::Object&) {});
    write_bundle(installed, old_build, target, release, bundle_key, installed_program, profile);
    serve();
  }

  // Re-signs the release record after `change`.
  void sign_release(const std::function<void(vd::json::Object&)>& change) {
    auto value = release_value(target);
    auto& o = *value.as_object();
    auto& artifact = *o["artifact"].as_object();
    artifact["sha256"] = vd::json::Value(vd::sha256_hex(archive));
    artifact["bytes"] = vd::json::Value(static_cast<uint64_t>(archive.size()));
    artifact["url"] = vd::json::Value(target.base_url + "/app/" + std::string(release::platform_path()) + "/" +
                                      vd::sha256_hex(archive) + "/" + target.archive_name);
    change(o);
    const std::string payload = value.to_compact();
    envelope = signed_envelope(release_key, payload);
    release = vd::json::from_value<Release>(value).value();
  }

  std::string manifest_path() const { return "/updates/" + std::string(release::platform_path()) + "/latest.json"; }
  std::string archive_path() const {
    return "/app/" + std::string(release::platform_path()) + "/" + release.artifact.sha256 + "/" + target.archive_name;
  }

  void serve() {
    server.route("GET", manifest_path(), [this](const vd::test::ReceivedRequest&, httplib::Response& res) {
      res.set_content(envelope, "application/json");
    });
    server.route("GET", "/app/.*", [this](const vd::test::ReceivedRequest&, httplib::Response& res) {
      const std::string body = archive;
      res.set_content_provider(body.size(), "application/zip",
                               [this, body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (gated && offset > 0) {
                                   std::unique_lock lock(gate_lock);
                                   gate_changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate_open; });
                                 }
                                 const size_t n = std::min<size_t>(length, 64 * 1024);
                                 return sink.write(body.data() + offset, n);
                               });
    });
  }

  void open_gate() {
    std::lock_guard lock(gate_lock);
    gate_open = true;
    gate_changed.notify_all();
  }

  Host host() {
    Host h;
    h.bundle_id = target.bundle_id;
    h.executable = installed / "Contents/MacOS/Zozovezor";
    h.build = old_build;
    h.target = target;
    h.verify = {bundle_key.public_spki(), "2.36"};
    h.ca_file = authority.ca_file();
    h.keyring = &keyring;
    return h;
  }

  fs::path work() const { return apps / (".zozovezor-update-" + target.bundle_id); }

  std::vector<std::string> staging_dirs() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work(), ec))
      if (e.path().filename().string().starts_with("pending-")) out.push_back(e.path().filename().string());
    return out;
  }
};

}  // namespace desktop::desktop_update::testing
