#pragma once
// A private session bus for one test, with an unlocked gnome-keyring answering as the Secret
// Service on it (or, on request, no keyring at all). Items are seeded with secret-tool, the
// way a user or the desktop would store them. Nothing touches a keyring of the machine.
//
//   auto keyring = vd::test::KeyringSession::start();   // fails the test when it cannot start
//   ASSERT_TRUE(keyring->store("service", "account", "data"));
//   // this process's DBUS_SESSION_BUS_ADDRESS points at the private bus while `keyring` lives

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace vd::test {

class KeyringSession {
 public:
  // with_keyring false: a bare session bus on which no Secret Service can be found.
  static std::unique_ptr<KeyringSession> start(bool with_keyring, std::string& error);
  static std::unique_ptr<KeyringSession> start(bool with_keyring = true);
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  std::string bus_address() const { return "unix:path=" + (dir_.path() / "bus").string(); }

  // Stores (or replaces) the item's data through secret-tool.
  bool store(const std::string& service, const std::string& account, const std::string& data,
             std::string* error = nullptr) const;
  bool remove(const std::string& service, const std::string& account) const;
  // The data of every item of the service and account, whatever its schema, through
  // secret-tool (data without line breaks reads back whole).
  std::vector<std::string> items(const std::string& service, const std::string& account) const;

 private:
  KeyringSession() = default;
  bool launch(bool with_keyring, std::string& error);

  TempDir dir_;
  std::thread thread_;
  std::atomic<int> pid_{0};
  std::atomic<bool> exited_{false};
  std::optional<std::string> previous_address_;
};

}  // namespace vd::test
