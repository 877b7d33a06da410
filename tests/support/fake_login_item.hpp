#pragma once
// The stand-in for the desktop's LoginItem port: a login item whose status the test sets, that
// registers and unregisters as a real one would (unregistering leaves `after_unregister`),
// counts how often it was asked, registered and unregistered, and answers the login session
// the test names ("-": outside any login session; empty: the session cannot be read) and the
// autostart folder it names (empty: none, as the port's own answer).

#include <filesystem>
#include <optional>
#include <string>

#include "backend/core/context.hpp"

namespace desktop::test {

class FakeLoginItem final : public backend::LoginItem {
 public:
  explicit FakeLoginItem(Status status = Status::NotRegistered, Status after_unregister = Status::NotRegistered)
      : current(status), after_(after_unregister) {}
  backend::Result<Status> status() override {
    ++asked;
    if (fail) return vd::fail(backend::Error::invalid("Unknown login item status: 9"));
    return current;
  }
  backend::Result<Status> unregister() override {
    ++unregistered;
    current = after_;
    return current;
  }
  backend::Result<Status> register_item() override {
    ++registered;
    if (current != Status::Enabled && current != Status::RequiresApproval) current = Status::Enabled;
    return current;
  }
  backend::Result<std::optional<std::string>> session_identity() override {
    if (session == "-") return std::optional<std::string>();
    if (session.empty()) return vd::fail(backend::Error::invalid("このコンピュータのログイン状態を確認できませんでした。"));
    return std::optional<std::string>(session);
  }
  std::filesystem::path autostart_folder() const override { return folder; }

  Status current;
  int asked = 0;
  int unregistered = 0;
  int registered = 0;
  std::string session;
  bool fail = false;  // the status cannot be read
  std::filesystem::path folder;

 private:
  Status after_;
};

}  // namespace desktop::test
