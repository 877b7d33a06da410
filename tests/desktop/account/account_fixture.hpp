#pragma once
// A desktop context whose account service is a loopback fake, whose keyring is a private
// gnome-keyring on a private session bus, and whose "browser" is a thread that fetches the page
// it is given and follows the redirects, as a browser would, to the loopback callback.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "backend/account/account_session.hpp"
#include "backend/setup/service_terms.hpp"
#include "backend/core/table.hpp"
#include "desktop/table_calls.hpp"
#include "common/base64.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/subprocess.hpp"
#include "config/profile.hpp"
#include "platform/http/http.hpp"
#include "support/eventually.hpp"
#include "support/fake_opener.hpp"
#include "support/fake_server.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"

namespace vd::account_test {

namespace fs = std::filesystem;
namespace backend = desktop::backend;
namespace json = vd::json;

// The browser: each link the opener is given is fetched on its own thread following redirects
// (so the open call returns at once, as xdg-open does), unless it is told to stay idle.
class Browser {
 public:
  explicit Browser(std::shared_ptr<desktop::test::FakeOpener> opener) : opener_(std::move(opener)) {}
  ~Browser() {
    for (auto& t : threads_) t.join();
  }
  // Follows the links the opener opens from now on, while this browser lives.
  static void attach(const std::shared_ptr<Browser>& browser) {
    browser->opener_->on_link = [weak = std::weak_ptr<Browser>(browser)](const std::string& url) {
      if (auto b = weak.lock()) b->visit(url);
    };
  }
  std::vector<std::string> opened() const { return opener_->links(); }
  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::atomic<bool> idle{false};

 private:
  void visit(const std::string& url) {
    if (idle) return;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, url] {
      vd::platform::http::ClientOptions options;
      options.follow_redirects = true;
      options.timeout = std::chrono::seconds(30);
      vd::platform::http::Client client(options);
      auto page = client.send({.url = url});
      std::lock_guard lock(mutex_);
      shown_.push_back(page ? page->body : "<no page>");
    });
  }
  std::shared_ptr<desktop::test::FakeOpener> opener_;
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
  std::vector<std::thread> threads_;
};

// One private keyring for the whole test process: the Secret Service client keeps its bus
// connection for the life of the process.
class AccountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const std::unique_ptr<test::KeyringSession> keyring = test::KeyringSession::start();
    keyring_ = keyring.get();
  }

  AccountTest()
      : ctx_(dir_.path() / "desktop-state",
             backend::Bundle{backend::kBundleIdentifier, dir_.path() / "App" / "Contents" / "Resources"},
             environment()) {
    fs::create_directories(ctx_.state_directory());
    Browser::attach(browser_);
    ctx_.opener = opener_;
  }

  void SetUp() override {
    ASSERT_NE(keyring_, nullptr);
    // A managed profile whose service terms are accepted.
    ASSERT_TRUE(vd::config::profile::initialize(dir_.path() / "profile").ok());
    backend::Connection c;
    c.cli_path = "/usr/bin/false";
    c.config_path = (dir_.path() / "profile" / "settings.json").string();
    c.managed = true;
    ctx_.set_connection(c);
    auto accepted = backend::service_terms::accept(ctx_, edition(), false);
    ASSERT_TRUE(accepted.ok()) << accepted.error().display();
    backend::set_main_window_front([this] { ++fronted_; });
  }

  void TearDown() override {
    backend::set_main_window_front(nullptr);
    backend::set_passkey_time_limit(std::nullopt);
  }

  // The version of the terms edition this build publishes.
  static std::string edition() {
    auto e = json::parse(backend::service_terms::kEdition);
    const json::Value* v = e.ok() ? e->find("version") : nullptr;
    return v != nullptr && v->as_string() ? *v->as_string() : std::string();
  }

  std::vector<std::string> environment() const {
    return {"HOME=" + dir_.path().string(), "PATH=/usr/bin:/bin",
            "VIDUZA_DAZO_CLOUD_API_BASE=" + service_.base_url(),
            "VIDUZA_DAZO_GOOGLE_ACCOUNTS_BASE_URL=" + google_.base_url(),
            "VIDUZA_DAZO_GOOGLE_OAUTH_BASE_URL=" + google_.base_url(),
            "VIDUZA_DAZO_GOOGLE_CALENDAR_BASE_URL=" + google_.base_url()};
  }

  // The session item's service, as the engine names it.
  std::string session_service() const {
    std::string base = service_.base_url();
    for (char& c : base) {
      if (c == ':' || c == '/') c = '_';
    }
    return std::string(backend::kBundleIdentifier) + ".account.prd." + base;
  }

  // `secret-tool lookup`, run as its own process on the private bus: the stored data or none.
  static std::optional<std::string> lookup(const std::string& service, const std::string& account) {
    vd::Subprocess p;
    p.argv = {"/usr/bin/secret-tool", "lookup", "service", service, "account", account};
    p.env = {"DBUS_SESSION_BUS_ADDRESS=" + keyring_->bus_address(), "PATH=/usr/bin:/bin"};
    p.time_limit = std::chrono::seconds(30);
    auto r = p.run();
    if (!r.ok() || r->exit_code != 0) return std::nullopt;
    return r->stdout_data;
  }

  backend::Result<backend::Answer> call(std::string_view name, std::string_view args = "{}") {
    return desktop::test::call_command(ctx_, name, args);
  }
  std::string ok(std::string_view name, std::string_view args = "{}") { return desktop::test::call_ok(ctx_, name, args); }
  std::string failure(std::string_view name, std::string_view args = "{}") { return desktop::test::call_failure(ctx_, name, args); }

  // The requests the fake received on one path.
  std::vector<test::ReceivedRequest> requests(const std::string& path) const {
    std::vector<test::ReceivedRequest> out;
    for (auto& r : service_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  static std::string field(const std::string& body, const char* key) {
    auto v = json::parse(body);
    const json::Value* f = v.ok() ? v->find(key) : nullptr;
    return f != nullptr && f->as_string() ? *f->as_string() : std::string("<none>");
  }

  static void reply_user(httplib::Response& res, const std::string& token) {
    if (!token.empty()) res.set_header("set-auth-token", token);
    test::reply_json(res, 200, R"({"user":{"id":"u1","email":"me@example.com","name":"Me"}})");
  }

  inline static test::KeyringSession* keyring_ = nullptr;
  test::TempDir dir_;
  test::FakeServer service_;  // the account service
  test::FakeServer google_;   // the calendar provider's consent page and token endpoint
  std::shared_ptr<desktop::test::FakeOpener> opener_ = std::make_shared<desktop::test::FakeOpener>();
  std::shared_ptr<Browser> browser_ = std::make_shared<Browser>(opener_);
  std::atomic<int> fronted_{0};
  backend::Context ctx_;
};

}  // namespace vd::account_test
