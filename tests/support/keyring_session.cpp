#include "support/keyring_session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "common/subprocess.hpp"

namespace vd::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDbusRunSession = "/usr/bin/dbus-run-session";
constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";
constexpr const char* kSecretTool = "/usr/bin/secret-tool";
constexpr const char* kSleep = "/usr/bin/sleep";

}  // namespace

std::unique_ptr<KeyringSession> KeyringSession::start(bool with_keyring, std::string& error) {
  std::unique_ptr<KeyringSession> s(new KeyringSession());
  if (!s->launch(with_keyring, error)) return nullptr;
  return s;
}

std::unique_ptr<KeyringSession> KeyringSession::start(bool with_keyring) {
  std::string error;
  auto s = start(with_keyring, error);
  if (!s) ADD_FAILURE() << "private keyring: " << error;
  return s;
}

bool KeyringSession::launch(bool with_keyring, std::string& error) {
  const auto& dir = dir_.path();
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_directories(dir / "run");
  // Service activation stays off: only the daemon started here may answer.
  std::ofstream(dir / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>"
      << bus_address()
      << "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

  Subprocess p;
  p.argv = {kDbusRunSession, "--config-file=" + (dir / "bus.conf").string(), "--"};
  if (with_keyring) {
    p.argv.insert(p.argv.end(), {kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"});
    p.stdin_data = "vd-test-keyring";  // the new login keyring's password, read by --unlock
  } else {
    p.argv.insert(p.argv.end(), {kSleep, "3600"});
  }
  p.env = {"HOME=" + dir.string(), "XDG_DATA_HOME=" + (dir / "data").string(),
           "XDG_RUNTIME_DIR=" + (dir / "run").string(), "PATH=/usr/bin:/bin"};
  p.on_started = [this](int pid) { pid_ = pid; };
  thread_ = std::thread([this, p] {
    (void)p.run();
    exited_ = true;
  });

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && !exited_) {
    bool ready = false;
    if (with_keyring) {
      ready = store("vd-test-probe", "probe", "ready", &error);
    } else {
      ready = std::filesystem::exists(dir / "bus");
    }
    if (ready) {
      if (const char* prev = ::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_address_ = prev;
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address().c_str(), 1);
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  error = (exited_ ? "session ended early: " : "not ready within 20 s: ") + error;
  return false;
}

KeyringSession::~KeyringSession() {
  if (pid_ > 0) ::kill(-pid_, SIGTERM);
  if (thread_.joinable()) thread_.join();
  if (previous_address_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_address_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

bool KeyringSession::store(const std::string& service, const std::string& account, const std::string& data,
                           std::string* error) const {
  Subprocess p;
  p.argv = {kSecretTool, "store", "--label=" + service + " " + account, "service", service, "account", account};
  p.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_address(), "HOME=" + dir_.path().string()};
  p.stdin_data = data;
  p.time_limit = 20s;
  auto r = p.run();
  if (r.ok() && r->succeeded()) return true;
  if (error) *error = r.ok() ? "secret-tool store: " + r->stderr_data : r.error().text;
  return false;
}

bool KeyringSession::remove(const std::string& service, const std::string& account) const {
  Subprocess p;
  p.argv = {kSecretTool, "clear", "service", service, "account", account};
  p.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_address(), "HOME=" + dir_.path().string()};
  p.time_limit = 20s;
  auto r = p.run();
  return r.ok() && r->succeeded();
}

std::vector<std::string> KeyringSession::items(const std::string& service, const std::string& account) const {
  Subprocess p;
  p.argv = {kSecretTool, "search", "--all", "--unlock", "service", service, "account", account};
  p.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_address(), "HOME=" + dir_.path().string()};
  p.time_limit = 20s;
  auto r = p.run();
  std::vector<std::string> out;
  if (!r.ok() || !r->succeeded()) {
    ADD_FAILURE() << "secret-tool search: " << (r.ok() ? r->stderr_data : r.error().text);
    return out;
  }
  // Each item prints "secret = <data>" on a line of its own.
  const std::string key = "secret = ";
  std::size_t at = 0;
  while (at < r->stdout_data.size()) {
    std::size_t end = r->stdout_data.find('\n', at);
    if (end == std::string::npos) end = r->stdout_data.size();
    const std::string_view line(r->stdout_data.data() + at, end - at);
    if (line.starts_with(key)) out.emplace_back(line.substr(key.size()));
    at = end + 1;
  }
  return out;
}

}  // namespace vd::test
